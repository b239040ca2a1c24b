#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace cantaro::practice::musicxml {

// An exact fraction, used for every score position and length (in quarter
// notes) so that MusicXML divisions, tuplets and division changes never drift.
// Arithmetic that would overflow 64 bits raises ResourceError instead of
// wrapping, because such values only come from absurd input.
class Rational {
public:
    constexpr Rational() = default;
    Rational(std::int64_t numerator, std::int64_t denominator = 1);

    std::int64_t numerator() const { return numerator_; }
    std::int64_t denominator() const { return denominator_; }
    double to_double() const { return static_cast<double>(numerator_) / static_cast<double>(denominator_); }

    // "1.5", "-2", "0.125": exact decimal text (at most 9 fraction digits).
    static std::optional<Rational> from_decimal_text(std::string_view text);
    std::string to_string() const;

    Rational operator+(const Rational& other) const;
    Rational operator-(const Rational& other) const;
    Rational operator*(const Rational& other) const;
    Rational operator/(const Rational& other) const;
    Rational operator-() const;
    Rational& operator+=(const Rational& other) { return *this = *this + other; }
    Rational& operator-=(const Rational& other) { return *this = *this - other; }

    bool operator==(const Rational&) const = default;
    std::strong_ordering operator<=>(const Rational& other) const;

private:
    std::int64_t numerator_ = 0;
    std::int64_t denominator_ = 1;
};

}  // namespace cantaro::practice::musicxml

template <>
struct std::hash<cantaro::practice::musicxml::Rational> {
    std::size_t operator()(const cantaro::practice::musicxml::Rational& r) const {
        return std::hash<std::int64_t>{}(r.numerator()) * 31U + std::hash<std::int64_t>{}(r.denominator());
    }
};
