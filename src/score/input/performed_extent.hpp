#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "practice/musicxml/score.hpp"

namespace cantaro::score {

// One written measure position, every part's measure there together: the
// navigation marks as the lesson reader reads them (a backward repeat with
// the most times any of them names), and the notes.
struct WrittenPosition {
    practice::musicxml::MeasureNavigation navigation;
    std::uint64_t notes = 0;
};

// One part as written: its measures and its staves.
struct WrittenPart {
    std::size_t measures = 0;
    std::size_t staves = 1;
};

// How much of a score the engraving library plays out when it times it.
// Each backward repeat plays its section again (back to the last forward
// repeat, or the start) as many times as it says; the library loses a
// forward repeat whose measure also holds a jump, a jump target, a "Fine" or
// a backward repeat. Each da capo and dal segno plays again once from its
// target (the start, the first segno) to itself, repeats inside not taken
// again; a "To Coda" that leads back to the first coda sign plays that span
// again, taking again the repeats that end in it. A "Fine" or a coda ahead that cuts a pass short
// is not counted, so the figures are at most somewhat above the library's.
struct PerformedExtent {
    // Measures of every staff of every part, each as often as it is played.
    std::uint64_t staff_measures = 0;
    // Notes of all parts, each as often as it is played.
    std::uint64_t notes = 0;
    // Sections walked one after another: each pass through a repeated
    // section, and for a jump one section for each mark it passes again.
    std::uint64_t passes = 0;

    bool operator==(const PerformedExtent&) const = default;
};

// `positions` holds every written position of the longest part in order.
// Counting stops once the passes go past `passes_limit`, where the other
// figures are left short.
PerformedExtent performed_extent(const std::vector<WrittenPosition>& positions,
                                 const std::vector<WrittenPart>& parts, std::uint64_t passes_limit);

}  // namespace cantaro::score
