/*
 * Pauses, resumes, seeks, restarts and ends a running practice. Each operation reads the phase
 * from state_ first, since a count-in, a playing round and a countdown between rounds have to be
 * stopped in different ways. Pausing parks the clock, and resuming counts in again from there or
 * continues a frozen countdown. Ending and cancelling both finish in stop_practice_transport,
 * which resets the transport but leaves the kept rounds in place.
 */
#include <fmt/format.h>

#include <algorithm>

#include "app/coordinator.hpp"
#include "app/status_text.hpp"
#include "foundation/numeric.hpp"

namespace cantaro::app {
namespace {

constexpr const char* NO_PRACTICE = "No practice session is active.";

// Whether the learner played a note that the round's assessment counts: one
// matched or one extra.
bool learner_played(const PracticeAssessment& assessment) {
    return assessment.matched_notes > 0 || !assessment.extra_notes.empty();
}

// Whether a round on `section` that stopped at `position` was complete.
bool reaches_end(const LessonSection& section, double position) {
    return position >= section.end_time - ApplicationCoordinator::SECTION_END_TOLERANCE;
}

}  // namespace

// Returns false, with nothing changed, when practice is inactive or already paused.
bool ApplicationCoordinator::pause_practice() {
    const Operation operation(*this);
    if (!state_->practice_active() || state_->practice_paused()) {
        return false;
    }
    // A count-in has no interrupted measure to trim. Clearing the flag makes count_in_current
    // reject callbacks still on their way, so playback cannot start during the pause.
    if (state_->practice_counting_in()) {
        synth_control_.stop_metronome();
        synth_control_.suspend_practice_recording();
        state_->set_practice_counting_in(false);
        _set_practice_count_in_count(0);
    } else {
        // Also reached during a countdown; the clock then rests at the section end, so the round
        // counts as complete and nothing is discarded.
        stop_and_trim_round();
    }
    // A countdown between rounds waits for the resume instead of starting the
    // next round while paused.
    if (round_countdown_deadline_) {
        // Stores the time left, not a point in time: with 1.4 seconds to go, the countdown has 1.4
        // seconds left after a pause of any length. The number shown stays in state_ for the
        // resume.
        frozen_countdown_ = *round_countdown_deadline_ - monotonic_clock_();
        round_countdown_deadline_.reset();
    }
    state_->set_practice_paused(true);
    set_status("Practice paused");
    return true;
}

// Stops a playing round; unless it was complete, the interrupted measure is
// dropped and the clock parked at its start, so the round resumes cleanly.
void ApplicationCoordinator::stop_and_trim_round() {
    const double position = clock_->position();
    const LessonSection section = _practice_section();
    const double measure_start = _measure_start_at(position);
    const bool completed = reaches_end(section, position);
    synth_control_.stop_lesson_playback();
    synth_control_.stop_metronome();
    clock_->stop();
    synth_control_.suspend_practice_recording();
    // Stopped at 9.3 in a measure that starts at 8.0, the recording from 8.0 on is dropped and the
    // clock returns to 8.0. Otherwise that measure would be recorded twice after the resume. At
    // the measure start itself there is nothing to drop.
    if (!completed && position > measure_start + MEASURE_START_TOLERANCE) {
        synth_control_.discard_practice_from(measure_start);
        clock_->seek(measure_start);
    }
}

// Continues a frozen countdown if there is one, as no round is then waiting to play. Otherwise it
// counts in from the measure holding the clock's position, and _begin_practice_count_in clears the
// paused flag.
bool ApplicationCoordinator::resume_practice() {
    const Operation operation(*this);
    if (!state_->practice_active() || !state_->practice_paused()) {
        return false;
    }
    if (frozen_countdown_) {
        round_countdown_deadline_ = monotonic_clock_() + *frozen_countdown_;
        frozen_countdown_.reset();
        state_->set_practice_paused(false);
        set_countdown_status(state_->practice_round_countdown());
        return true;
    }
    _begin_practice_count_in(_measure_start_at(clock_->position()));
    return true;
}

// Moves to `position` within the section and carries on in the same phase: a count-in starts
// again, a playing round plays on from the new place, and a paused one stays paused. Returns the
// position actually used.
double ApplicationCoordinator::seek_practice(double position) {
    const Operation operation(*this);
    if (!state_->practice_active()) {
        throw StateError(NO_PRACTICE);
    }
    const LessonSection section = _practice_section();
    // In a section from 10 to 20, 25 becomes 20 and 3 becomes 10. NaN ends up at the section
    // start, because every comparison with it is false.
    double target = std::max(section.start_time, std::min(position, section.end_time));
    // Both flags are read now because the code below clears the count-in flag and still needs to
    // know the earlier phase.
    const bool was_counting_in = state_->practice_counting_in();
    const bool was_paused = state_->practice_paused();
    synth_control_.stop_lesson_playback();
    synth_control_.stop_metronome();
    if (was_counting_in) {
        state_->set_practice_counting_in(false);
        _set_practice_count_in_count(0);
        // A count-in leads to a measure start, which may lie before the section start.
        target = _measure_start_at(target);
    }
    if (!was_counting_in && !was_paused) {
        clock_->stop();
    }
    clock_->seek(target);
    synth_control_.synchronize_metronome(target);
    if (was_counting_in) {
        _begin_practice_count_in(target);
    } else if (!was_paused) {
        start_lesson_playback(section, target, [this, target] {
            clock_->resume();
            synth_control_.start_metronome(target, true);
        });
    }
    // Comes last so that it replaces the "Count in" line of a restarted count-in. A target before
    // the section start gives a negative difference, which position_status shows as 0:00.
    set_status(position_status(target - section.start_time));
    return target;
}

// Begins the current round again with a new session and count-in. Finished rounds and the round
// number are kept, and a waiting countdown is dropped. Returns false without an active practice or
// a lesson.
bool ApplicationCoordinator::restart_practice(int section_index) {
    const Operation operation(*this);
    const auto lesson = state_->current_lesson();
    if (!state_->practice_active() || !lesson) {
        return false;
    }
    synth_control_.stop_lesson_playback();
    synth_control_.stop_metronome();
    clear_round_countdown();
    const LessonSection section = _practice_section();
    state_->set_practice_section_index(section_index);
    _start_practice_session(lesson, section_index, section);
    _begin_practice_count_in(_measure_start_at(section.start_time));
    const double speed = state_->practice_speed();
    publish(EventType::PRACTICE_RESTARTED, {{"speed", speed}});
    // Set after the count-in has begun, whose own status line it replaces.
    set_status(fmt::format("Restarted practice at {}% speed", round_half_even_int(speed * 100.0)));
    return true;
}

// Ends practice and returns the kept rounds together with the round it interrupted, if that one
// counts. Throws when practice is inactive.
PracticeRecording ApplicationCoordinator::end_practice_recording() {
    const Operation operation(*this);
    if (!state_->practice_active()) {
        throw StateError(NO_PRACTICE);
    }
    const LessonSection section = _practice_section();
    PracticeRound stopped;
    double stopped_seconds = 0.0;
    // Notes were due and the learner played none of them.
    bool unplayed = false;
    // While a countdown runs, complete_practice_round has already assessed the last round, so
    // there is nothing left to finish.
    if (state_->practice_round_countdown() == 0) {
        const double stopped_at = clock_->position();
        if (state_->practice_counting_in()) {
            // During a count-in the round has not begun, so its session is cancelled without an
            // assessment. A round broken off is kept if the learner played something; one that
            // reached the end is kept even if silent, provided notes were expected. `assessment`
            // stays in scope in the final else.
            synth_control_.cancel_practice_session();
        } else if (PracticeAssessment assessment = synth_control_.finish_practice_round();
                   learner_played(assessment) || reaches_end(section, stopped_at)) {
            stopped = keep_round(std::move(assessment));
            stopped_seconds = stopped ? played_seconds(section, stopped_at) : 0.0;
        } else {
            unplayed = assessment.expected_notes > 0;
        }
    }
    stop_practice_transport();
    PracticeRecording recording{nullptr, {practice_rounds_.begin(), practice_rounds_.end()}, std::move(stopped),
                                stopped_seconds};
    // Earlier rounds are enough for a recording, even if the last one was dropped; the two
    // "nothing recorded" texts appear only when there are none at all.
    if (recording.rounds.empty()) {
        set_status(unplayed ? "Practice stopped - no notes were played, nothing recorded"
                            : "Practice stopped before the first note - nothing recorded");
    } else {
        recording.latest = recording.rounds.back();
        set_status("Practice stopped - choose whether to analyse it");
    }
    return recording;
}

// Drops the session without an assessment and without returning a recording. False means that no
// practice was active.
bool ApplicationCoordinator::cancel_practice() {
    const Operation operation(*this);
    if (!state_->practice_active()) {
        return false;
    }
    synth_control_.cancel_practice_session();
    stop_practice_transport();
    publish(EventType::PRACTICE_CANCELLED);
    set_status("Practice cancelled");
    return true;
}

// Stops lesson playback, clicks and clock and leaves the practice idle.
void ApplicationCoordinator::stop_practice_transport() {
    synth_control_.stop_lesson_playback();
    synth_control_.stop_metronome();
    clock_->stop();
    clear_round_countdown();
    state_->update([](ApplicationState::Values& values) {
        values.practice_active = false;
        values.practice_paused = false;
        values.practice_counting_in = false;
        values.practice_analyzing = false;
    });
    // Publishes a change only if a count was still showing.
    _set_practice_count_in_count(0);
}

}  // namespace cantaro::app
