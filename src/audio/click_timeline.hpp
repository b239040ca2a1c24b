#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <vector>

namespace cantaro::audio {

// One click of the measure click timeline: lesson seconds (written tempo, no
// practice speed) and whether it is the first click laid out in its measure.
struct TimelineEntry {
    double position = 0.0;
    bool accent = false;

    bool operator==(const TimelineEntry&) const = default;
    TimelineEntry with_position(double value) const { return {value, accent}; }
    TimelineEntry with_accent(bool value) const { return {position, value}; }
};

// Start and end of one measure in lesson seconds.
struct MeasureSpan {
    double start = 0.0;
    double end = 0.0;

    bool operator==(const MeasureSpan&) const = default;
    MeasureSpan with_start(double value) const { return {value, end}; }
    MeasureSpan with_end(double value) const { return {start, value}; }
};

using ClickTimeline = std::vector<TimelineEntry>;
// Keyed by measure number; std::map keeps the ascending order the layout relies on.
using MeasureSpans = std::map<int, MeasureSpan>;
using FirstNoteOnsets = std::map<int, double>;
using MeasureBeats = std::map<int, std::vector<double>>;

// Lesson seconds of one beat of `beat_unit` at `bpm` quarter notes per minute
// (the written tempo; the practice speed is applied only to waits).
double written_beat_duration(double bpm, int beat_unit);

// The beat grid the timeline falls back on inside a measure without exact beats.
struct ClickGrid {
    double beat_duration = 0.0;  // written lesson seconds per beat unit
    int beats_per_measure = 0;

    bool operator==(const ClickGrid&) const = default;
};

// Every click of the lesson, measure by measure in ascending measure number;
// a measure's clicks start at its first attack (clamped into the span). Throws
// ValidationError for a value that is not a finite number.
ClickTimeline build_click_timeline(const MeasureSpans& measure_spans, const FirstNoteOnsets& first_note_onsets,
                                   const MeasureBeats& measure_beats, const ClickGrid& grid);

}  // namespace cantaro::audio

template <>
struct std::hash<cantaro::audio::TimelineEntry> {
    std::size_t operator()(const cantaro::audio::TimelineEntry& entry) const noexcept;
};

template <>
struct std::hash<cantaro::audio::MeasureSpan> {
    std::size_t operator()(const cantaro::audio::MeasureSpan& span) const noexcept;
};
