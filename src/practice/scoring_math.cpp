#include "practice/scoring_math.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace cantaro::practice {
namespace {

constexpr double TENTHS_PER_UNIT = 10.0;
constexpr double HALF = 0.5;

// A sum of doubles kept exactly as non-overlapping partials (Shewchuk's
// expansion), so that no addition loses a bit.
class ExactSum {
public:
    void add(double value) {
        std::size_t kept = 0;
        for (double partial : partials_) {
            if (std::fabs(value) < std::fabs(partial)) {
                std::swap(value, partial);
            }
            const double high = value + partial;
            const double low = partial - (high - value);
            if (low != 0.0) {
                partials_[kept++] = low;
            }
            value = high;
        }
        partials_.resize(kept);
        partials_.push_back(value);
    }

    // The sign of the exact sum: -1, 0 or 1. The partials do not overlap, so
    // the largest one decides.
    int sign() const {
        for (auto it = partials_.rbegin(); it != partials_.rend(); ++it) {
            if (*it != 0.0) {
                return *it > 0.0 ? 1 : -1;
            }
        }
        return 0;
    }

    // The sum rounded once (the largest partial plus the rest, which is a
    // close enough first guess for the correction that follows).
    double approximate() const {
        double total = 0.0;
        for (double partial : partials_) {
            total += partial;
        }
        return total;
    }

private:
    std::vector<double> partials_;
};

// The sign of (sum − quotient × count − offset), computed exactly.
int residual_sign(ExactSum residual, double quotient, double count, double offset) {
    const double product = quotient * count;
    residual.add(-product);
    residual.add(-std::fma(quotient, count, -product));
    residual.add(-offset);
    return residual.sign();
}

bool has_even_mantissa(double value) {
    return (std::bit_cast<std::uint64_t>(value) & 1U) == 0U;
}

// The double nearest to sum / count, ties to even; `guess` must lie within a
// few units in the last place of it.
double correctly_rounded_quotient(const ExactSum& sum, double count, double guess) {
    double quotient = guess;
    for (;;) {
        const double up = std::nextafter(quotient, INFINITY);
        const double down = std::nextafter(quotient, -INFINITY);
        const int above = residual_sign(sum, quotient, count, (up - quotient) * count * HALF);
        if (above > 0 || (above == 0 && has_even_mantissa(up))) {
            quotient = up;
            continue;
        }
        const int below = residual_sign(sum, quotient, count, (down - quotient) * count * HALF);
        if (below < 0 || (below == 0 && has_even_mantissa(down))) {
            quotient = down;
            continue;
        }
        return quotient;
    }
}

}  // namespace

double exact_mean(const std::vector<double>& values) {
    if (values.empty()) {
        throw std::invalid_argument("The mean of no values is undefined.");
    }
    ExactSum sum;
    for (double value : values) {
        if (!std::isfinite(value)) {
            throw std::domain_error("Cannot average a non-finite number.");
        }
        sum.add(value);
    }
    const auto count = static_cast<double>(values.size());
    return correctly_rounded_quotient(sum, count, sum.approximate() / count);
}

double round_to_tenth(double value) {
    if (!std::isfinite(value)) {
        throw std::domain_error("Cannot round a non-finite number.");
    }
    // value × 10 is not exact in doubles, so the candidate tenth comes from the
    // rounded product and fma decides exactly on which side of it, and of the
    // half after it, the true product lies.
    double tenths = std::floor(value * TENTHS_PER_UNIT);
    if (std::fma(value, TENTHS_PER_UNIT, -tenths) < 0.0) {
        tenths -= 1.0;
    }
    const double beyond_half = std::fma(value, TENTHS_PER_UNIT, -(tenths + HALF));
    const bool tenths_is_even = std::fmod(tenths, 2.0) == 0.0;
    if (beyond_half > 0.0 || (beyond_half == 0.0 && !tenths_is_even)) {
        tenths += 1.0;
    }
    return tenths / TENTHS_PER_UNIT;
}

}  // namespace cantaro::practice
