#pragma once

// What a value kept in memory takes, as near as the program can tell without
// asking the allocator: the value itself and the heap blocks it owns, each
// with the allocator's bookkeeping.
#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

namespace cantaro::score {

// The allocator's bookkeeping of one heap block.
inline constexpr std::size_t HEAP_BLOCK_OVERHEAD_BYTES = 16;
// A map's own share of one entry: its node's links, or a hash map's bucket
// and cached hash, with the node's heap block.
inline constexpr std::size_t MAP_ENTRY_OVERHEAD_BYTES = 48;

std::size_t kept_bytes(const std::string& text);
std::size_t kept_bytes(const nlohmann::ordered_json& value);

// A value that owns no heap block.
template <typename Plain>
    requires std::is_trivially_copyable_v<Plain>
std::size_t kept_bytes(const Plain&) {
    return sizeof(Plain);
}

template <typename First, typename Second>
std::size_t kept_bytes(const std::pair<First, Second>& pair);
template <typename... Items>
std::size_t kept_bytes(const std::tuple<Items...>& tuple);
template <typename Item>
std::size_t kept_bytes(const std::optional<Item>& value);
template <typename Item>
std::size_t kept_bytes(const std::vector<Item>& items);
template <typename Key, typename Value, typename Order>
std::size_t kept_bytes(const std::map<Key, Value, Order>& map);

// What a kept item owns on the heap besides its own size.
template <typename Item>
std::size_t owned_bytes(const Item& item) {
    return kept_bytes(item) - sizeof(Item);
}

template <typename First, typename Second>
std::size_t kept_bytes(const std::pair<First, Second>& pair) {
    return sizeof(pair) + owned_bytes(pair.first) + owned_bytes(pair.second);
}

template <typename... Items>
std::size_t kept_bytes(const std::tuple<Items...>& tuple) {
    return std::apply([](const auto&... items) { return sizeof(std::tuple<Items...>) + (owned_bytes(items) + ... + 0); },
                      tuple);
}

template <typename Item>
std::size_t kept_bytes(const std::optional<Item>& value) {
    return sizeof(value) + (value ? owned_bytes(*value) : 0);
}

template <typename Item>
std::size_t kept_bytes(const std::vector<Item>& items) {
    std::size_t bytes = sizeof(items);
    if (items.capacity() > 0) {
        bytes += HEAP_BLOCK_OVERHEAD_BYTES + items.capacity() * sizeof(Item);
    }
    if constexpr (!std::is_trivially_copyable_v<Item>) {
        for (const Item& item : items) {
            bytes += owned_bytes(item);
        }
    }
    return bytes;
}

// A map entry, with the map's share of it.
template <typename Key, typename Value>
std::size_t entry_bytes(const Key& key, const Value& value) {
    return MAP_ENTRY_OVERHEAD_BYTES + kept_bytes(key) + kept_bytes(value);
}

template <typename Key, typename Value, typename Order>
std::size_t kept_bytes(const std::map<Key, Value, Order>& map) {
    std::size_t bytes = sizeof(map);
    for (const auto& [key, value] : map) {
        bytes += entry_bytes(key, value);
    }
    return bytes;
}

}  // namespace cantaro::score
