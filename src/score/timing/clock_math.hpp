#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "foundation/numeric.hpp"

namespace cantaro::score {

inline constexpr double MILLISECONDS_PER_SECOND = 1000.0;
// A stretch between two instants counts as at least this many milliseconds.
inline constexpr std::int64_t MINIMUM_STRETCH_MILLISECONDS = 1;

// Lesson seconds as whole milliseconds.
inline std::int64_t whole_milliseconds(double seconds) {
    return round_half_even_int(seconds * MILLISECONDS_PER_SECOND);
}

// The last entry of an ascending list at or before value (of equal entries,
// the last), clamped into the list: a value before the first entry gives 0.
// The list must not be empty.
inline std::size_t last_at_or_before(const std::vector<std::int64_t>& ascending, std::int64_t value) {
    const auto after = std::upper_bound(ascending.begin(), ascending.end(), value);
    return after == ascending.begin() ? 0 : static_cast<std::size_t>(after - ascending.begin()) - 1;
}

// How far at lies from start towards end, limited to 0..1; the stretch
// counts as at least MINIMUM_STRETCH_MILLISECONDS.
inline double progress_between(std::int64_t start, std::int64_t end, std::int64_t at) {
    const double length = static_cast<double>(std::max(MINIMUM_STRETCH_MILLISECONDS, end - start));
    return std::clamp(static_cast<double>(at - start) / length, 0.0, 1.0);
}

// Where a lesson time lands among the note events when lesson onsets and
// note events are paired by relative position in their lists (onset k of L
// with note event round(k * (N - 1) / (L - 1))), and the pair to move
// towards, absent at the last onset or the last note event.
struct OnsetPairing {
    std::size_t lesson_index = 0;
    std::size_t score_index = 0;
    std::optional<std::size_t> next_lesson_index;
    std::optional<std::size_t> next_score_index;
};

// None when there are no lesson onsets or no note events.
std::optional<OnsetPairing> pair_onsets(std::int64_t milliseconds, const std::vector<std::int64_t>& lesson_onsets,
                                        std::size_t note_count);

// start moved progress of the way towards end, rounded.
inline std::int64_t interpolated_time(std::int64_t start, std::int64_t end, double progress) {
    return round_half_even_int(static_cast<double>(start) + static_cast<double>(end - start) * progress);
}

}  // namespace cantaro::score
