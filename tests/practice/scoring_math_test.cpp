/*
 * Pins a mean and a rounding helper to exact doubles: EXPECT_EQ compares without any tolerance, so
 * a result that is off in the last bit fails.
 */
#include "practice/scoring_math.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace cantaro::practice {
namespace {

TEST(ExactMeanTest, RoundsTheExactSumOnce) {
    struct Case {
        std::vector<double> values;
        double mean;
    };
    const Case cases[] = {
        {{0.1, 0.2, 0.3}, 0.2},
        // A running double sum loses both ones next to 1e16 and gives 0.8.
        {{1e16, 1.0, -1e16, 1.0, 3.0}, 1.0},
        {{2.675e-5, 1e-20, 7.0}, 2.33334225},
        {{125.0}, 125.0},
        {{30.0, 20.0}, 25.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exact_mean(c.values), c.mean) << c.values.size() << " values";
    }
}

TEST(ExactMeanTest, RejectsNoValuesAndNonFiniteValues) {
    EXPECT_THROW(exact_mean({}), std::invalid_argument);
    EXPECT_THROW(exact_mean({1.0, INFINITY}), std::domain_error);
}

// Only true ties go to even: 0.25 is exact and gives 0.2, while 0.35 is stored just below its
// decimal value and gives 0.3. Multiplying by 10 first would turn 0.35 into exactly 3.5, a false
// tie that ends at 0.4.
TEST(RoundToTenthTest, RoundsTheStoredValueHalvesToEven) {
    struct Case {
        double value;
        double rounded;
    };
    const Case cases[] = {
        {0.25, 0.2},  {1.75, 1.8},   {0.35, 0.3},   {2.35, 2.4},   {0.05, 0.1},
        {-0.25, -0.2}, {12.25, 12.2}, {49.99999999999997, 50.0}, {300.00000000000006, 300.0},
        {0.0, 0.0},   {187.5, 187.5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(round_to_tenth(c.value), c.rounded) << c.value;
    }
}

}  // namespace
}  // namespace cantaro::practice
