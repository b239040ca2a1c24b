#pragma once

#include <map>
#include <vector>

#include "foundation/models.hpp"

namespace cantaro::practice {

// A left-hand note at or below this MIDI pitch anchors an inferred pedal change.
inline constexpr int PEDAL_BASS_ANCHOR_MAX_PITCH = 52;

// Pedal spans for a lesson without usable pedal marks: down at the first bass
// attack, changed at every later one, up at the lesson end (the latest measure
// end). Ascending, abutting, each ending after it starts; empty without bass.
std::vector<TimeSpan> infer_pedal_spans(const std::vector<NoteEvent>& notes,
                                        const std::map<int, TimeSpan>& measure_spans);

// Sets `sounding_ended_at` where a pedal span holding a note's key release lets
// it ring on, cut at the next attack of the same hand and pitch. `ended_at`
// stays the key release. Empty spans return the notes unchanged.
std::vector<NoteEvent> apply_pedal_sustain(std::vector<NoteEvent> notes, const std::vector<TimeSpan>& pedal_spans);

}  // namespace cantaro::practice
