/*
 * Drives the practice loop from the first count-in through repeated rounds of one section.
 * start_practice records the section in state_, opens a practice session and begins a count-in,
 * whose closing callback, start_after_count_in, sets the lesson playing. complete_practice_round
 * assesses the round and sets a deadline; tick_practice_loop must then be called repeatedly, and
 * once the deadline passes it starts the next round without a count-in. The flags and counters in
 * state_ tell which phase is running, so they are changed before a callback may depend on them.
 * Helpers that create no Operation of their own run under their caller's.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/coordinator.hpp"
#include "foundation/app_logging.hpp"

namespace cantaro::app {

// Wraps `body` for calls that arrive later from the synth side. The gate's lock is held while
// `body` runs, so code closing the gate under that lock waits for a running callback, and later
// ones return before touching the coordinator. Exceptions are logged and end here instead of
// reaching the caller.
template <typename Body>
auto ApplicationCoordinator::metronome_callback(Body body) const {
    return [gate = callback_gate_, body = std::move(body)](auto... arguments) {
        const std::lock_guard guard(gate->lock);
        if (!gate->open) {
            return;
        }
        try {
            body(arguments...);
        } catch (...) {
            log_exception("Practice count-in callback failed");
        }
    };
}

// Passing `section` practises that passage and skips the index check; otherwise the index must
// name a section of the current lesson. Both refusals come before anything is stopped or reset, so
// a failed start leaves running playback and kept rounds alone.
bool ApplicationCoordinator::start_practice(int section_index, std::optional<LessonSection> section) {
    const Operation operation(*this);
    const auto lesson = state_->current_lesson();
    if (!lesson) {
        set_status("Choose a lesson first");
        return false;
    }
    if (!section && !(0 <= section_index && static_cast<std::size_t>(section_index) < lesson->sections.size())) {
        set_status("Choose a valid practice section");
        return false;
    }
    const LessonSection practised = section ? *section : lesson->sections[static_cast<std::size_t>(section_index)];
    stop_playback();
    _reset_practice_rounds();
    // An explicit section equal to one of the lesson's own needs no override. Any other is stored
    // as the override, which _practice_section prefers over the index. This update has to precede
    // the session start and the count-in, as both read the override back from state_.
    const bool listed = std::find(lesson->sections.begin(), lesson->sections.end(), practised) != lesson->sections.end();
    state_->update([&](ApplicationState::Values& values) {
        values.practice_section_index = section_index;
        values.practice_section_override = listed ? std::nullopt : std::optional(practised);
        values.practice_paused = false;
    });
    synth_control_.set_lesson_playback_speed(state_->practice_speed());
    _start_practice_session(lesson, section_index, practised);
    // Must be set before the count-in begins: count_in_current rejects beats while practice is
    // inactive.
    state_->set_practice_active(true);
    // Counting in leads to the start of the measure, not of the section: a section starting at 5.0
    // inside a measure from 4.0 to 6.0 is played from 4.0.
    _begin_practice_count_in(_measure_start_at(practised.start_time));
    publish(EventType::PRACTICE_STARTED, {{"lesson", lesson}});
    return true;
}

std::vector<PracticeRound> ApplicationCoordinator::practice_rounds() const {
    const Operation operation(*this);
    return {practice_rounds_.begin(), practice_rounds_.end()};
}

// Finds the section being practised: the override if there is one, else the indexed section of the
// current lesson. Throws StateError without a lesson; at() throws for an index outside the list,
// including a negative one, which the cast turns into a huge value.
LessonSection ApplicationCoordinator::_practice_section() const {
    if (auto section = state_->practice_section_override()) {
        return *section;
    }
    const auto lesson = state_->current_lesson();
    if (!lesson) {
        throw StateError("Choose a lesson first");
    }
    return lesson->sections.at(static_cast<std::size_t>(state_->practice_section_index()));
}

void ApplicationCoordinator::_start_practice_session(std::shared_ptr<const MidiLesson> lesson, int section_index,
                                                     const LessonSection& section) {
    // The section is handed over only when it is an override; otherwise the session gets the index
    // alone.
    const auto override = state_->practice_section_override();
    synth_control_.start_practice_session(std::move(lesson), section_index, profile_, state_->practice_speed(),
                                          override ? std::optional(section) : std::nullopt);
}

// Forgets all kept rounds and both forms of the countdown, running and frozen, so no old deadline
// can trigger a round in the new practice. Numbering starts again at 1.
void ApplicationCoordinator::_reset_practice_rounds() {
    practice_rounds_.clear();
    round_countdown_deadline_.reset();
    frozen_countdown_.reset();
    state_->update([](ApplicationState::Values& values) {
        values.practice_round = 1;
        values.practice_round_countdown = 0;
        values.practice_count_in_count = 0;
        values.practice_analyzing = false;
    });
}

// Unlike _reset_practice_rounds, this keeps the finished rounds and the round number.
void ApplicationCoordinator::clear_round_countdown() {
    round_countdown_deadline_.reset();
    frozen_countdown_.reset();
    state_->set_practice_round_countdown(0);
}

double ApplicationCoordinator::_measure_start_at(double position) const {
    return measure_start_at(state_->current_lesson().get(), position);
}

// Parks the clock at `position` and starts a count-in that leads into playback from there. It
// needs a current lesson, whose time signature gives the first number shown: 4/4 starts with
// "Count in 4". Recording stays suspended until start_after_count_in resumes it. Resuming from a
// pause also comes through here, which is why the paused flag is cleared.
void ApplicationCoordinator::_begin_practice_count_in(double position) {
    const auto lesson = state_->current_lesson();
    const LessonSection section = _practice_section();
    synth_control_.stop_lesson_playback();
    synth_control_.stop_metronome();
    clock_->stop();
    clock_->seek(position);
    synth_control_.suspend_practice_recording();
    // Set before the synth starts counting, so that even an immediate callback passes
    // count_in_current.
    state_->update([](ApplicationState::Values& values) {
        values.practice_paused = false;
        values.practice_counting_in = true;
    });
    _set_practice_count_in_count(lesson->time_signature.first);
    // Callbacks of an earlier count-in that are still on their way find a newer generation.
    const std::uint64_t generation = ++count_in_generation_;
    synth_control_.start_practice_count_in(
        lesson.get(), position,
        metronome_callback([this, generation, lesson, section, position] {
            start_after_count_in(generation, lesson, section, position);
        }),
        metronome_callback([this, generation](int remaining) { count_in_beat(generation, remaining); }));
}

// Negative counts show as 0. An unchanged count publishes nothing, so callers may reset to 0
// freely. Reaching 0 publishes the event but leaves the status line for the caller to write.
void ApplicationCoordinator::_set_practice_count_in_count(int count) {
    const int shown = std::max(0, count);
    if (state_->practice_count_in_count() == shown) {
        return;
    }
    state_->set_practice_count_in_count(shown);
    publish(EventType::PRACTICE_COUNTDOWN_CHANGED, {{"count", std::int64_t{shown}}});
    if (shown != 0) {
        set_status(fmt::format("Count in {}", shown));
    }
}

// The generation rules out callbacks of an earlier count-in. The flags rule out those of the
// latest one after a pause or a cancel, which clear practice_counting_in without raising the
// generation.
bool ApplicationCoordinator::count_in_current(std::uint64_t generation) const {
    return generation == count_in_generation_ && state_->practice_active() && state_->practice_counting_in();
}

void ApplicationCoordinator::count_in_beat(std::uint64_t generation, int remaining) {
    const Operation operation(*this);
    if (count_in_current(generation)) {
        _set_practice_count_in_count(remaining);
    }
}

// Turns a finished count-in into a playing round. The lesson, section and position are those
// captured when the count-in began, not read again from state_.
void ApplicationCoordinator::start_after_count_in(std::uint64_t generation,
                                                  const std::shared_ptr<const MidiLesson>& lesson,
                                                  const LessonSection& section, double position) {
    const Operation operation(*this);
    if (!count_in_current(generation)) {
        return;
    }
    synth_control_.resume_practice_recording();
    // The clock is started from the callback given to the playback call, not directly here, which
    // ties its start to that of the music.
    synth_control_.start_lesson_playback(lesson, section, position,
                                         [this, position] { clock_->start(state_->practice_speed(), position); });
    state_->set_practice_counting_in(false);
    _set_practice_count_in_count(0);
    state_->set_practice_paused(false);
    set_status("Practice playing");
}

// Ends the playing round, assesses it and begins the countdown to the next. Throws when practice
// is inactive. Returns null if a countdown is already running, so a repeated call cannot finish
// the same round twice, and also if keep_round rejects the assessment; in that second case the
// countdown still runs.
PracticeRound ApplicationCoordinator::complete_practice_round(std::optional<double> now) {
    const Operation operation(*this);
    if (!state_->practice_active()) {
        throw StateError("No practice session is active.");
    }
    if (state_->practice_round_countdown() != 0) {
        return nullptr;
    }
    const LessonSection section = _practice_section();
    synth_control_.stop_lesson_playback();
    synth_control_.stop_metronome();
    clock_->stop();
    PracticeRound round = keep_round(synth_control_.finish_practice_round());
    // The round number is not raised here but in start_next_round, so the countdown status still
    // names the round just finished.
    round_countdown_deadline_ = now_or_monotonic(now) + ROUND_COUNTDOWN_SECONDS;
    state_->update([](ApplicationState::Values& values) {
        values.practice_round_countdown = ROUND_COUNTDOWN_SECONDS;
        values.practice_paused = false;
        values.practice_counting_in = false;
    });
    _set_practice_count_in_count(0);
    set_countdown_status(ROUND_COUNTDOWN_SECONDS);
    // The cursor rests at the section end while the countdown runs.
    clock_->seek(section.end_time);
    return round;
}

PracticeRound ApplicationCoordinator::keep_round(PracticeAssessment assessment) {
    // Assessed over no expected note, a round would score a perfect 100 for nothing.
    if (assessment.expected_notes == 0) {
        return nullptr;
    }
    // Shared and const: the list and the callers hold the same assessment, and a round handed out
    // stays valid after it drops off the list.
    auto round = std::make_shared<const PracticeAssessment>(std::move(assessment));
    practice_rounds_.push_back(round);
    // One round is added per call, so removing the oldest one is enough to keep the limit.
    if (practice_rounds_.size() > KEPT_ROUNDS) {
        practice_rounds_.pop_front();
    }
    return round;
}

// Real time spent inside the section, as slower practice takes longer: a section from 10 to 20
// stopped at 15 at speed 0.5 gives 5 / 0.5 = 10 seconds. Positions past the end count as the end;
// those before the start, possible because playback begins at the measure start, give 0.
double ApplicationCoordinator::played_seconds(const LessonSection& section, double position) const {
    const double played = std::min(position, section.end_time) - section.start_time;
    return played > 0.0 ? played / state_->practice_speed() : 0.0;
}

void ApplicationCoordinator::set_countdown_status(int seconds_left) {
    set_status(fmt::format("Round {} complete · next round in {}", state_->practice_round(), seconds_left));
}

// Returns whether the countdown shown has changed or the next round has started. It does nothing
// without a deadline, which is also the case during a pause, since pause_practice moves the
// remaining time to frozen_countdown_.
bool ApplicationCoordinator::tick_practice_loop(std::optional<double> now) {
    const Operation operation(*this);
    if (!round_countdown_deadline_ || !state_->practice_active()) {
        return false;
    }
    // At most the full countdown, so a `now` from before the round's end
    // cannot overflow the count; NaN counts as past the deadline.
    const double left = std::min(*round_countdown_deadline_ - now_or_monotonic(now),
                                 static_cast<double>(ROUND_COUNTDOWN_SECONDS));
    // Rounded up, so 1.3 seconds left shows 2, and 0 appears only when the time is over.
    const int remaining = left > 0.0 ? static_cast<int>(std::ceil(left)) : 0;
    const bool changed = remaining != state_->practice_round_countdown();
    // Stored even at 0, because complete_practice_round refuses to finish a round while this is
    // non-zero.
    state_->set_practice_round_countdown(remaining);
    if (remaining > 0) {
        if (changed) {
            set_countdown_status(remaining);
        }
        return changed;
    }
    start_next_round();
    return true;
}

// Opens a fresh session on the same section and plays it from its measure start. The deadline is
// cleared first, or the next tick would start yet another round.
void ApplicationCoordinator::start_next_round() {
    round_countdown_deadline_.reset();
    const int round = state_->update([](ApplicationState::Values& values) { return ++values.practice_round; });
    const auto lesson = state_->current_lesson();
    const LessonSection section = _practice_section();
    const double position = _measure_start_at(section.start_time);
    _start_practice_session(lesson, state_->practice_section_index(), section);
    clock_->stop();
    clock_->seek(position);
    synth_control_.synchronize_metronome(position);
    // Clock and metronome both start inside the playback callback, at the same position.
    start_lesson_playback(section, position, [this, position] {
        clock_->start(state_->practice_speed(), position);
        synth_control_.start_metronome(position, true);
    });
    set_status(fmt::format("Practice round {}", round));
}

}  // namespace cantaro::app
