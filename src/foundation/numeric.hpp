#pragma once

#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace cantaro {

// Sizes in messages and logs are given in megabytes of this many bytes.
inline constexpr std::size_t BYTES_PER_MEGABYTE = 1024U * 1024U;

// Round half to even, as every rounding in the system does. Non-finite input
// is a programming error, never silently turned into a number.
inline double round_half_even(double value) {
    if (!std::isfinite(value)) {
        throw std::domain_error("Cannot round a non-finite number.");
    }
    return std::nearbyint(value);
}

inline std::int64_t round_half_even_int(double value) {
    const double rounded = round_half_even(value);
    if (rounded < static_cast<double>(std::numeric_limits<std::int64_t>::min()) ||
        rounded >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
        throw std::domain_error("Number is out of the integer range.");
    }
    return static_cast<std::int64_t>(rounded);
}

// a + b, held at the end of the type's range where it would overflow.
template <std::integral Int>
constexpr Int saturating_add(Int a, Int b) {
    Int sum{};
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<Int>::max() : std::numeric_limits<Int>::min();
    }
    return sum;
}

// Floor division and modulo (the sign of the result follows the divisor).
template <typename Int>
constexpr Int floor_div(Int numerator, Int denominator) {
    Int quotient = numerator / denominator;
    if ((numerator % denominator != 0) && ((numerator < 0) != (denominator < 0))) {
        --quotient;
    }
    return quotient;
}

template <typename Int>
constexpr Int floor_mod(Int numerator, Int denominator) {
    return numerator - floor_div(numerator, denominator) * denominator;
}

}  // namespace cantaro
