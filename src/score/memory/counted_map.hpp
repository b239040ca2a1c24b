#pragma once

#include <cstddef>
#include <utility>

#include "score/memory/kept_bytes.hpp"

namespace cantaro::score {

// A map that adds what each of its entries takes (see kept_bytes) to a count
// it shares with other maps, and takes it off when the entry goes. An entry
// is never changed once in the map, so it takes off what it added.
template <typename Map>
class CountedMap {
public:
    using iterator = typename Map::iterator;
    using const_iterator = typename Map::const_iterator;

    explicit CountedMap(std::size_t& count) : count_(&count) {}
    CountedMap(const CountedMap&) = delete;
    CountedMap& operator=(const CountedMap&) = delete;
    ~CountedMap() { clear(); }

    template <typename Key>
    iterator find(const Key& key) {
        return map_.find(key);
    }
    template <typename Key>
    const_iterator find(const Key& key) const {
        return map_.find(key);
    }
    template <typename Key>
    bool contains(const Key& key) const {
        return map_.contains(key);
    }
    iterator begin() { return map_.begin(); }
    iterator end() { return map_.end(); }
    const_iterator begin() const { return map_.begin(); }
    const_iterator end() const { return map_.end(); }
    std::size_t size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }

    template <typename... Arguments>
    std::pair<iterator, bool> emplace(Arguments&&... arguments) {
        return counted(map_.emplace(std::forward<Arguments>(arguments)...));
    }
    template <typename Key, typename... Arguments>
    std::pair<iterator, bool> try_emplace(Key&& key, Arguments&&... arguments) {
        return counted(map_.try_emplace(std::forward<Key>(key), std::forward<Arguments>(arguments)...));
    }

    iterator erase(const_iterator position) {
        *count_ -= bytes_of(*position);
        return map_.erase(position);
    }
    // Removes the entries from first up to last.
    void erase(const_iterator first, const_iterator last) {
        while (first != last) {
            first = erase(first);
        }
    }
    void clear() {
        for (const auto& entry : map_) {
            *count_ -= bytes_of(entry);
        }
        map_.clear();
    }

    // The map's own order, for a range of its keys.
    template <typename Key>
    const_iterator lower_bound(const Key& key) const {
        return map_.lower_bound(key);
    }

private:
    static std::size_t bytes_of(const typename Map::value_type& entry) {
        return entry_bytes(entry.first, entry.second);
    }

    std::pair<iterator, bool> counted(std::pair<iterator, bool> result) {
        if (result.second) {
            *count_ += bytes_of(*result.first);
        }
        return result;
    }

    Map map_;
    std::size_t* count_;
};

}  // namespace cantaro::score
