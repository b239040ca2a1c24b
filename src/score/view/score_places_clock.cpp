// Pairing lesson measures with the engraving's timemap measures, and mapping
// between the lesson clock and the engraving's own score clock.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "practice/timeline.hpp"
#include "score/timing/clock_math.hpp"
#include "score/timing/timemap_entries.hpp"
#include "score/view/score_places.hpp"

namespace cantaro::score {
namespace {

// Converts times between the lesson clock and the engraving's score clock, in both directions.
// Lesson onsets and measure spans are first wrapped in one shared mapping, whose address then
// serves as the key of the derived caches. Going forward, spans are aligned with timemap measures,
// each aligned pair becomes a path, and the path active at the lesson time gives the score time;
// without an alignment, onsets are paired instead. Going back, either the paths are asked directly
// or the forward mapping is bisected. The public conversions take the lock, while the mapped
// helpers touch the same caches without locking and rely on their caller holding it.
std::int64_t largest_span_end(const MeasureSpans& measure_spans) {
    // An empty map would hand minus infinity to the rounding, so the caller checks for spans
    // first.
    double largest = -std::numeric_limits<double>::infinity();
    for (const auto& [number, span] : measure_spans) {
        largest = std::max(largest, span.second);
    }
    return whole_milliseconds(largest);
}

}  // namespace

std::size_t kept_bytes(const ScoreTimemap& timemap) {
    // A container added to ScoreTimemap is counted only once it is added to this sum.
    return kept_bytes(timemap.timemap) + kept_bytes(timemap.note_events) + kept_bytes(timemap.note_timestamps) +
           kept_bytes(timemap.measure_events) + kept_bytes(timemap.measure_events_by_number) +
           kept_bytes(timemap.measure_repeats_by_number) + kept_bytes(timemap.performed_measure_keys) +
           kept_bytes(timemap.pairing_onsets);
}

// Map the lesson clock to Verovio's playback clock.
std::int64_t ScorePlaces::score_time_at_lesson_time(std::int64_t milliseconds,
                                                            const LessonOnsets& lesson_onsets,
                                                            const MeasureSpans& measure_spans) {
    // Held across both the wrapping and the mapping, since both use cached state.
    // _aligned_measure_events locks again on the same thread, so the lock has to be re-entrant.
    const std::lock_guard guard(_lock);
    return mapped_score_time(milliseconds, wrapped_mapping(lesson_onsets, measure_spans));
}

// Compares by content and hands back the same object while onsets and spans are unchanged. Caches
// further down compare only the pointer, so a new object for equal input would make them rebuild
// on each call.
SharedLessonMapping ScorePlaces::wrapped_mapping(const LessonOnsets& lesson_onsets,
                                                         const MeasureSpans& measure_spans) {
    if (!_wrapped_mapping || _wrapped_mapping->onsets != lesson_onsets || _wrapped_mapping->spans != measure_spans) {
        // The mapping made here carries no notes, which sends the frame and tap lookups to the
        // score clock instead of the lesson's own written onsets.
        _wrapped_mapping = std::make_shared<const LessonMapping>(LessonMapping{lesson_onsets, measure_spans, {}});
    }
    return _wrapped_mapping;
}

// Tries the measure paths first, then the onset pairing, then the lesson time itself. The caller
// must hold the lock.
std::int64_t ScorePlaces::mapped_score_time(std::int64_t milliseconds, const SharedLessonMapping& mapping) {
    if (const std::optional<std::int64_t> mapped = measure_path_score_time(milliseconds, mapping)) {
        return *mapped;
    }
    const LessonOnsets& lesson_onsets = mapping->onsets;
    const std::vector<std::int64_t>& note_timestamps = _score_timemap.note_timestamps;
    const std::optional<OnsetPairing> pairing = pair_onsets(milliseconds, lesson_onsets, note_timestamps.size());
    if (!pairing) {
        // With nothing to pair, both clocks are taken as equal from zero on: 1200 stays 1200 and
        // -250 becomes 0.
        return std::max<std::int64_t>(0, milliseconds);
    }
    const std::int64_t score_start = note_timestamps[pairing->score_index];
    // After the last paired onset there is nothing to interpolate towards, so the score time
    // stands still. Only the lesson index is tested here, so pair_onsets must set both next
    // indexes together.
    if (!pairing->next_lesson_index) {
        return score_start;
    }
    // With lesson onsets 1000 and 2000 paired to score times 500 and 900, lesson time 1250 is a
    // quarter of the way and gives 600.
    const double progress = progress_between(lesson_onsets[pairing->lesson_index],
                                             lesson_onsets[*pairing->next_lesson_index], milliseconds);
    return interpolated_time(score_start, note_timestamps[*pairing->next_score_index], progress);
}

// Invert the authoritative lesson-to-Verovio time mapping.
std::int64_t ScorePlaces::lesson_time_at_score_time(std::int64_t score_milliseconds,
                                                            const LessonOnsets& lesson_onsets,
                                                            const MeasureSpans& measure_spans) {
    // Taking the front is sound because the list has at least one entry. For a passage played
    // several times it is the first pass in lesson order.
    return lesson_times_at_score_time(score_milliseconds, lesson_onsets, measure_spans).front();
}

std::vector<std::int64_t> ScorePlaces::lesson_times_at_score_time(std::int64_t score_milliseconds,
                                                                          const LessonOnsets& lesson_onsets,
                                                                          const MeasureSpans& measure_spans) {
    const std::lock_guard guard(_lock);
    return mapped_lesson_times(score_milliseconds, wrapped_mapping(lesson_onsets, measure_spans));
}

std::vector<std::int64_t> ScorePlaces::mapped_lesson_times(std::int64_t score_milliseconds,
                                                                   const SharedLessonMapping& mapping) {
    const std::int64_t target = std::max<std::int64_t>(0, score_milliseconds);
    // Bisection needs a forward mapping that does not fall. If the aligned measures start at 0,
    // 2000, 0 and 2000 on the score clock, score time 500 belongs to two lesson times, and a
    // bisection would return one at most.
    if (const std::shared_ptr<const Alignment> alignment = usable_alignment(mapping);
        alignment && !in_score_order(*alignment)) {
        // Every lesson time whose measure shows the score time, in lesson order.
        std::vector<std::int64_t> times;
        for (const MeasurePath& path : measure_paths(alignment, mapping)) {
            if (const std::optional<std::int64_t> time = path.lesson_time(target)) {
                times.push_back(*time);
            }
        }
        if (!times.empty()) {
            return times;
        }
    }
    // Also reached when no path contains the target; the bisection then still gives the closest
    // time it probes, so the result is not empty.
    return {bisected_lesson_time(target, mapping)};
}

// Where the lesson plays measures again that the engraving plays once (a
// jump the engraving does not take), its measures go back on the score
// clock.
bool ScorePlaces::in_score_order(const Alignment& alignment) {
    return std::is_sorted(alignment.begin(), alignment.end(),
                          [](const AlignedMeasure& left, const AlignedMeasure& right) {
                              return truncated_timestamp(left.entry) < truncated_timestamp(right.entry);
                          });
}

// A bisection that assumes the forward mapping does not fall.
std::int64_t ScorePlaces::bisected_lesson_time(std::int64_t target, const SharedLessonMapping& mapping) {
    const LessonOnsets& lesson_onsets = mapping->onsets;
    const MeasureSpans& measure_spans = mapping->spans;
    std::int64_t upper = 0;
    if (!measure_spans.empty()) {
        upper = largest_span_end(measure_spans);
    } else if (!lesson_onsets.empty()) {
        upper = *std::max_element(lesson_onsets.begin(), lesson_onsets.end());
    } else {
        // Without spans or onsets the forward mapping returns its input from zero on, so the
        // target is its own inverse.
        return target;
    }
    std::int64_t lower = 0;
    std::int64_t best_time = 0;
    std::optional<std::int64_t> best_error;
    while (lower <= upper) {
        const std::int64_t middle = lower + (upper - lower) / 2;
        const std::int64_t mapped = mapped_score_time(middle, mapping);
        const std::int64_t error = std::llabs(mapped - target);
        // Remembers the closest probe, because the target may fall between two whole milliseconds.
        // If score time is twice lesson time, target 5 and upper 10 probe 5, 2 and 3; 2 and 3 both
        // miss by 1, and the earlier probe, 2, is kept.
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

// The pairing through measures: across each measure along its path (see
// MeasurePath); none when the spans pair with no measure.
std::optional<std::int64_t> ScorePlaces::measure_path_score_time(std::int64_t milliseconds,
                                                                         const SharedLessonMapping& mapping) {
    const std::shared_ptr<const Alignment> alignment = usable_alignment(mapping);
    if (!alignment) {
        return std::nullopt;
    }
    // Paths stand in the same order as the alignment, so an index into one is valid for the other.
    // The alignment is not empty here, so index 0 exists even before the first measure.
    return measure_paths(alignment, mapping)[active_measure_index(*alignment, milliseconds)].score_time(
        milliseconds);
}

// Builds one path per aligned measure and keeps the latest set. The returned reference holds only
// until a call with another alignment or mapping replaces that set.
const std::vector<MeasurePath>& ScorePlaces::measure_paths(
    const std::shared_ptr<const Alignment>& alignment, const SharedLessonMapping& mapping) {
    auto& cached = _caches.measure_paths;
    // A mapping never changes, so its address names its onsets.
    if (cached && cached->alignment == alignment && cached->mapping == mapping) {
        return cached->paths;
    }
    const LessonOnsets& lesson_onsets = mapping->onsets;
    const std::vector<std::int64_t>& score_onsets = _score_timemap.pairing_onsets;
    const auto inside = [](const std::vector<std::int64_t>& onsets,
                           std::pair<std::int64_t, std::int64_t> span) {
        // Takes the start and leaves out the end, so an onset on a barline belongs to the later
        // measure: span 1000 to 2000 takes 1000 and 1500 from 1000, 1500, 2000. Both onset lists
        // must be ascending for these searches.
        return std::vector<std::int64_t>(std::lower_bound(onsets.begin(), onsets.end(), span.first),
                                         std::lower_bound(onsets.begin(), onsets.end(), span.second));
    };
    std::vector<MeasurePath> paths;
    paths.reserve(alignment->size());
    for (const AlignedMeasure& measure : *alignment) {
        const std::pair lesson{whole_milliseconds(measure.span.first),
                               whole_milliseconds(measure.span.second)};
        const std::int64_t score_start = truncated_timestamp(measure.entry);
        // The engraving's last measure lasts its own lesson length on the score clock.
        const std::pair score{
            score_start, measure.score_end.value_or(score_start + std::max(MINIMUM_STRETCH_MILLISECONDS,
                                                                           lesson.second - lesson.first))};
        paths.push_back(
            MeasurePath::through(lesson, score, inside(lesson_onsets, lesson), inside(score_onsets, score)));
    }
    cached.emplace(RenderCaches::MeasurePaths{alignment, mapping, std::move(paths)});
    return cached->paths;
}

std::shared_ptr<const Alignment> ScorePlaces::usable_alignment(const SharedLessonMapping& mapping) {
    auto& cached = _caches.mapped_alignment;
    // A null alignment is remembered too. The key does not include the timemap, so this entry must
    // not outlive a change of _score_timemap.
    if (!cached || cached->first != mapping) {
        cached.emplace(mapping, usable_alignment(mapping->spans));
    }
    return cached->second;
}

std::shared_ptr<const Alignment> ScorePlaces::usable_alignment(const MeasureSpans& measure_spans) {
    if (measure_spans.empty() || _score_timemap.measure_events.empty()) {
        return nullptr;
    }
    std::shared_ptr<const Alignment> alignment = _aligned_measure_events(measure_spans);
    // An empty alignment becomes null, so callers need only one test before they index into it.
    return alignment->empty() ? nullptr : alignment;
}

// Bind lesson measures to Verovio timemap boundaries: by the measure and
// pass each plays (an excerpt's printed numbers, a whole score's written
// positions), else by position in time order.
std::shared_ptr<const Alignment> ScorePlaces::_aligned_measure_events(const MeasureSpans& measure_spans) {
    const std::lock_guard guard(_lock);
    // Every tick hands over the same spans: an equal map needs no sorting.
    if (_caches.last_alignment && _caches.last_alignment->spans == measure_spans) {
        return _caches.last_alignment->alignment;
    }
    std::vector<std::pair<int, std::pair<double, double>>> ordered(measure_spans.begin(), measure_spans.end());
    // Orders by start, then end, because measure numbers need not follow playing time and
    // active_measure_index searches the starts by bisection.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& left, const auto& right) { return left.second < right.second; });
    AlignmentKey key;
    key.reserve(ordered.size());
    for (const auto& [number, span] : ordered) {
        key.emplace_back(number, span.first, span.second);
    }
    if (const auto cached = _caches.alignment_cache.find(key); cached != _caches.alignment_cache.end()) {
        // Returning the stored pointer rather than an equal copy keeps the path cache valid when
        // earlier spans come back.
        _caches.last_alignment.emplace(RenderCaches::SpansAlignment{measure_spans, cached->second});
        return cached->second;
    }
    auto alignment = std::make_shared<Alignment>();
    for (const auto& [number, span] : ordered) {
        // A measure the timemap does not know is left out, while the others keep their match.
        if (const Json* event = measure_event_of(lesson_measure_key(number))) {
            alignment->push_back({number, span, *event, measure_end_time(*event)});
        }
    }
    // Pairing by position applies only if not one measure matched. Five spans and three events
    // pair the first three and leave two spans out.
    if (alignment->empty()) {
        const std::vector<Json>& measure_events = _score_timemap.measure_events;
        for (std::size_t index = 0; index < ordered.size() && index < measure_events.size(); ++index) {
            alignment->push_back({ordered[index].first, ordered[index].second, measure_events[index],
                                  measure_end_time(measure_events[index])});
        }
    }
    _caches.alignment_cache.emplace(std::move(key), alignment);
    _caches.last_alignment.emplace(RenderCaches::SpansAlignment{measure_spans, alignment});
    return alignment;
}

int ScorePlaces::lesson_measure_key(int number) const {
    const std::vector<int>& keys = _score_timemap.performed_measure_keys;
    // Numbers outside the table serve as their own key: with keys 4 and 7, number 1 gives 7 and
    // number 5 gives 5.
    return number >= 0 && static_cast<std::size_t>(number) < keys.size()
               ? keys[static_cast<std::size_t>(number)]
               : number;
}

const Json* ScorePlaces::measure_event_of(int key) const {
    const auto [number, pass] = practice::excerpt_measure_of(key);
    const auto repeats = _score_timemap.measure_repeats_by_number.find(number);
    if (pass > 0 && repeats != _score_timemap.measure_repeats_by_number.end()) {
        const auto& later = repeats->second;
        // Pass 1 reads the first later entry, and passes beyond the list reuse its last: with two
        // entries, pass 5 reads the second. The list must not be empty, or the subtraction would
        // wrap.
        return &later[std::min(static_cast<std::size_t>(pass), later.size()) - 1];
    }
    // Pass 0, and a later pass of a measure without recorded repeats, use the measure's first
    // entry.
    const auto first = _score_timemap.measure_events_by_number.find(number);
    return first == _score_timemap.measure_events_by_number.end() ? nullptr : &first->second;
}

// The start of the measure entry after this one; the entries follow the
// score clock.
std::optional<std::int64_t> ScorePlaces::measure_end_time(const Json& entry) const {
    const std::vector<Json>& measures = _score_timemap.measure_events;
    // Looks for a strictly later start, so entries sharing one start do not end each other at zero
    // length: with starts 0, 2000, 2000 and 4000, an entry at 2000 ends at 4000. The last start
    // has no end, and measure_paths supplies one.
    const auto after = std::upper_bound(
        measures.begin(), measures.end(), truncated_timestamp(entry),
        [](std::int64_t start, const Json& measure) { return start < truncated_timestamp(measure); });
    return after == measures.end() ? std::nullopt : std::optional(truncated_timestamp(*after));
}

// Finds the last measure that starts at or before the time: with starts 0, 1000 and 2000, time
// 1000 gives 1, 1999 gives 1 and 9000 gives 2. Times before the first start give 0, as does an
// empty alignment, so callers must rule that out before indexing.
std::size_t active_measure_index(const Alignment& alignment, std::int64_t milliseconds) {
    // Rounding keeps the order of the starts, so they are searched as rounded.
    const auto after = std::upper_bound(alignment.begin(), alignment.end(), milliseconds,
                                        [](std::int64_t time, const AlignedMeasure& measure) {
                                            return time < whole_milliseconds(measure.span.first);
                                        });
    return after == alignment.begin() ? 0 : static_cast<std::size_t>(after - alignment.begin()) - 1;
}

}  // namespace cantaro::score
