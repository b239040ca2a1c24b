/*
 * Answers what the transport is doing and applies the practice speed and hand choices. With a
 * coordinator its state and profile are the source; without one the bridge's own fields stand in.
 * Duration and position are measured over the whole lesson outside practice mode, and from the
 * start of the selected section within it. The two setters run inside guarded, store the choice
 * first, then set the status and emit the signals.
 */
#include "qt/bridge/practice_state_bridge.hpp"

#include <algorithm>

#include "app/coordinator.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/numeric.hpp"

namespace cantaro::qt {

namespace {

// The hand names setPracticeHandEnabled accepts; the comparison is exact, so "Left" is refused.
const QString LEFT_HAND = QStringLiteral("left");
const QString RIGHT_HAND = QStringLiteral("right");

}  // namespace

double PracticeStateBridge::practiceSpeed() const {
    return _coordinator != nullptr ? _coordinator->state().practice_speed() : _practice_speed;
}

bool PracticeStateBridge::practicePaused() const {
    if (_coordinator != nullptr) {
        return _coordinator->state().practice_paused();
    }
    // Without a coordinator, a stopped clock means paused only while a round is active.
    return _practice_active && _practice_clock && !_practice_clock->is_running();
}

// Without a coordinator the round stays 1, so the live figures see no round change after their
// first reset.
int PracticeStateBridge::practiceRound() const {
    return _coordinator != nullptr ? _coordinator->state().practice_round() : 1;
}

int PracticeStateBridge::practiceCountdown() const {
    return _coordinator != nullptr ? _coordinator->state().practice_round_countdown() : 0;
}

int PracticeStateBridge::practiceCountIn() const {
    return _coordinator != nullptr ? _coordinator->state().practice_count_in_count() : 0;
}

bool PracticeStateBridge::practiceAnalyzing() const {
    // The wait for speech counts as analysing even without a coordinator.
    return _waiting_for_speech_start || (_coordinator != nullptr && _coordinator->state().practice_analyzing());
}

bool PracticeStateBridge::transportActive() const {
    if (practiceActive()) {
        return true;
    }
    return _coordinator != nullptr ? _coordinator->state().playback_active() : _preview_active;
}

// Asks in the same order as transportActive, so both describe the same transport: a practice round
// comes before playback or preview.
bool PracticeStateBridge::transportPaused() const {
    if (practiceActive()) {
        return practicePaused();
    }
    return _coordinator != nullptr ? _coordinator->state().playback_paused() : _preview_paused;
}

double PracticeStateBridge::practiceDuration() const {
    if (!_lesson) {
        return 0.0;
    }
    if (!practiceMode()) {
        return _timeline->duration;
    }
    const auto section = _selected_section();
    // No section, or one that ends before it starts, lasts 0 seconds.
    return section ? std::max(0.0, section->end_time - section->start_time) : 0.0;
}

double PracticeStateBridge::practicePosition() const {
    if (!_lesson || !_practice_clock) {
        return 0.0;
    }
    if (!practiceMode()) {
        return std::max(0.0, std::min(practiceDuration(), _practice_clock->position()));
    }
    const auto section = _selected_section();
    if (!section) {
        return 0.0;
    }
    const double length = section->end_time - section->start_time;
    // The clock runs in lesson time, so the section's start is taken off. For a section from 12 to
    // 20 seconds, clock 15 gives 3, clock 11 gives 0 and clock 20.5 gives 8.
    return std::max(0.0, std::min(length, _practice_clock->position() - section->start_time));
}

bool PracticeStateBridge::_practice_hand_enabled(const QString& hand) const {
    if (_coordinator != nullptr) {
        return _coordinator->profile()->practice_enabled(hand.toStdString());
    }
    // Any name other than "left" reads the right hand's flag, so callers check the name first.
    return hand == LEFT_HAND ? _left_practice_enabled : _right_practice_enabled;
}

void PracticeStateBridge::setPracticeSpeed(double speed) {
    guarded("Could not set the practice speed", [&] {
        // Written so that a speed that is not a number becomes the highest.
        const double below_highest = speed < MAXIMUM_PRACTICE_SPEED ? speed : MAXIMUM_PRACTICE_SPEED;
        const double limited = below_highest > MINIMUM_PRACTICE_SPEED ? below_highest : MINIMUM_PRACTICE_SPEED;
        // Compared after limiting, so asking for more than the highest speed while already at it
        // changes nothing and emits nothing.
        if (limited == practiceSpeed()) {
            return;
        }
        if (_coordinator != nullptr) {
            _coordinator->set_practice_speed(limited);
        } else {
            _practice_speed = limited;
            // With no active round the speed is only stored; the clock is left as it is.
            if (practiceActive() && _practice_clock) {
                _practice_clock->set_speed(limited);
            }
        }
        // Shows the limited speed, not the requested one: 0.75 reads as 75%.
        _status = QStringLiteral("Practice speed set to %1%").arg(round_half_even_int(limited * 100.0));
        emit practiceSpeedChanged();
        emit statusChanged();
    });
}

void PracticeStateBridge::set_local_hand_enabled(const QString& hand, bool enabled) {
    const auto& other = hand == LEFT_HAND ? RIGHT_HAND : LEFT_HAND;
    // Checked before anything is written, so a refusal leaves both flags as they were. With the
    // right hand already off, switching the left off throws, and setPracticeHandEnabled turns that
    // into a status text. Enabling a hand is never refused.
    if (!enabled && !_practice_hand_enabled(other)) {
        throw ValidationError("At least one practice hand must remain enabled.");
    }
    (hand == LEFT_HAND ? _left_practice_enabled : _right_practice_enabled) = enabled;
    const auto shown = hand == LEFT_HAND ? QStringLiteral("Left") : QStringLiteral("Right");
    _status = shown + QStringLiteral(" hand ") +
              (enabled ? QStringLiteral("included in") : QStringLiteral("excluded from")) +
              QStringLiteral(" practice");
}

void PracticeStateBridge::setPracticeHandEnabled(const QString& hand, bool enabled) {
    guarded("Could not change the practice hand", [&] {
        if (hand != LEFT_HAND && hand != RIGHT_HAND) {
            _status = QStringLiteral("Unknown practice hand");
        } else if (practiceActive()) {
            _status = QStringLiteral("Finish the current round before changing hands");
        } else {
            try {
                if (_coordinator != nullptr) {
                    _coordinator->set_practice_hand_enabled(hand.toStdString(), enabled);
                    _status = QString::fromStdString(_coordinator->state().status_message());
                } else {
                    set_local_hand_enabled(hand, enabled);
                }
                emit practiceHandsChanged();
            } catch (const PersistenceError& failure) {
                _status = unsaved_setting_text(failure);  // the hands practise as chosen all the same
                emit practiceHandsChanged();
            } catch (...) {
                log_exception("Could not update {} practice hand", hand.toStdString());
                _status = QStringLiteral("Could not update practice hand: ") +
                          failure_text(std::current_exception());
            }
        }
        // Reached from each branch, refusals included, since all of them leave a new status text.
        emit statusChanged();
    });
}

}  // namespace cantaro::qt
