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
    end_standalone_clicks();
    metronome_forced_.store(force);
    metronome_->start_recording(position ? *position : practice_clock_->position());
}

void SynthesizerControl::stop_metronome() {
    metronome_forced_.store(false);
    metronome_->stop_recording();
    end_standalone_clicks();
}

void SynthesizerControl::disarm_metronome() {
    stop_metronome();
    metronome_enabled_.store(false);
}

void SynthesizerControl::start_practice_count_in(const MidiLesson* lesson, double position,
                                                 Metronome::CountInCallback on_complete,
                                                 Metronome::CountInBeatCallback on_beat) {
    const int beats = lesson != nullptr ? lesson->time_signature.first : DEFAULT_COUNT_IN_BEATS;
    end_standalone_clicks();
    metronome_forced_.store(true);
    metronome_->start_count_in(beats, position, std::move(on_complete), std::move(on_beat));
}

// The standalone grid keeps its own time: lesson positions do not move it.
void SynthesizerControl::synchronize_metronome(std::optional<double> position) {
    if (standalone_clicks()) {
        return;
    }
    metronome_->synchronize(position ? *position : practice_clock_->position());
}

void SynthesizerControl::configure_metronome(const MidiLesson& lesson) {
    LessonClicks clicks{.tempo_bpm = lesson.tempo_bpm,
                        .metre = {lesson.time_signature.first, lesson.time_signature.second},
                        .measure_spans = measure_spans_of(lesson),
                        .first_note_onsets = _first_note_onsets(lesson),
                        .measure_beats = lesson.measure_beats};
    {
        const std::lock_guard guard(metronome_setup_lock_);
        apply_lesson_clicks(clicks);
        lesson_clicks_ = std::move(clicks);
        standalone_clicks_.store(false);
    }
    synchronize_metronome();
}

// A rejected tempo or metre leaves the earlier setup in place.
void SynthesizerControl::apply_lesson_clicks(const LessonClicks& clicks) {
    // Setting the tempo clears the timeline, so it comes first.
    metronome_->set_tempo(clicks.tempo_bpm, clicks.metre);
    metronome_->set_measure_timeline(clicks.measure_spans, clicks.first_note_onsets, clicks.measure_beats);
    metronome_->set_speed(lesson_playback_speed_.load());
}

void SynthesizerControl::start_standalone_clicks(double bpm) {
    // Re-aiming running clicks would sound a stray click at once: they stop first.
    metronome_->stop_recording();
    {
        const std::lock_guard guard(metronome_setup_lock_);
        metronome_->set_tempo(bpm, STANDALONE_METRE);
        metronome_->set_measure_timeline({});
        metronome_->set_speed(STANDALONE_SPEED);
        standalone_clicks_.store(true);
    }
    metronome_forced_.store(false);
    metronome_->start_recording(STANDALONE_START);
}

bool SynthesizerControl::standalone_clicks() const {
    return standalone_clicks_.load();
}

// Before it is aimed again the metronome is stopped or about to start anew,
// so giving it back the lesson's setup sounds no stray click.
void SynthesizerControl::end_standalone_clicks() {
    const std::lock_guard guard(metronome_setup_lock_);
    if (!standalone_clicks_.load()) {
        return;
    }
    standalone_clicks_.store(false);
    apply_lesson_clicks(lesson_clicks_.value_or(LessonClicks{.tempo_bpm = bpm_}));
}

}  // namespace cantaro::audio
