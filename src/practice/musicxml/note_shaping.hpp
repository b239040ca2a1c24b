#pragma once

#include <vector>

#include "foundation/models.hpp"

namespace cantaro::practice {

// A written slur in lesson seconds: (start, end) with end after start.
using SlurSpan = TimeSpan;

inline constexpr double DEFAULT_LEGATO_OVERLAP_SECONDS = 0.035;

// The key release as written: `ended_at`, or the onset when it is absent or
// exactly 0.0. A note whose written end is at or before its onset has no length.
double written_end(const NoteEvent& note);

// Holds every note under a slur until shortly after the next attack of its hand,
// never past the slur's end and never shorter than written.
std::vector<NoteEvent> apply_slur_legato(std::vector<NoteEvent> notes, const std::vector<SlurSpan>& slur_spans,
                                         double overlap_seconds = DEFAULT_LEGATO_OVERLAP_SECONDS);

}  // namespace cantaro::practice
