/*
 * Builds a sorted timing index of a lesson once and answers position queries on it, most of them
 * by bisection. from_lesson orders the notes and measures first and then derives the arrays
 * parallel to them, so the queries rely on that order and only read. Times in seconds serve
 * playback, whole milliseconds the written score. An excerpt is cut from the same index, with one
 * span key for each pass of a repeated measure.
 */
#include "practice/timeline.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <set>

#include "foundation/numeric.hpp"

namespace cantaro::practice {
namespace {

constexpr double MS_PER_SECOND = 1000.0;

// A stored end of exactly 0.0 means no end.
std::optional<double> written_end(const NoteEvent& note) {
    return note.ended_at && *note.ended_at != 0.0 ? note.ended_at : std::nullopt;
}

double sound_end(const NoteEvent& note) {
    if (note.sounding_ended_at && *note.sounding_ended_at != 0.0) {
        return *note.sounding_ended_at;
    }
    return written_end(note).value_or(note.started_at);
}

std::vector<TimelineMeasure> measures_in_time_order(const MidiLesson& lesson) {
    std::vector<TimelineMeasure> measures;
    for (const auto& [position, span] : lesson.measure_spans) {
        const auto printed = lesson.measure_numbers.find(position);
        measures.push_back({position, printed == lesson.measure_numbers.end() ? position : printed->second,
                            span.first, span.second});
    }
    // measure_index_at bisects over the starts, so they must ascend. Measures with equal start and
    // end keep the order of measure_spans.
    std::stable_sort(measures.begin(), measures.end(), [](const auto& a, const auto& b) {
        return std::pair(a.start, a.end) < std::pair(b.start, b.end);
    });
    return measures;
}

std::vector<std::int64_t> distinct_onsets(const std::vector<NoteEvent>& notes) {
    std::set<std::int64_t> onsets;
    for (const NoteEvent& note : notes) {
        onsets.insert(notation_onset_ms(note));
    }
    return {onsets.begin(), onsets.end()};
}

}  // namespace

std::int64_t lesson_milliseconds(double seconds) {
    // Whole numbers let onsets be compared exactly: two notes a fraction of a millisecond apart
    // can share one onset.
    return round_half_even_int(seconds * MS_PER_SECOND);
}

std::int64_t notation_onset_ms(const NoteEvent& note) {
    return lesson_milliseconds(note.notation_started_at.value_or(note.started_at));
}

double key_release(const NoteEvent& note) {
    return written_end(note).value_or(note.started_at + DEFAULT_NOTE_DURATION_SECONDS);
}

LessonTimeline LessonTimeline::from_lesson(const MidiLesson* lesson) {
    LessonTimeline timeline;
    if (lesson == nullptr) {
        return timeline;
    }
    timeline.notes = lesson->notes;
    // Must come before starts is filled, which copies this order and is bisected by active_notes.
    sort_by_start(timeline.notes);
    timeline.ordered_measures = measures_in_time_order(*lesson);
    for (const TimelineMeasure& measure : timeline.ordered_measures) {
        // A running maximum: ends of 4, 10 and 6 give a reach of 4, 10 and 10. It never falls, as
        // the bisection needs.
        timeline.measure_reach.push_back(
            timeline.measure_reach.empty() ? measure.end : std::max(timeline.measure_reach.back(), measure.end));
    }
    for (const NoteEvent& note : timeline.notes) {
        timeline.starts.push_back(note.started_at);
    }
    timeline.notation_onsets_ms = distinct_onsets(timeline.notes);
    timeline.duration = lesson_duration(*lesson);
    if (!timeline.notes.empty()) {
        // Starts from the first note and not from the default, so that a lesson of shorter notes
        // gets a tighter bound.
        timeline.maximum_note_duration = key_release(timeline.notes.front()) - timeline.notes.front().started_at;
        for (const NoteEvent& note : timeline.notes) {
            timeline.maximum_note_duration =
                std::max(timeline.maximum_note_duration, key_release(note) - note.started_at);
        }
    }
    return timeline;
}

double lesson_duration(const MidiLesson& lesson) {
    if (lesson.notes.empty()) {
        return 0.0;
    }
    double duration = sound_end(lesson.notes.front());
    for (const NoteEvent& note : lesson.notes) {
        duration = std::max(duration, sound_end(note));
    }
    return duration;
}

int LessonTimeline::measure_at(double position, int fallback) const {
    const auto index = measure_index_at(position);
    return index ? ordered_measures[*index].printed : fallback;
}

std::optional<std::size_t> LessonTimeline::measure_index_at(double position) const {
    // The first measure in time order whose span, moved early by the
    // tolerance, holds the position. Starts ascend, so the measures begun are
    // a prefix; the first still playing is the first whose reach passes it.
    const auto early = [](double bound) { return bound - MEASURE_BOUNDARY_TOLERANCE_SECONDS; };
    const auto begun = std::ranges::partition_point(
        ordered_measures, [&](const TimelineMeasure& measure) { return early(measure.start) <= position; });
    // With measures 0 to 2 and 2 to 4, position 1.99995 is past the early end 1.9999 of the first,
    // so the index is 1, the later measure.
    const auto playing = std::ranges::upper_bound(measure_reach, position, {}, early);
    const auto index = playing - measure_reach.begin();
    // In a gap between measures, before the first or past the last, the first reach beyond the
    // position belongs to a measure not yet begun, or to none.
    return index < begun - ordered_measures.begin() ? std::optional(static_cast<std::size_t>(index)) : std::nullopt;
}

std::int64_t LessonTimeline::measure_entry_ms(std::size_t index) const {
    // at() throws for an index outside ordered_measures.
    const TimelineMeasure& measure = ordered_measures.at(index);
    const std::int64_t start = lesson_milliseconds(measure.start);
    const auto first = std::ranges::lower_bound(notation_onsets_ms, start);
    // The end is exclusive: an onset on the closing barline belongs to the next measure.
    return first != notation_onsets_ms.end() && *first < lesson_milliseconds(measure.end) ? *first : start;
}

std::vector<NoteEvent> LessonTimeline::active_notes(double position) const {
    // A note starting at or before this bound has been released by now. With a longest note of 4
    // s, position 10 needs only the starts after 6 and up to 10.
    const auto first = std::upper_bound(starts.begin(), starts.end(), position - maximum_note_duration);
    const auto last = std::upper_bound(starts.begin(), starts.end(), position);
    std::vector<NoteEvent> active;
    for (auto index = first - starts.begin(); index < last - starts.begin(); ++index) {
        const NoteEvent& note = notes[static_cast<std::size_t>(index)];
        // The window fits the longest note, so shorter ones in it may already be up.
        if (position < key_release(note)) {
            active.push_back(note);
        }
    }
    return active;
}

TimelineExcerpt LessonTimeline::excerpt(double start_time, double end_time, int start_measure,
                                        int end_measure) const {
    const std::int64_t start_ms = lesson_milliseconds(start_time);
    const std::int64_t end_ms = lesson_milliseconds(end_time);
    const auto within = [&](std::int64_t onset) { return start_ms <= onset && onset < end_ms; };
    TimelineExcerpt result;
    std::ranges::copy_if(notation_onsets_ms, std::back_inserter(result.onsets_ms), within);
    for (std::size_t index = 0; index < notes.size(); ++index) {
        if (within(notation_onset_ms(notes[index]))) {
            result.notes.push_back(index);
        }
    }
    std::map<int, int> performances;
    for (const TimelineMeasure& measure : ordered_measures) {
        if (measure.printed < start_measure || measure.printed > end_measure) {
            continue;
        }
        // Counted before the section test, so passes outside the section count too. If measure 3
        // is performed at 4 s and 12 s, a section from 10 s on keeps the second as pass 1, under
        // key 1048579.
        const int pass = performances[measure.printed]++;
        if (start_time - MEASURE_BOUNDARY_TOLERANCE_SECONDS <= measure.start && measure.start < end_time) {
            result.spans[excerpt_span_key({measure.printed, pass})] = {measure.start, measure.end};
        }
    }
    return result;
}

int excerpt_span_key(ExcerptMeasure measure) {
    // The limit on the pass keeps the sum below from overflowing int. Pass 0 needs no encoding, as
    // its key is the printed number itself.
    const bool encodable = 0 <= measure.printed && measure.printed < EXCERPT_PASS_KEY_STEP && measure.pass > 0 &&
                           measure.pass <= std::numeric_limits<int>::max() / EXCERPT_PASS_KEY_STEP - 1;
    return encodable ? measure.printed + measure.pass * EXCERPT_PASS_KEY_STEP : measure.printed;
}

ExcerptMeasure excerpt_measure_of(int key) {
    if (key < EXCERPT_PASS_KEY_STEP) {
        return {key, 0};
    }
    // Key 1048579 gives measure 3, pass 1.
    return {key % EXCERPT_PASS_KEY_STEP, key / EXCERPT_PASS_KEY_STEP};
}

}  // namespace cantaro::practice
