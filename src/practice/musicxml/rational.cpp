/*
 * Does exact fraction arithmetic on 64-bit numerators and denominators. Operators form their
 * products in 128 bits and pass them through one reducing step, which narrows them back to 64 bits
 * or throws. Each stored value is in lowest terms with a positive denominator, and equality,
 * ordering and hashing rely on that. Decimal text takes the same path, but unusable text gives an
 * empty result instead of an exception.
 */
#include "practice/musicxml/rational.hpp"

#include <cctype>
#include <numeric>

#include "foundation/exceptions.hpp"
#include "practice/musicxml/score_text.hpp"

namespace cantaro::practice::musicxml {
namespace {

__extension__ typedef __int128 Int128;

constexpr std::size_t MAX_FRACTION_DIGITS = 9;

[[noreturn]] void throw_out_of_range() {
    throw UnreadableScoreError(damaged_score_refusal(score_subject({}), "its note lengths cannot be counted",
                                                     "they are too long or too finely divided"));
}

std::int64_t checked(Int128 value) {
    if (value > INT64_MAX || value < INT64_MIN) {
        throw_out_of_range();
    }
    return static_cast<std::int64_t>(value);
}

// Reduces before narrowing, so a large intermediate is fine as long as the reduced fraction fits:
// 1/6 + 1/3 arrives as 9/18, the loop finds 9, and 1/2 is stored.
Rational normalized(Int128 numerator, Int128 denominator) {
    if (denominator < 0) {
        numerator = -numerator;
        denominator = -denominator;
    }
    Int128 a = numerator < 0 ? -numerator : numerator;
    Int128 b = denominator;
    while (b != 0) {
        const Int128 t = a % b;
        a = b;
        b = t;
    }
    // The divisor is zero only for 0/0; using 1 leaves the constructor to report the zero
    // denominator.
    const Int128 divisor = a == 0 ? 1 : a;
    return Rational(checked(numerator / divisor), checked(denominator / divisor));
}

}  // namespace

Rational::Rational(std::int64_t numerator, std::int64_t denominator) {
    if (denominator == 0) {
        throw ResourceError("Score timing value has a zero denominator.");
    }
    // INT64_MIN has no positive counterpart in 64 bits, so refusing it keeps the sign flips,
    // std::gcd and unary minus from overflowing.
    if (numerator == INT64_MIN || denominator == INT64_MIN) {
        throw_out_of_range();
    }
    if (denominator < 0) {
        numerator = -numerator;
        denominator = -denominator;
    }
    // The gcd of 0 and n is n, so zero is always stored as 0/1.
    const std::int64_t divisor = std::gcd(numerator, denominator);
    numerator_ = numerator / divisor;
    denominator_ = denominator / divisor;
}

std::optional<Rational> Rational::from_decimal_text(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    Int128 numerator = 0;
    Int128 denominator = 1;
    bool seen_digit = false;
    bool in_fraction = false;
    std::size_t fraction_digits = 0;
    for (const char c : text) {
        if (c == '.' && !in_fraction) {
            in_fraction = true;
            continue;
        }
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
            return std::nullopt;
        }
        seen_digit = true;
        // Digits past the ninth no longer count, but each must still be a digit: a stray letter
        // there rejects the text.
        if (in_fraction && ++fraction_digits > MAX_FRACTION_DIGITS) {
            continue;  // finer than a nanoquarter: ignored
        }
        numerator = numerator * 10 + (c - '0');
        if (in_fraction) {
            denominator *= 10;
        }
        // Checked after each digit, so the 128-bit value cannot overflow however long the text is.
        if (numerator > INT64_MAX) {
            return std::nullopt;
        }
    }
    if (!seen_digit) {
        return std::nullopt;
    }
    // "-1.50" arrives as -150/100 and becomes -3/2.
    return normalized(negative ? -numerator : numerator, denominator);
}

std::string Rational::to_string() const {
    if (denominator_ == 1) {
        return std::to_string(numerator_);
    }
    return std::to_string(numerator_) + "/" + std::to_string(denominator_);
}

Rational Rational::operator+(const Rational& other) const {
    return normalized(static_cast<Int128>(numerator_) * other.denominator_ +
                          static_cast<Int128>(other.numerator_) * denominator_,
                      static_cast<Int128>(denominator_) * other.denominator_);
}

Rational Rational::operator-(const Rational& other) const { return *this + (-other); }

Rational Rational::operator*(const Rational& other) const {
    return normalized(static_cast<Int128>(numerator_) * other.numerator_,
                      static_cast<Int128>(denominator_) * other.denominator_);
}

Rational Rational::operator/(const Rational& other) const {
    if (other.numerator_ == 0) {
        throw ResourceError("Score timing value is divided by zero.");
    }
    // A negative divisor makes this denominator negative; normalized moves the sign up.
    return normalized(static_cast<Int128>(numerator_) * other.denominator_,
                      static_cast<Int128>(denominator_) * other.numerator_);
}

Rational Rational::operator-() const {
    Rational negated;
    negated.numerator_ = -numerator_;
    negated.denominator_ = denominator_;
    return negated;
}

std::strong_ordering Rational::operator<=>(const Rational& other) const {
    // Cross-multiplying keeps the order because denominators are positive: 1/3 against 2/5
    // compares 5 with 6.
    const Int128 left = static_cast<Int128>(numerator_) * other.denominator_;
    const Int128 right = static_cast<Int128>(other.numerator_) * denominator_;
    return left <=> right;
}

}  // namespace cantaro::practice::musicxml
