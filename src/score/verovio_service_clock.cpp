// Pairing lesson measures with the engraving's timemap measures, and mapping
// between the lesson clock and the engraving's own score clock.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "practice/timeline.hpp"
#include "score/clock_math.hpp"
#include "score/timemap_entries.hpp"
#include "score/verovio_service.hpp"

namespace cantaro::score {
namespace {

std::int64_t largest_span_end(const MeasureSpans& measure_spans) {
    double largest = -std::numeric_limits<double>::infinity();
    for (const auto& [number, span] : measure_spans) {
        largest = std::max(largest, span.second);
    }
    return whole_milliseconds(largest);
}

}  // namespace

// Map the lesson clock to Verovio's playback clock.
std::int64_t VerovioScoreService::score_time_at_lesson_time(std::int64_t milliseconds,
                                                            const LessonOnsets& lesson_onsets,
                                                            const MeasureSpans& measure_spans) {
    const std::lock_guard guard(_lock);
    if (const std::optional<std::int64_t> mapped = measure_path_score_time(milliseconds, measure_spans)) {
        return *mapped;
    }
    const std::vector<std::int64_t>& note_timestamps = _score_timemap.note_timestamps;
    const std::optional<OnsetPairing> pairing = pair_onsets(milliseconds, lesson_onsets, note_timestamps.size());
    if (!pairing) {
        return std::max<std::int64_t>(0, milliseconds);
    }
    const std::int64_t score_start = note_timestamps[pairing->score_index];
    if (!pairing->next_lesson_index) {
        return score_start;
    }
    const double progress = progress_between(lesson_onsets[pairing->lesson_index],
                                             lesson_onsets[*pairing->next_lesson_index], milliseconds);
    return interpolated_time(score_start, note_timestamps[*pairing->next_score_index], progress);
}

// Invert the authoritative lesson-to-Verovio time mapping.
std::int64_t VerovioScoreService::lesson_time_at_score_time(std::int64_t score_milliseconds,
                                                            const LessonOnsets& lesson_onsets,
                                                            const MeasureSpans& measure_spans) {
    const std::lock_guard guard(_lock);
    const std::int64_t target = std::max<std::int64_t>(0, score_milliseconds);
    std::int64_t upper = 0;
    if (!measure_spans.empty()) {
        upper = largest_span_end(measure_spans);
    } else if (!lesson_onsets.empty()) {
        upper = *std::max_element(lesson_onsets.begin(), lesson_onsets.end());
    } else {
        return target;
    }
    // A bisection that assumes the forward mapping does not fall.
    std::int64_t lower = 0;
    std::int64_t best_time = 0;
    std::optional<std::int64_t> best_error;
    while (lower <= upper) {
        const std::int64_t middle = lower + (upper - lower) / 2;
        const std::int64_t mapped = score_time_at_lesson_time(middle, lesson_onsets, measure_spans);
        const std::int64_t error = std::llabs(mapped - target);
        if (!best_error || error < *best_error) {
            best_time = middle;
            best_error = error;
        }
        if (mapped < target) {
            lower = middle + 1;
        } else if (mapped > target) {
            upper = middle - 1;
        } else {
            return middle;
        }
    }
    return best_time;
}

// The pairing through measures: a straight line across each measure from
// its timemap start to the next paired measure's; none when the spans pair
// with no measure.
std::optional<std::int64_t> VerovioScoreService::measure_path_score_time(std::int64_t milliseconds,
                                                                         const MeasureSpans& measure_spans) {
    const std::shared_ptr<const Alignment> alignment = usable_alignment(measure_spans);
    if (!alignment) {
        return std::nullopt;
    }
    const std::size_t index = active_measure_index(*alignment, milliseconds);
    const AlignedMeasure& active = (*alignment)[index];
    const std::int64_t lesson_start = whole_milliseconds(active.span.first);
    const std::int64_t lesson_end = whole_milliseconds(active.span.second);
    const std::int64_t score_start = truncated_timestamp(active.entry);
    // The last measure lasts its own lesson length on the score clock.
    const std::int64_t score_end = index + 1 < alignment->size()
                                       ? truncated_timestamp((*alignment)[index + 1].entry)
                                       : score_start + std::max(MINIMUM_STRETCH_MILLISECONDS, lesson_end - lesson_start);
    return interpolated_time(score_start, score_end, progress_between(lesson_start, lesson_end, milliseconds));
}

std::shared_ptr<const Alignment> VerovioScoreService::usable_alignment(const MeasureSpans& measure_spans) {
    if (measure_spans.empty() || _score_timemap.measure_events.empty()) {
        return nullptr;
    }
    std::shared_ptr<const Alignment> alignment = _aligned_measure_events(measure_spans);
    return alignment->empty() ? nullptr : alignment;
}

// Bind lesson measures to Verovio timemap boundaries: by printed number for
// an indexed excerpt, else by position in time order.
std::shared_ptr<const Alignment> VerovioScoreService::_aligned_measure_events(const MeasureSpans& measure_spans) {
    const std::lock_guard guard(_lock);
    // Every tick hands over the same spans: an equal map needs no sorting.
    if (_caches.last_alignment && _caches.last_alignment->first == measure_spans) {
        return _caches.last_alignment->second;
    }
    std::vector<std::pair<int, std::pair<double, double>>> ordered(measure_spans.begin(), measure_spans.end());
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& left, const auto& right) { return left.second < right.second; });
    AlignmentKey key;
    key.reserve(ordered.size());
    for (const auto& [number, span] : ordered) {
        key.emplace_back(number, span.first, span.second);
    }
    if (const auto cached = _caches.alignment_cache.find(key); cached != _caches.alignment_cache.end()) {
        _caches.last_alignment.emplace(measure_spans, cached->second);
        return cached->second;
    }
    auto alignment = std::make_shared<Alignment>();
    for (const auto& [key, span] : ordered) {
        if (const Json* event = excerpt_measure_event(key)) {
            alignment->push_back({key, span, *event});
        }
    }
    if (alignment->empty()) {
        const std::vector<Json>& measure_events = _score_timemap.measure_events;
        for (std::size_t index = 0; index < ordered.size() && index < measure_events.size(); ++index) {
            alignment->push_back({ordered[index].first, ordered[index].second, measure_events[index]});
        }
    }
    _caches.alignment_cache.emplace(std::move(key), alignment);
    _caches.last_alignment.emplace(measure_spans, alignment);
    return alignment;
}

// A later pass the excerpt does not play again (a repeat it cuts) is shown
// on the last pass it plays.
const Json* VerovioScoreService::excerpt_measure_event(int key) const {
    const auto [printed, pass] = practice::excerpt_measure_of(key);
    const auto repeats = _score_timemap.measure_repeats_by_number.find(printed);
    if (pass > 0 && repeats != _score_timemap.measure_repeats_by_number.end()) {
        const auto& later = repeats->second;
        return &later[std::min(static_cast<std::size_t>(pass), later.size()) - 1];
    }
    const auto first = _score_timemap.measure_events_by_number.find(printed);
    return first == _score_timemap.measure_events_by_number.end() ? nullptr : &first->second;
}

std::size_t active_measure_index(const Alignment& alignment, std::int64_t milliseconds) {
    // Rounding keeps the order of the starts, so they are searched as rounded.
    const auto after = std::upper_bound(alignment.begin(), alignment.end(), milliseconds,
                                        [](std::int64_t time, const AlignedMeasure& measure) {
                                            return time < whole_milliseconds(measure.span.first);
                                        });
    return after == alignment.begin() ? 0 : static_cast<std::size_t>(after - alignment.begin()) - 1;
}

}  // namespace cantaro::score
