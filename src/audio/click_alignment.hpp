#pragma once

#include "audio/click_timeline.hpp"

#include <cstddef>
#include <optional>

namespace cantaro::audio {

// Tempo, meter and practice speed the alignment works from.
struct ClickTempo {
    double bpm = 0.0;  // written quarter notes per minute, speed not applied
    int beats_per_measure = 0;
    int beat_unit = 0;
    double speed = 0.0;

    bool operator==(const ClickTempo&) const = default;
};

// Where the next click falls: a timeline entry, or a beat of the plain grid
// counted from lesson position 0, and the wall-clock wait before it.
struct ClickAlignment {
    std::optional<std::size_t> timeline_index;  // empty on the grid
    std::optional<int> beat;                    // empty on the timeline (the beat is kept)
    double initial_delay = 0.0;

    bool operator==(const ClickAlignment&) const = default;
};

// Rejects a position that is not a finite number with ValidationError.
double checked_song_position(double song_position);

// The next click at or after `song_position` (lesson seconds; negative counts as 0).
ClickAlignment align_next_click(const ClickTimeline& timeline, double song_position, const ClickTempo& tempo);

}  // namespace cantaro::audio
