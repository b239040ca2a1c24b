#include "audio/synthesizer_control.hpp"

#include <algorithm>

namespace cantaro::audio {
namespace {

MeasureSpans measure_spans_of(const MidiLesson& lesson) {
    MeasureSpans spans;
    for (const auto& [measure, span] : lesson.measure_spans) {
        spans.emplace(measure, MeasureSpan{span.first, span.second});
    }
    return spans;
}

}  // namespace

// A note up to the tolerance before a measure's start counts for it; one
// within the tolerance of its end counts for the next measure.
FirstNoteOnsets SynthesizerControl::_first_note_onsets(const MidiLesson& lesson) {
    const MeasureSpans spans = measure_spans_of(lesson);
    std::vector<double> onsets;
    onsets.reserve(lesson.notes.size());
    for (const NoteEvent& note : lesson.notes) {
        onsets.push_back(note.started_at);
    }
    std::sort(onsets.begin(), onsets.end());
    FirstNoteOnsets first;
    for (const auto& [measure, span] : spans) {
        const auto onset = std::lower_bound(onsets.begin(), onsets.end(),
                                            span.start - SynthesizerControl::ONSET_WINDOW_TOLERANCE);
        if (onset != onsets.end() && *onset < span.end - SynthesizerControl::ONSET_WINDOW_TOLERANCE) {
            first.emplace(measure, *onset);
        }
    }
    return first;
}

void SynthesizerControl::set_metronome_enabled(bool enabled) {
    metronome_enabled_.store(enabled);
    if (!enabled && !metronome_forced_.load()) {
        metronome_->stop_recording();
    }
}

void SynthesizerControl::start_metronome(std::optional<double> position, bool force) {
    if (!metronome_enabled_.load() && !force) {
        return;
    }
    metronome_forced_.store(force);
    metronome_->start_recording(position ? *position : practice_clock_->position());
}

void SynthesizerControl::stop_metronome() {
    metronome_forced_.store(false);
    metronome_->stop_recording();
}

void SynthesizerControl::disarm_metronome() {
    stop_metronome();
    metronome_enabled_.store(false);
}

void SynthesizerControl::start_practice_count_in(const MidiLesson* lesson, double position,
                                                 Metronome::CountInCallback on_complete,
                                                 Metronome::CountInBeatCallback on_beat) {
    const int beats = lesson != nullptr ? lesson->time_signature.first : DEFAULT_COUNT_IN_BEATS;
    metronome_forced_.store(true);
    metronome_->start_count_in(beats, position, std::move(on_complete), std::move(on_beat));
}

void SynthesizerControl::synchronize_metronome(std::optional<double> position) {
    metronome_->synchronize(position ? *position : practice_clock_->position());
}

void SynthesizerControl::configure_metronome(const MidiLesson& lesson) {
    const FirstNoteOnsets onsets = _first_note_onsets(lesson);
    // Setting the tempo clears the timeline, so it comes first.
    metronome_->set_tempo(lesson.tempo_bpm, {lesson.time_signature.first, lesson.time_signature.second});
    metronome_->set_measure_timeline(measure_spans_of(lesson), onsets, lesson.measure_beats);
    metronome_->set_speed(lesson_playback_speed_.load());
    synchronize_metronome();
}

}  // namespace cantaro::audio
