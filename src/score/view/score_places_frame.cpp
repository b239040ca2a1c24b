// The engraved picture of one presentation tick, and the way back from a
// tapped point on a page to a lesson time.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "score/timing/clock_math.hpp"
#include "score/timing/timemap_entries.hpp"
#include "score/view/score_places.hpp"

namespace cantaro::score {
namespace {

// A tap's vertical distance counts a quarter as much as its horizontal one.
constexpr double TAP_VERTICAL_WEIGHT = 0.25;
// Two onsets further apart vertically than this lie on different lines.
constexpr double MAXIMUM_PATH_STEP = 600.0;
// Weighted squared distances closer than this tie.
constexpr double TAP_TIE_TOLERANCE = 0.0001;

// An engraved onset of the tapped page: the lesson's or the timemap's, the
// number of its onset and its time on that clock.
struct OnsetPoint {
    std::size_t event_index = 0;
    std::int64_t timestamp = 0;
    double x = 0.0;
    double y = 0.0;
    // The top and bottom of its line's staves; none outside every line.
    std::optional<std::pair<double, double>> line;
};

bool in_line(const OnsetPoint& onset, double y) {
    return onset.line && onset.line->first <= y && y <= onset.line->second;
}

// A tap within a line's staves is read in that line, however near another
// line's notes stand (a short last line leaves room beside it that the line
// above reaches into by the weighted distance); elsewhere all onsets count.
std::vector<OnsetPoint> in_tapped_line(std::vector<OnsetPoint> onsets, double y) {
    if (std::ranges::any_of(onsets, [&](const OnsetPoint& onset) { return in_line(onset, y); })) {
        std::erase_if(onsets, [&](const OnsetPoint& onset) { return !in_line(onset, y); });
    }
    return onsets;
}

// A place near the tap: its weighted squared distance and time.
struct TapCandidate {
    double distance = 0.0;
    std::int64_t time = 0;
};

double weighted_distance(double dx, double dy) {
    const double weighted_dy = dy * TAP_VERTICAL_WEIGHT;
    return dx * dx + weighted_dy * weighted_dy;
}

// The nearest place on the straight path from start to end, when the two
// onsets follow each other on one line of music.
std::optional<TapCandidate> path_candidate(const OnsetPoint& start, const OnsetPoint& end, double x, double y) {
    if (end.event_index != start.event_index + 1 || end.x < start.x || std::fabs(end.y - start.y) > MAXIMUM_PATH_STEP) {
        return std::nullopt;
    }
    const double dx = end.x - start.x;
    const double dy = (end.y - start.y) * TAP_VERTICAL_WEIGHT;
    const double length_squared = dx * dx + dy * dy;
    if (length_squared <= 0.0) {
        return std::nullopt;
    }
    const double projection = ((x - start.x) * dx + (y - start.y) * TAP_VERTICAL_WEIGHT * dy) / length_squared;
    if (!std::isfinite(projection)) {
        return std::nullopt;
    }
    const double progress = std::clamp(projection, 0.0, 1.0);
    const double distance = weighted_distance(x - (start.x + dx * progress), y - (start.y + (end.y - start.y) * progress));
    return TapCandidate{distance, interpolated_time(start.timestamp, end.timestamp, progress)};
}

// The places nearest the tap, on the onsets and on the paths between them,
// all equally near; none where nothing is.
std::vector<TapCandidate> nearest_places(const std::vector<OnsetPoint>& all_onsets, double x, double y) {
    const std::vector<OnsetPoint> onsets = in_tapped_line(all_onsets, y);
    std::vector<TapCandidate> candidates;
    for (const OnsetPoint& onset : onsets) {
        candidates.push_back({weighted_distance(x - onset.x, y - onset.y), onset.timestamp});
    }
    for (std::size_t index = 0; index + 1 < onsets.size(); ++index) {
        if (const std::optional<TapCandidate> candidate = path_candidate(onsets[index], onsets[index + 1], x, y)) {
            candidates.push_back(*candidate);
        }
    }
    std::erase_if(candidates, [](const TapCandidate& candidate) { return !std::isfinite(candidate.distance); });
    if (candidates.empty()) {
        return {};
    }
    const double minimum_distance =
        std::min_element(candidates.begin(), candidates.end(), [](const TapCandidate& left, const TapCandidate& right) {
            return left.distance < right.distance;
        })->distance;
    std::erase_if(candidates, [&](const TapCandidate& candidate) {
        return std::fabs(candidate.distance - minimum_distance) >= TAP_TIE_TOLERANCE;
    });
    return candidates;
}

// Of the lesson times, the first, or the one nearest the current time.
std::optional<std::int64_t> chosen_time(const std::vector<std::int64_t>& times,
                                        std::optional<std::int64_t> current_lesson_time) {
    if (times.empty()) {
        return std::nullopt;
    }
    if (!current_lesson_time) {
        return times.front();
    }
    return *std::min_element(times.begin(), times.end(), [&](std::int64_t left, std::int64_t right) {
        return std::llabs(left - *current_lesson_time) < std::llabs(right - *current_lesson_time);
    });
}

}  // namespace

std::optional<std::pair<double, double>> ScorePlaces::line_of(const CursorAnchor& anchor) {
    if (anchor.element_ids.empty()) {
        return std::nullopt;
    }
    const std::optional<PageElement> target = page_element(anchor.page, engraved_id(anchor.element_ids.front()));
    if (!target || !target->system) {
        return std::nullopt;
    }
    const std::optional<Box> bounds = element_system_extent(anchor.page, anchor.element_ids.front()).bounds;
    return bounds ? std::optional(std::pair{(*bounds)[1], (*bounds)[3]}) : std::nullopt;
}

std::optional<ScoreFrame> ScorePlaces::frame_at_lesson_time(std::int64_t milliseconds,
                                                                    const LessonOnsets& lesson_onsets,
                                                                    const MeasureSpans& measure_spans) {
    const std::unique_lock guard(_lock, std::try_to_lock);
    if (!guard.owns_lock()) {
        return std::nullopt;
    }
    return frame_at_lesson_time(milliseconds, wrapped_mapping(lesson_onsets, measure_spans));
}

// Return all engraved state needed for one presentation tick.
std::optional<ScoreFrame> ScorePlaces::frame_at_lesson_time(std::int64_t milliseconds,
                                                                    const SharedLessonMapping& mapping) {
    // A tick never waits for a load or relayout on a worker thread, which
    // can take as long as the engraving host's reply timeout: while another
    // thread holds the service the answer is none, and the caller keeps its
    // last frame until a later tick gets through.
    const std::unique_lock guard(_lock, std::try_to_lock);
    if (!guard.owns_lock()) {
        return std::nullopt;
    }
    std::optional<CursorAnchor> cursor;
    std::optional<CursorAnchor> sounding;
    if (!mapping->notes.empty()) {
        const WrittenOnsets& onsets = written_onsets(mapping);
        cursor = placed_cursor(milliseconds, onsets);
        sounding = placed_sounding(milliseconds, onsets);
    }
    if (!cursor) {
        const std::int64_t mapped_time = mapped_score_time(milliseconds, mapping);
        cursor = continuous_cursor_at(mapped_time);
        if (mapping->notes.empty()) {
            sounding = sounding_anchor_at_score_time(mapped_time);
        }
    }
    return frame_showing(cursor, sounding, milliseconds, mapping->spans);
}

ScoreFrame ScorePlaces::frame_showing(const std::optional<CursorAnchor>& cursor,
                                              const std::optional<CursorAnchor>& sounding,
                                              std::int64_t milliseconds, const MeasureSpans& measure_spans) {
    const bool has_element = cursor && !cursor->element_ids.empty();
    const SystemExtent system =
        has_element ? element_system_extent(cursor->page, cursor->element_ids.front()) : SystemExtent{};
    const std::optional<Box>& system_bounds = system.bounds;
    std::optional<double> system_y;
    if (system_bounds) {
        system_y = (*system_bounds)[1];
    } else {
        system_y = measure_system_y_at_lesson_time(milliseconds, measure_spans);
        if (!system_y && has_element) {
            system_y = element_system_y(cursor->page, cursor->element_ids.front());
        }
    }
    return ScoreFrame{cursor, sounding, system_y, system_bounds, system.reach};
}

template <typename Call>
auto ScorePlaces::without_toolkit(Call call) -> std::optional<decltype(call())> {
    // Set for this call alone, whatever way it ends.
    struct PreparedOnly {
        bool& flag;
        explicit PreparedOnly(bool& set) : flag(set) { flag = true; }
        PreparedOnly(const PreparedOnly&) = delete;
        PreparedOnly& operator=(const PreparedOnly&) = delete;
        ~PreparedOnly() { flag = false; }
    } const prepared_only(_prepared_only);
    try {
        return call();
    } catch (const ToolkitNeeded&) {
        return std::nullopt;
    }
}

PreparedFrame ScorePlaces::prepared_frame_at_lesson_time(std::int64_t milliseconds,
                                                                 const LessonOnsets& lesson_onsets,
                                                                 const MeasureSpans& measure_spans) {
    const std::unique_lock guard(_lock, std::try_to_lock);
    if (!guard.owns_lock()) {
        return {};
    }
    return prepared_frame_at_lesson_time(milliseconds, wrapped_mapping(lesson_onsets, measure_spans));
}

PreparedFrame ScorePlaces::prepared_frame_at_lesson_time(std::int64_t milliseconds,
                                                                 const SharedLessonMapping& mapping) {
    const std::unique_lock guard(_lock, std::try_to_lock);
    if (!guard.owns_lock()) {
        return {};
    }
    auto prepared = without_toolkit([&] {
        PreparedFrame made{frame_at_lesson_time(milliseconds, mapping)};
        const bool sounding_on_cursor_page = made.frame && made.frame->cursor && made.frame->sounding &&
                                             made.frame->sounding->page == made.frame->cursor->page;
        if (sounding_on_cursor_page) {
            made.sounding_anchors = element_anchors(made.frame->sounding->page, made.frame->sounding->element_ids);
        }
        return made;
    });
    return prepared ? std::move(*prepared) : PreparedFrame{std::nullopt, true};
}

PreparedTime ScorePlaces::prepared_lesson_time_at_score_point(
    int page, double x, double y, const LessonOnsets& lesson_onsets, const MeasureSpans& measure_spans,
    std::optional<std::int64_t> current_lesson_time) {
    const std::unique_lock guard(_lock, std::try_to_lock);
    if (!guard.owns_lock()) {
        return PreparedTime{std::nullopt, true};
    }
    return prepared_lesson_time_at_score_point(page, x, y, wrapped_mapping(lesson_onsets, measure_spans),
                                               current_lesson_time);
}

PreparedTime ScorePlaces::prepared_lesson_time_at_score_point(
    int page, double x, double y, const SharedLessonMapping& mapping, std::optional<std::int64_t> current_lesson_time) {
    const std::unique_lock guard(_lock, std::try_to_lock);
    if (!guard.owns_lock()) {
        return PreparedTime{std::nullopt, true};
    }
    const auto time =
        without_toolkit([&] { return lesson_time_at_score_point(page, x, y, mapping, current_lesson_time); });
    return time ? PreparedTime{*time, false} : PreparedTime{std::nullopt, true};
}

void ScorePlaces::require_toolkit() const {
    if (_prepared_only) {
        throw ToolkitNeeded{};
    }
}

std::optional<std::int64_t> ScorePlaces::lesson_time_at_score_point(
    int page, double x, double y, const LessonOnsets& lesson_onsets, const MeasureSpans& measure_spans,
    std::optional<std::int64_t> current_lesson_time) {
    const std::lock_guard guard(_lock);
    return lesson_time_at_score_point(page, x, y, wrapped_mapping(lesson_onsets, measure_spans), current_lesson_time);
}

// Map a point on an engraved page to an interpolated lesson time.
std::optional<std::int64_t> ScorePlaces::lesson_time_at_score_point(
    int page, double x, double y, const SharedLessonMapping& mapping, std::optional<std::int64_t> current_lesson_time) {
    const std::lock_guard guard(_lock);
    if (!std::isfinite(x) || !std::isfinite(y) || !is_valid_page(page)) {
        return std::nullopt;
    }
    // Every onset is anchored below; with every page parsed once, each
    // note's page is read from the pages instead of one toolkit search of
    // the whole score per note.
    for (int each = 1; each <= _page_count; ++each) {
        parsed_page(each);
    }
    if (!mapping->notes.empty()) {
        if (const auto time = placed_lesson_time(page, x, y, written_onsets(mapping), current_lesson_time)) {
            return time;
        }
    }
    return score_clock_lesson_time(page, x, y, mapping, current_lesson_time);
}

// The lesson's own onsets engraved on the page, and the paths between them,
// give lesson times as they are; a place a repeat plays again is as near
// once for each of its passes.
std::optional<std::int64_t> ScorePlaces::placed_lesson_time(int page, double x, double y,
                                                                    const WrittenOnsets& onsets,
                                                                    std::optional<std::int64_t> current_lesson_time) {
    std::vector<OnsetPoint> points;
    for (std::size_t onset = 0; onset < onsets.size(); ++onset) {
        const std::optional<CursorAnchor> anchor = onset_anchor(onsets, onset);
        if (anchor && anchor->page == page && anchor->x && anchor->y) {
            points.push_back({onset, onsets.time(onset), *anchor->x, *anchor->y, line_of(*anchor)});
        }
    }
    std::vector<std::int64_t> times;
    for (const TapCandidate& candidate : nearest_places(points, x, y)) {
        times.push_back(candidate.time);
    }
    return chosen_time(times, current_lesson_time);
}

// The timemap's onsets on the page give score times, each mapped back to
// every lesson time that shows it.
std::optional<std::int64_t> ScorePlaces::score_clock_lesson_time(
    int page, double x, double y, const SharedLessonMapping& mapping, std::optional<std::int64_t> current_lesson_time) {
    std::vector<OnsetPoint> onsets;
    std::unordered_set<std::int64_t> seen_timestamps;
    for (std::size_t index = 0; index < _score_timemap.note_events.size(); ++index) {
        const std::int64_t timestamp = _score_timemap.note_timestamps[index];
        if (seen_timestamps.contains(timestamp)) {
            continue;
        }
        const std::optional<CursorAnchor> anchor = note_event_anchor(index);
        if (!anchor || anchor->page != page || !anchor->x || !anchor->y) {
            continue;
        }
        seen_timestamps.insert(timestamp);
        onsets.push_back({index, timestamp, *anchor->x, *anchor->y, line_of(*anchor)});
    }
    std::vector<std::int64_t> times;
    for (const TapCandidate& candidate : nearest_places(onsets, x, y)) {
        const std::vector<std::int64_t> lesson_times = mapped_lesson_times(candidate.time, mapping);
        if (!current_lesson_time) {
            return lesson_times.front();
        }
        times.insert(times.end(), lesson_times.begin(), lesson_times.end());
    }
    return chosen_time(times, current_lesson_time);
}

}  // namespace cantaro::score
