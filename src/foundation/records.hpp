#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace cantaro {

// Hash helpers for immutable records: every field takes part, 0.0 and -0.0
// hash alike because they compare equal.
inline std::size_t hash_value(double value) {
    return std::hash<double>{}(value == 0.0 ? 0.0 : value);
}

template <typename T>
std::size_t hash_value(const T& value) {
    return std::hash<T>{}(value);
}

template <typename T>
std::size_t hash_value(const std::optional<T>& value) {
    return value ? hash_value(*value) * 31U + 1U : 0x9e3779b9U;
}

template <typename A, typename B>
std::size_t hash_value(const std::pair<A, B>& value) {
    return hash_value(value.first) * 31U + hash_value(value.second);
}

template <typename... Fields>
std::size_t hash_fields(const Fields&... fields) {
    std::size_t seed = 0;
    ((seed ^= hash_value(fields) + 0x9e3779b97f4a7c15ULL + (seed << 6U) + (seed >> 2U)), ...);
    return seed;
}

}  // namespace cantaro
