/*
 * Turns one measure's onsets on two clocks into a line of straight stretches that can be read in
 * either direction. Onsets become fractions of their measure, paired_places matches them at the
 * least total cost, and through keeps the matches that move forward as knots. score_time and
 * lesson_time find the stretch around a time by binary search and interpolate along it, so both
 * need a path built by through.
 */
#include "score/timing/measure_path.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "score/timing/clock_math.hpp"

namespace cantaro::score {
namespace {

std::vector<double> places(const std::vector<std::int64_t>& onsets,
                           std::pair<std::int64_t, std::int64_t> span) {
    std::vector<double> result;
    result.reserve(onsets.size());
    for (const std::int64_t onset : onsets) {
        result.push_back(progress_between(span.first, span.second, onset));
    }
    return result;
}

// The knot at `at` along the stretch between two knots, by lesson or by score time.
std::int64_t between(const TimeKnot& from, const TimeKnot& to, std::int64_t at, bool by_lesson) {
    return by_lesson ? interpolated_time(from.score, to.score, progress_between(from.lesson, to.lesson, at))
                     : interpolated_time(from.lesson, to.lesson, progress_between(from.score, to.score, at));
}

}  // namespace

// Fills a table of least costs over the beginnings of both lists, then walks it back from the far
// corner to recover the pairs. Lesson {0, 0.5} and score {0, 0.1, 0.5} give (0, 0) and (1, 2):
// both pairs cost 0, and 0.1 stays alone for 0.25.
std::vector<std::pair<std::size_t, std::size_t>> paired_places(const std::vector<double>& lesson,
                                                               const std::vector<double>& score) {
    const std::size_t rows = lesson.size() + 1;
    const std::size_t columns = score.size() + 1;
    // cost[i][j]: the least cost of the first i lesson and j score places.
    std::vector<double> cost(rows * columns, 0.0);
    const auto at = [columns](std::size_t i, std::size_t j) { return i * columns + j; };
    for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t j = 0; j < columns; ++j) {
            if (i == 0 || j == 0) {
                cost[at(i, j)] = static_cast<double>(i + j) * UNPAIRED_PLACE_COST;
                continue;
            }
            cost[at(i, j)] = std::min({cost[at(i - 1, j - 1)] + std::abs(lesson[i - 1] - score[j - 1]),
                                       cost[at(i - 1, j)] + UNPAIRED_PLACE_COST,
                                       cost[at(i, j - 1)] + UNPAIRED_PLACE_COST});
        }
    }
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    std::size_t i = lesson.size();
    std::size_t j = score.size();
    while (i > 0 && j > 0) {
        // The sum is formed again from the same stored values, so exact equality finds the step
        // taken. A tie goes to the pair: places exactly 0.5 apart can still pair.
        if (cost[at(i, j)] == cost[at(i - 1, j - 1)] + std::abs(lesson[i - 1] - score[j - 1])) {
            pairs.emplace_back(--i, --j);
        } else if (cost[at(i, j)] == cost[at(i - 1, j)] + UNPAIRED_PLACE_COST) {
            --i;
        } else {
            --j;
        }
    }
    std::reverse(pairs.begin(), pairs.end());
    return pairs;
}

MeasurePath MeasurePath::through(std::pair<std::int64_t, std::int64_t> lesson,
                                 std::pair<std::int64_t, std::int64_t> score,
                                 const std::vector<std::int64_t>& lesson_onsets,
                                 const std::vector<std::int64_t>& score_onsets) {
    MeasurePath path;
    path.knots_.push_back({lesson.first, score.first});
    for (const auto& [l, s] : paired_places(places(lesson_onsets, lesson), places(score_onsets, score))) {
        const TimeKnot knot{lesson_onsets[l], score_onsets[s]};
        TimeKnot& last = path.knots_.back();
        // Both times must move on, since the searches rely on ascending knots; a later pair that
        // stalls on either clock is dropped.
        if (knot.lesson > last.lesson && knot.score > last.score) {
            path.knots_.push_back(knot);
        } else if (path.knots_.size() == 1) {
            // A pair at the measure's start begins the path.
            last = knot;
        }
    }
    // The end lies at least 1 ms after the last knot in lesson time, even when an onset falls on
    // the measure's end. In score time it may stay level.
    const TimeKnot end{std::max(lesson.second, path.knots_.back().lesson + MINIMUM_STRETCH_MILLISECONDS),
                       std::max(score.second, path.knots_.back().score)};
    path.knots_.push_back(end);
    return path;
}

// With knots (1000, 0), (1500, 400) and (2000, 500), lesson time 1600 is 0.2 along the last
// stretch and gives 420.
std::int64_t MeasurePath::score_time(std::int64_t lesson_time) const {
    const auto after =
        std::upper_bound(knots_.begin(), knots_.end(), lesson_time,
                         [](std::int64_t time, const TimeKnot& knot) { return time < knot.lesson; });
    if (after == knots_.begin()) {
        return knots_.front().score;
    }
    if (after == knots_.end()) {
        return knots_.back().score;
    }
    return between(*(after - 1), *after, lesson_time, true);
}

std::optional<std::int64_t> MeasurePath::lesson_time(std::int64_t score_time) const {
    if (score_time < knots_.front().score || score_time >= knots_.back().score) {
        return std::nullopt;
    }
    // The range check above keeps this search off both ends of the list, so a knot exists on
    // either side.
    const auto after =
        std::upper_bound(knots_.begin(), knots_.end(), score_time,
                         [](std::int64_t time, const TimeKnot& knot) { return time < knot.score; });
    return between(*(after - 1), *after, score_time, false);
}

}  // namespace cantaro::score
