#pragma once

// What the score view maps the lesson onto the engraving by.

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace cantaro::score {

// Printed measure number (a whole score: performed position) to (start, end)
// in lesson seconds; an empty map stands for no spans.
using MeasureSpans = std::map<int, std::pair<double, double>>;
// Ascending note onsets in whole lesson milliseconds.
using LessonOnsets = std::vector<std::int64_t>;

// One lesson note: while its key is down, in whole lesson milliseconds, and
// the written note it is played from (see written_note_id).
struct MappedNote {
    std::int64_t start = 0;
    std::int64_t end = 0;
    int written = 0;

    bool operator==(const MappedNote&) const = default;
};

// The lesson as the score view maps it: its onsets and measure spans, which
// map it onto the engraving's own clock, and its notes by start (equal
// starts in lesson order), which place the cursor and the marks on the
// engraved notes themselves. Shared and never changed once made, so that the
// mapping's caches know it by its address.
struct LessonMapping {
    LessonOnsets onsets;
    MeasureSpans spans;
    std::vector<MappedNote> notes;

    bool operator==(const LessonMapping&) const = default;
};
using SharedLessonMapping = std::shared_ptr<const LessonMapping>;

}  // namespace cantaro::score
