/*
 * Turns the transport buttons into calls on the coordinator or, when there is none, on the local
 * practice clock and the bridge's own preview and round flags. Each button first checks the
 * lesson, the practice mode and whether a round is active, then picks a branch, sets a status text
 * and emits the signals that make the view read again. In practice mode Play starts and stops
 * recorded rounds; a stopped round goes to the course progress and may leave a question for the
 * coach, while a full playthrough is scored only when it reached its end. Seeks are translated
 * from range-relative to lesson seconds before they reach the coordinator or clock.
 */
#include "qt/bridge/practice_transport_bridge.hpp"

#include <algorithm>
#include <cmath>

#include "app/coordinator.hpp"

namespace cantaro::qt {

// Practice mode.

void PracticeTransportBridge::togglePractice() {
    guarded("Could not switch practice mode", [&] {
        if (practiceAnalyzing()) {
            return;
        }
        if (!_lesson) {
            set_status(QStringLiteral("Choose a lesson first"));
            return;
        }
        // leave_practice_mode ends no recording itself, so a running round has to be stopped
        // before the mode may change.
        if (practiceActive()) {
            set_status(QStringLiteral("Press Stop before leaving practice mode"));
            return;
        }
        // Runs while _practice_mode is still false, so the update belongs to listening;
        // enter_practice_mode below stops the playback and may park the clock somewhere else.
        if (!_practice_mode) {
            _update_player_state(std::nullopt, true);
        }
        // The flag flips before either helper runs, so whatever they call already sees the new
        // mode.
        _practice_mode = !_practice_mode;
        if (_practice_mode) {
            enter_practice_mode();
        } else {
            leave_practice_mode();
        }
        _clear_sounding_pitches();
        emit practiceModeChanged();
        _refresh_active_pitches();
        emit practiceTransportChanged();
        // In practice mode the read-out counts from the practised range's start.
        emit cursorChanged();
        emit statusChanged();
    });
}

void PracticeTransportBridge::enter_practice_mode() {
    if (_coordinator != nullptr) {
        _coordinator->stop_playback();
    } else {
        if (_practice_clock) {
            _practice_clock->stop();
        }
        // Both flags are cleared along with the clock; otherwise toggle_preview would take the
        // stopped preview for a running or paused one.
        _preview_active = false;
        _preview_paused = false;
    }
    _restore_full_score();
    _select_full_playthrough();
    // Parking comes after the selection calls and needs a tapped range: one starting at 12.0
    // seconds puts the clock at 12.0, and without one the clock is not parked here.
    if (_custom_practice_section) {
        park_clock_at(_custom_practice_section->start_time);
    }
    _status = FULL_LESSON + QStringLiteral(" ready - press Play to begin");
}

void PracticeTransportBridge::leave_practice_mode() {
    _restore_full_score();
    // Practice moved the transport; listening goes on where it left the
    // lesson, so the resume point, taken from the transport, stays there.
    if (const auto position = _listening_position()) {
        park_clock_at(*position);
    }
    _clear_practice_selection();
    // The coaching question belongs to the range it was recorded on.
    _drop_pending_practice_feedback();
    _status = QStringLiteral("Practice mode off");
}

// Play and pause.

void PracticeTransportBridge::togglePracticePlayback() {
    guarded("Could not start or pause playback", [&] {
        if (!_lesson) {
            return;
        }
        // In practice mode the press ends here, whether or not an analysis swallows it.
        // _toggle_practice_round makes its own announcements, which is why the emits at the bottom
        // are skipped.
        if (practiceMode()) {
            if (!practiceAnalyzing()) {
                _toggle_practice_round();
            }
            return;
        }
        if (practiceCountdown() > 0 || practiceAnalyzing()) {
            return;
        }
        // Four cases remain: an active round with a coordinator pauses or resumes there, an active
        // round without one only stops or resumes the clock, and with no round the press goes to
        // listening or, without a coordinator, to the local preview.
        if (practiceActive() && _coordinator != nullptr) {
            toggle_round_pause();
        } else if (practiceActive()) {
            if (_practice_clock && _practice_clock->is_running()) {
                _practice_clock->stop();
            } else if (_practice_clock) {
                _practice_clock->resume();
            }
        } else if (_coordinator != nullptr) {
            toggle_listening();
        } else {
            toggle_preview();
        }
        _update_player_state(std::nullopt, true);
        emit practiceTransportChanged();
        emit statusChanged();
    });
}

void PracticeTransportBridge::toggle_round_pause() {
    if (!_coordinator->state().practice_paused()) {
        _coordinator->pause_practice();
        return;
    }
    const auto section = _selected_section();
    // Resuming at the end would leave nothing to play, so the round is first moved back to the
    // range's start. With an end at 20.0 and the tolerance of 0.01, a pause at 19.995 rewinds,
    // while one at 19.98 resumes where it is. The seek has to come before the resume.
    if (section && _practice_clock &&
        _practice_clock->position() >= section->end_time - SECTION_END_TOLERANCE_SECONDS) {
        _coordinator->seek_practice(section->start_time);
    }
    _coordinator->resume_practice();
}

void PracticeTransportBridge::toggle_listening() {
    const auto& state = _coordinator->state();
    // Whether playback is active is asked first: a paused playback still counts as active, and the
    // paused flag then decides between resuming and pausing.
    if (!state.playback_active()) {
        _coordinator->start_playback();
    } else if (state.playback_paused()) {
        _coordinator->resume_playback();
    } else {
        _coordinator->pause_playback();
    }
}

void PracticeTransportBridge::toggle_preview() {
    if (!_practice_clock) {
        return;
    }
    // _preview_active stays true through a pause, so it means "started", not "sounding"; only both
    // flags together tell a running preview from a paused one.
    if (_preview_active && !_preview_paused) {
        _practice_clock->stop();
        _preview_paused = true;
        return;
    }
    // From the lesson's end the preview starts again at the beginning.
    if (_practice_clock->position() >= practiceDuration()) {
        _practice_clock->seek(0.0);
    }
    _practice_clock->resume();
    _preview_active = true;
    _preview_paused = false;
}

// Seeking.

std::optional<double> PracticeTransportBridge::seek_target(double relative_position) const {
    // While listening, positions are lesson seconds and are limited to the whole lesson. The inner
    // max keeps the upper bound from dropping below 0.0, which std::clamp requires.
    if (!practiceMode() && !practiceActive()) {
        return std::clamp(relative_position, 0.0, std::max(0.0, practiceDuration()));
    }
    // In practice mode positions count from the practised range's start.
    const auto section = _selected_section();
    if (!section) {
        return std::nullopt;
    }
    // For a range from 8.0 to 12.0 the length is 4.0: a relative 1.5 gives 9.5, 6.0 is held at
    // 12.0 and -2.0 at 8.0. A range whose end lies before its start gets length 0.0 and yields its
    // start.
    const double length = std::max(0.0, section->end_time - section->start_time);
    return section->start_time + std::clamp(relative_position, 0.0, length);
}

void PracticeTransportBridge::seekPractice(double relative_position) {
    guarded("Could not move the playback position", [&] {
        // A NaN compares false with both bounds and would slip through the clamp in seek_target,
        // so positions that are not finite are refused here.
        if (!_lesson || practiceCountdown() > 0 || practiceAnalyzing() || !std::isfinite(relative_position)) {
            return;
        }
        const auto wanted = seek_target(relative_position);
        if (!wanted) {
            return;
        }
        double target = *wanted;
        // The coordinator's seeks return a position, and that one is shown instead of the one
        // asked for; with the clock alone the wanted target is shown as it is.
        if (practiceActive() && _coordinator != nullptr) {
            target = _coordinator->seek_practice(target);
        } else if (_coordinator != nullptr) {
            target = _coordinator->seek_playback(target);
        } else if (_practice_clock) {
            _practice_clock->seek(target);
        }
        _show_transport_at(target);
        emit practiceTransportChanged();
        emit cursorChanged();
    });
}

void PracticeTransportBridge::jumpPractice(double seconds) {
    // The sum may lie outside the range, since seek_target limits it: a jump of -5.0 from 3.0 asks
    // for -2.0 and lands on the beginning.
    seekPractice(practicePosition() + seconds);
}

void PracticeTransportBridge::goToBeginning() {
    guarded("Could not return to the beginning", [&] {
        if (!_lesson) {
            return;
        }
        if (practiceActive() && _coordinator != nullptr) {
            _coordinator->restart_practice(selectedSectionIndex());
            _status = QStringLiteral("Restarting practice section");
            // The restarted round's ticks move the cursor while it counts in.
            _clear_sounding_pitches();
            // Only the other branch goes through _show_transport_at, so this one sets the stored
            // position itself before cursorChanged is emitted.
            _transport_position = 0.0;
        } else {
            return_to_beginning();
        }
        emit practiceTransportChanged();
        emit cursorChanged();
        emit scoreNavigationReset();
        emit statusChanged();
    });
}

void PracticeTransportBridge::return_to_beginning() {
    // In practice mode the next round starts at the practised range's start.
    const auto section = practiceMode() ? _selected_section() : std::nullopt;
    const double beginning = section ? section->start_time : 0.0;
    if (_coordinator != nullptr) {
        _coordinator->seek_playback(beginning);
        _status = QStringLiteral("Returned to beginning");
    } else if (_practice_clock) {
        // The clock is stopped before it is moved and the preview flags are cleared, so the next
        // press of Play starts the preview from here instead of pausing it.
        _practice_clock->stop();
        _practice_clock->seek(beginning);
        _preview_active = false;
        _preview_paused = false;
        _status = QStringLiteral("Returned to beginning");
    }
    _show_transport_at(beginning);
}

// Recorded rounds.

void PracticeTransportBridge::_toggle_practice_round() {
    // Failures are caught here and turned into the status text, so that announce_round_change
    // still runs and the view reads whatever state the round was left in.
    try {
        if (_coordinator == nullptr) {
            toggle_local_round();
        } else if (practiceActive()) {
            // Tested before the tapped range, so an active round can be stopped even if no range
            // is set.
            stop_round();
        } else if (!_custom_practice_section) {
            set_status(QStringLiteral("Tap the start and end measures first"));
            // Nothing has changed at this point, so the round announcements are skipped.
            return;
        } else {
            start_round();
        }
    } catch (...) {
        log_exception("Practice transport operation failed");
        _status = QStringLiteral("The practice round could not go on: ") + failure_text(std::current_exception());
    }
    announce_round_change();
}

void PracticeTransportBridge::start_round() {
    // The score switches to the section only once the coordinator has accepted the round. A
    // refusal leaves the score alone and shows the coordinator's own message.
    const bool started = _coordinator->start_practice(selectedSectionIndex(), _custom_practice_section);
    if (started) {
        _activate_section_score();
    }
    _status = started ? QStringLiteral("Practice round started")
                      : QString::fromStdString(_coordinator->state().status_message());
}

void PracticeTransportBridge::stop_round() {
    // A full playthrough has a path of its own, without coach feedback or the targeted round's
    // filing; its position must lie within the tolerance of the range's end to count as finished.
    if (_is_full_playthrough()) {
        const auto section = _selected_section();
        const bool reached_end =
            section && _practice_clock &&
            _practice_clock->position() >= section->end_time - SECTION_END_TOLERANCE_SECONDS;
        _finish_full_playthrough(reached_end);
        return;
    }
    auto recording = _coordinator->end_practice_recording();
    // The rounds completed before were filed as they ended.
    if (recording.stopped) {
        record_practice_round(*recording.stopped, recording.stopped_seconds);
    }
    // Worked out before the rounds are moved into the pending feedback below; afterwards the
    // moved-from container could no longer answer this.
    const bool kept = !recording.rounds.empty();
    if (kept) {
        _pending_practice_feedback = PendingPracticeFeedback{recording.latest, std::move(recording.rounds)};
        _practice_coach_error.clear();
        _status = QStringLiteral("Targeted practice stopped - analyse with AI Coach?");
    } else {
        _status = QString::fromStdString(_coordinator->state().status_message());
    }
    show_whole_score();
    if (kept) {
        emit practiceCoachPromptChanged();
    }
}

void PracticeTransportBridge::_complete_practice_round() {
    // The range is read before the round is completed. complete_practice_round runs even without a
    // range; a missing one only skips the filing.
    const auto section = _selected_section();
    // Filed now, whatever follows: the learner may stop, change the lesson or quit in the countdown.
    if (const auto round = _coordinator->complete_practice_round(); round && section) {
        record_practice_round(*round, _coordinator->played_seconds(*section, section->end_time));
    }
}

void PracticeTransportBridge::record_practice_round(const PracticeAssessment& round, double played_seconds) {
    const auto entry = _course_entry();
    if (!entry) {
        return;
    }
    // A range tapped on the score counts for a section only when it is that section.
    _progress->record(entry->id, _selected_lesson_section(), entry->sections, round.score, entry->completion_score,
                      played_seconds, entry->title, entry->content_type);
    emit courseProgressChanged();
}

void PracticeTransportBridge::toggle_local_round() {
    // Without a coordinator nothing is recorded: the round is this flag plus the clock, which runs
    // at the practice speed from the range's start, or from 0.0 when there is no range.
    _practice_active = !_practice_active;
    if (_practice_active) {
        if (_practice_clock) {
            const auto section = _selected_section();
            _activate_section_score();
            _practice_clock->start(_practice_speed, section ? section->start_time : 0.0);
        }
        _status = QStringLiteral("Practice round started");
        return;
    }
    if (_practice_clock) {
        _practice_clock->stop();
    }
    show_whole_score();
    _status = QStringLiteral("Practice round stopped");
}

void PracticeTransportBridge::announce_round_change() {
    // The old figures go first and an active round gets new ones at once, so that bindings woken
    // by the signals below do not read those of the previous round.
    _reset_live_practice_metrics();
    if (practiceActive() && _practice_clock) {
        _update_live_practice_metrics(_practice_clock->position(), true);
    }
    emit practiceActiveChanged();
    _refresh_active_pitches();
    emit practiceTransportChanged();
    emit statusChanged();
}

void PracticeTransportBridge::show_whole_score() {
    _restore_full_score();
    _refresh_measure_outlines();
}

void PracticeTransportBridge::_finish_full_playthrough(bool reached_end) {
    if (_coordinator == nullptr) {
        return;
    }
    // The recording ends in either case, but reached_end decides what becomes of it: the lesson's
    // end is noted even when no round was kept, and a score needs both a kept round and the end.
    const auto recording = _coordinator->end_practice_recording();
    if (reached_end) {
        _record_lesson_end();
    }
    if (!recording.rounds.empty() && reached_end) {
        // Relies on latest being set whenever rounds is not empty.
        _complete_full_playthrough(*recording.latest);
        _status = QStringLiteral("Full lesson score: %1%").arg(recording.latest->score);
    } else if (!recording.rounds.empty()) {
        _status = QStringLiteral("Full playthrough stopped early - score not recorded");
    } else {
        _status = QString::fromStdString(_coordinator->state().status_message());
    }
    show_whole_score();
}

}  // namespace cantaro::qt
