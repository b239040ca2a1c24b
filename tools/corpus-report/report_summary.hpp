#pragma once

// The summary of a corpus report: how many scores opened and engraved, how
// often the cursor is off, and how the lessons play the written notes.

#include <ostream>
#include <vector>

#include "score_report.hpp"

namespace cantaro::corpus {

// A piece whose cursor is off for more than these shares of its notes is
// counted as notable, and as large.
inline constexpr double NOTABLE_SHARE = 0.05;
inline constexpr double LARGE_SHARE = 0.25;

// Two lines: the lessons, engravings and cursor, with the notes off that
// start with a note the cursor stands on and the lessons that have no
// engraving (all of whose notes count as off), the measures engraved
// elsewhere or rewritten, and the elements of the pages the Qt SVG renderer
// refuses with the pieces they are in; then the written notes
// unplayed by reason and each list of the written sections with the pieces
// it is found in.
void summarise(const std::vector<Json>& reports, std::ostream& out);

}  // namespace cantaro::corpus
