#pragma once

#include <vector>

namespace cantaro::practice {

// The arithmetic mean of `values`, formed from their exact sum and rounded to a
// double once. Requires a non-empty list of finite values.
double exact_mean(const std::vector<double>& values);

// The exact value of `value` rounded to the nearest tenth (halves to even),
// returned as the double nearest to that tenth: 0.25 gives 0.2, 2.35 gives 2.4
// because the double 2.35 lies just above the half.
double round_to_tenth(double value);

}  // namespace cantaro::practice
