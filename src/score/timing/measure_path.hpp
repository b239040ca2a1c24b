#pragma once

// The lesson clock mapped onto the engraving's score clock across one
// measure: through the measure's ends and the pairs of lesson onsets and
// engraved onsets that show the same notes, straight between them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace cantaro::score {

// Leaving a place unpaired costs as much as pairing two places this far
// apart (in measure lengths); places further apart than twice this are
// never paired. Wider than a stretch of the lesson's own (a fermata's pause,
// grace notes taken from the main note) moves a place, narrower than the
// beat of a measure's music.
inline constexpr double UNPAIRED_PLACE_COST = 0.25;

// Pairs two ascending lists of places, each from 0 to 1 across one measure,
// in order and one to one, at the least cost (see UNPAIRED_PLACE_COST):
// indices into `lesson` and `score`, increasing in both.
std::vector<std::pair<std::size_t, std::size_t>> paired_places(const std::vector<double>& lesson,
                                                               const std::vector<double>& score);

// A lesson time and the score time that shows it.
struct TimeKnot {
    std::int64_t lesson = 0;
    std::int64_t score = 0;

    bool operator==(const TimeKnot&) const = default;
};

// One measure's path: its knots ascend in both times, the measure's start
// first and its end last.
class MeasurePath {
public:
    // The path across [lesson_start, lesson_end) and [score_start,
    // score_end) through the onsets of each that pair (each ascending and
    // inside its measure).
    static MeasurePath through(std::pair<std::int64_t, std::int64_t> lesson,
                               std::pair<std::int64_t, std::int64_t> score,
                               const std::vector<std::int64_t>& lesson_onsets,
                               const std::vector<std::int64_t>& score_onsets);

    // The score time of a lesson time, held at the ends outside the measure.
    std::int64_t score_time(std::int64_t lesson_time) const;
    // The lesson time of a score time inside the measure; none outside it.
    std::optional<std::int64_t> lesson_time(std::int64_t score_time) const;

    const std::vector<TimeKnot>& knots() const { return knots_; }

private:
    std::vector<TimeKnot> knots_;
};

}  // namespace cantaro::score
