#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace cantaro::practice {

// Counts keys and remembers the order in which each key was first counted;
// ranking keeps that order among equal counts.
template <typename Key>
class OrderedCounter {
public:
    void add(const Key& key) {
        const auto found = find(key);
        if (found == entries_.end()) {
            entries_.emplace_back(key, 1);
        } else {
            ++found->second;
        }
    }

    int count(const Key& key) const {
        const auto found = std::find_if(entries_.begin(), entries_.end(),
                                        [&key](const auto& entry) { return entry.first == key; });
        return found == entries_.end() ? 0 : found->second;
    }

    // Keys with their counts, in first-counted order.
    const std::vector<std::pair<Key, int>>& entries() const { return entries_; }

    // The `limit` most counted keys with their counts, highest first.
    std::vector<std::pair<Key, int>> most_common(std::size_t limit) const {
        auto ranked = entries_;
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        ranked.resize(std::min(limit, ranked.size()));
        return ranked;
    }

private:
    typename std::vector<std::pair<Key, int>>::iterator find(const Key& key) {
        return std::find_if(entries_.begin(), entries_.end(),
                            [&key](const auto& entry) { return entry.first == key; });
    }

    std::vector<std::pair<Key, int>> entries_;
};

}  // namespace cantaro::practice
