#pragma once

// What changed between two corpus reports of the same scores.

#include <ostream>
#include <vector>

#include "score_report.hpp"

namespace cantaro::corpus {

// Times closer than this, in milliseconds, are the same.
inline constexpr double SAME_TIME_MILLISECONDS = 0.01;

// Writes, piece by piece, what opened or was refused only on one side, the
// performed measures whose lesson notes differ, the written measures whose
// engraved onsets differ, how each window size's look-ahead moved, and the
// cursor's share of notes off on both sides; then a summary. Returns the number of pieces with a difference.
int compare_reports(const std::vector<Json>& base, const std::vector<Json>& changed, std::ostream& out);

}  // namespace cantaro::corpus
