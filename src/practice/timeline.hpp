#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "foundation/models.hpp"

namespace cantaro::practice {

// A note without a key release counts as lasting this long.
inline constexpr double DEFAULT_NOTE_DURATION_SECONDS = 0.12;
// Measure bounds are compared this much early, so a boundary belongs to the later measure.
inline constexpr double MEASURE_BOUNDARY_TOLERANCE_SECONDS = 0.0001;

// Orders notes, or pointers to them, by start; notes starting together keep
// their order, so that a lesson's notes stay in lesson order.
template <typename Notes>
void sort_by_start(Notes& notes) {
    std::ranges::stable_sort(notes, {}, &NoteEvent::started_at);
}

// When the lesson's last sound ends, pedal sustain included; 0.0 without notes.
double lesson_duration(const MidiLesson& lesson);

// A time in whole lesson milliseconds, as the score view counts it.
std::int64_t lesson_milliseconds(double seconds);
// Where a note stands in the score: its written start, in whole lesson milliseconds.
std::int64_t notation_onset_ms(const NoteEvent& note);
// When a note's key comes up: its release, or DEFAULT_NOTE_DURATION_SECONDS
// after its start when it has none.
double key_release(const NoteEvent& note);

// One measure in time order.
struct TimelineMeasure {
    int position = 0;  // performed (repeat-expanded) index
    int printed = 0;   // number written in the score
    double start = 0.0;
    double end = 0.0;

    bool operator==(const TimelineMeasure&) const = default;
};

// An excerpt's measure spans are keyed by printed number, raised by
// EXCERPT_PASS_KEY_STEP for each earlier performance of the measure (a
// repeat), so that every pass of the excerpt keeps a span of its own.
inline constexpr int EXCERPT_PASS_KEY_STEP = 1 << 20;

// A printed number and the pass that performs it, 0 for the first.
struct ExcerptMeasure {
    int printed = 0;
    int pass = 0;

    bool operator==(const ExcerptMeasure&) const = default;
};

// The span key of a pass of a printed measure; a printed number outside
// 0 to EXCERPT_PASS_KEY_STEP - 1 is its own key, whatever the pass.
int excerpt_span_key(ExcerptMeasure measure);
// The measure and pass an excerpt span key names.
ExcerptMeasure excerpt_measure_of(int key);

struct TimelineExcerpt {
    std::vector<std::int64_t> onsets_ms;
    std::vector<std::size_t> notes;  // indices into the timeline's notes, by start
    std::map<int, TimeSpan> spans;  // keyed by excerpt_span_key

    bool operator==(const TimelineExcerpt&) const = default;
};

// The read-only timing index of one lesson; built once, then shared freely.
struct LessonTimeline {
    std::vector<NoteEvent> notes;  // by start, equal starts in lesson order
    std::vector<double> starts;    // parallel to notes
    std::vector<std::int64_t> notation_onsets_ms;
    std::vector<TimelineMeasure> ordered_measures;
    // Parallel to ordered_measures: the latest end among a measure and those
    // before it, so that measure_at finds the first measure still playing by
    // bisection, also where spans overlap.
    std::vector<double> measure_reach;
    double duration = 0.0;
    double maximum_note_duration = DEFAULT_NOTE_DURATION_SECONDS;

    bool operator==(const LessonTimeline&) const = default;

    // A null lesson gives the empty timeline.
    static LessonTimeline from_lesson(const MidiLesson* lesson);

    // The printed number of the measure playing at `position`, or `fallback`.
    int measure_at(double position, int fallback = 0) const;
    // Where in ordered_measures the measure playing at `position` stands;
    // none before the first or past the last.
    std::optional<std::size_t> measure_index_at(double position) const;
    // When the cursor first stands in the measure at `index` of
    // ordered_measures, in whole lesson milliseconds: at its first note's
    // written start, which may follow a rest or a note held over its barline;
    // at its start where no note starts in it.
    std::int64_t measure_entry_ms(std::size_t index) const;
    // The notes whose key is down at `position` (start inclusive, release exclusive).
    std::vector<NoteEvent> active_notes(double position) const;
    // The onsets, notes and measures of one section, for an excerpt of the score
    // of the printed measures start_measure to end_measure. A measure's pass
    // counts its performances in the whole lesson among those measures, as
    // an engraving of the excerpt plays its repeats.
    TimelineExcerpt excerpt(double start_time, double end_time, int start_measure, int end_measure) const;
};

}  // namespace cantaro::practice
