/*
 * Finds the next click at or after a song position and the wait before it. The timeline is asked
 * first; when it is empty or ends before the position, the beat grid counted from position 0
 * answers instead. Positions are in written tempo, so only the wait is divided by the speed. The
 * tempo fields serve as divisors and must be positive.
 */
#include "audio/click_alignment.hpp"

#include "foundation/exceptions.hpp"
#include "foundation/numeric.hpp"

#include <algorithm>
#include <cmath>

namespace cantaro::audio {
namespace {

constexpr double TIMELINE_TOLERANCE_SECONDS = 0.0001;
constexpr double GRID_TOLERANCE_BEATS = 0.0001;

// Leftmost place whose position is not below `position`, by plain bisection:
// timelines built from overlapping spans need not be sorted, which the
// standard search algorithms do not allow.
std::size_t bisect_left(const ClickTimeline& timeline, double position) {
    std::size_t low = 0;
    std::size_t high = timeline.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (timeline[middle].position < position) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

std::optional<ClickAlignment> align_on_timeline(const ClickTimeline& timeline, double song_position,
                                                double speed) {
    // The tolerance keeps a click that was passed by a rounding error: at 1.00005 the search
    // starts from 0.99995 and still finds an entry at 1.0, whose negative wait becomes 0.
    const std::size_t index = bisect_left(timeline, song_position - TIMELINE_TOLERANCE_SECONDS);
    if (index == timeline.size()) {
        return std::nullopt;
    }
    return ClickAlignment{index, std::nullopt, std::max(0.0, (timeline[index].position - song_position) / speed)};
}

ClickAlignment align_on_grid(double song_position, const ClickTempo& tempo) {
    const double beat_length = written_beat_duration(tempo.bpm, tempo.beat_unit);
    const double beat_position = song_position / beat_length;
    // At 120 bpm in 4/4, speed 0.5 and position 2.2, a beat lasts 0.5 s and the beat position is
    // 4.4. That is not on a beat, so beat 5 comes next, 0.3 / 0.5 = 0.6 s away, as beat 1 of its
    // measure.
    const double nearest_beat = round_half_even(beat_position);
    double next_beat = nearest_beat;
    double delay = 0.0;
    if (std::abs(beat_position - nearest_beat) >= GRID_TOLERANCE_BEATS) {
        next_beat = std::floor(beat_position) + 1.0;
        delay = (next_beat * beat_length - song_position) / tempo.speed;
    }
    // Doubles keep this exact and overflow-free for any finite position.
    const auto beat = static_cast<int>(std::fmod(next_beat, static_cast<double>(tempo.beats_per_measure)));
    return ClickAlignment{std::nullopt, beat, std::max(0.0, delay)};
}

}  // namespace

double checked_song_position(double song_position) {
    if (!std::isfinite(song_position)) {
        throw ValidationError("Metronome position must be a finite number.");
    }
    return song_position;
}

ClickAlignment align_next_click(const ClickTimeline& timeline, double song_position, const ClickTempo& tempo) {
    const double position = std::max(0.0, checked_song_position(song_position));
    if (!timeline.empty()) {
        if (auto aligned = align_on_timeline(timeline, position, tempo.speed)) {
            return *aligned;
        }
    }
    return align_on_grid(position, tempo);
}

}  // namespace cantaro::audio
