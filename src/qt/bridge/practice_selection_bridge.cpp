/*
 * Keeps the range a practice round covers and the live figures shown for it. Choosing the full
 * lesson and clearing the choice both go through set_practice_selection, and _selected_section
 * then decides whether that range or a section of the lesson counts. The figures are measured
 * against this section: the position is held inside it, results come from the last finished round
 * or the synth, and a signal goes out only when a shown value differs.
 */
#include "qt/bridge/practice_selection_bridge.hpp"

#include <algorithm>
#include <cmath>

#include "app/coordinator.hpp"

namespace cantaro::qt {

int PracticeSelectionBridge::selectedSectionIndex() const {
    return _coordinator != nullptr ? _coordinator->state().practice_section_index() : _selected_section_index;
}

// Needs a timeline to be set; one without measures gives no range.
std::optional<LessonSection> PracticeSelectionBridge::_full_playthrough_section() const {
    const auto& measures = _timeline->ordered_measures;
    if (measures.empty()) {
        return std::nullopt;
    }
    return LessonSection{.index = 0,
                         .start_time = measures.front().start,
                         .end_time = measures.back().end,
                         .start_measure = measures.front().printed,
                         .end_measure = measures.back().printed};
}

// The flag alone is not enough: for a timeline without measures _select_full_playthrough sets it
// but stores no range, and this stays false.
bool PracticeSelectionBridge::_is_full_playthrough() const {
    return _full_lesson_chosen && _custom_practice_section.has_value();
}

void PracticeSelectionBridge::set_practice_selection(std::optional<LessonSection> section, bool full_lesson) {
    _custom_practice_section = std::move(section);
    _full_lesson_chosen = full_lesson;
    _practice_selection_start_index.reset();
    _practice_selection_waiting_for_end = false;
    forget_measure_outlines(OutlineUse::selection);
    // Taps still in line were meant for the range replaced here.
    drop_score_taps();
    // Comes last, so that a directly connected slot already reads the new range and flag.
    emit practiceSelectionChanged();
}

void PracticeSelectionBridge::_select_full_playthrough() {
    set_practice_selection(_full_playthrough_section(), true);
}

void PracticeSelectionBridge::_clear_practice_selection() {
    set_practice_selection(std::nullopt, false);
}

std::optional<LessonSection> PracticeSelectionBridge::_selected_section() const {
    if (practiceMode()) {
        return _custom_practice_section;
    }
    if (!_lesson || _lesson->sections.empty()) {
        return std::nullopt;
    }
    // The empty list was turned away above, so the upper bound is at least 0. With four sections,
    // index 7 gives the last one (3) and -1 the first.
    const int last = static_cast<int>(_lesson->sections.size()) - 1;
    return _lesson->sections[static_cast<std::size_t>(std::clamp(selectedSectionIndex(), 0, last))];
}

QString PracticeSelectionBridge::livePracticeMeasure() const {
    const auto section = _selected_section();
    if (!section) {
        return NO_MEASURE;
    }
    // Zero stands for no measure yet: a section of measures 3 to 7 then reads "3 / 7".
    const int current = _live_practice_measure != 0 ? _live_practice_measure : section->start_measure;
    return QStringLiteral("%1 / %2").arg(current).arg(section->end_measure);
}

void PracticeSelectionBridge::_reset_live_practice_metrics() {
    const auto section = _selected_section();
    _live_practice_accuracy = PERFECT_ACCURACY;
    _live_practice_mistakes = 0;
    _live_practice_measure = section ? section->start_measure : 0;
    // A negative position makes the next update evaluate the figures however little the clock has
    // moved.
    _live_metrics_position = -1.0;
    _live_metrics_round = practiceRound();
    emit practiceMetricsChanged();
}

std::pair<int, int> PracticeSelectionBridge::live_figures() const {
    std::optional<PracticeAssessment> assessment;
    // A countdown with no finished round does not fall through to the synth; it yields 100 and 0.
    if (practiceCountdown() > 0 && _coordinator != nullptr) {
        // Between rounds the figures are the finished round's own.
        if (const auto rounds = _coordinator->practice_rounds(); !rounds.empty()) {
            assessment = *rounds.back();
        }
    } else if (const auto* synth = _synth_control()) {
        assessment = synth->practice_progress();
    }
    if (!assessment) {
        return {PERFECT_ACCURACY, 0};
    }
    // Missed and extra notes weigh the same: two missed and one extra make three mistakes.
    return {assessment->accuracy_percent(),
            static_cast<int>(assessment->missed_notes.size() + assessment->extra_notes.size())};
}

int PracticeSelectionBridge::practised_measure_at(double position) const {
    const auto section = _selected_section();
    if (section) {
        // The clock may stand at the range's end (between rounds) or a frame past it: the figure
        // then names the range's last measure, never the one after it.
        const double last_instant = section->end_time - 2.0 * practice::MEASURE_BOUNDARY_TOLERANCE_SECONDS;
        // The start is applied last, so it wins for a section shorter than the two tolerances.
        position = std::max(section->start_time, std::min(position, last_instant));
    }
    return _measure_at_position(position);
}

void PracticeSelectionBridge::_update_live_practice_metrics(double position, bool force) {
    if (!practiceActive()) {
        return;
    }
    // The reset also stores the new round and clears the last position, so this same call goes on
    // to evaluate the new round.
    if (_live_metrics_round != practiceRound()) {
        _reset_live_practice_metrics();
    }
    const int measure = practised_measure_at(position);
    // Within one measure, moving from 4.00 to 4.05 seconds is skipped and to 4.09 is evaluated; a
    // jump backwards counts by its distance too.
    if (!force && measure == _live_practice_measure && _live_metrics_position >= 0.0 &&
        std::fabs(position - _live_metrics_position) < LIVE_METRICS_STEP_SECONDS) {
        return;
    }
    // Noted even when the figures turn out unchanged, so the next evaluation still waits for a
    // full step.
    _live_metrics_position = position;
    const auto [accuracy, mistakes] = live_figures();
    // A forced update skips only the step test; equal figures stay unannounced here as well.
    if (accuracy == _live_practice_accuracy && mistakes == _live_practice_mistakes &&
        measure == _live_practice_measure) {
        return;
    }
    _live_practice_accuracy = accuracy;
    _live_practice_mistakes = mistakes;
    _live_practice_measure = measure;
    emit practiceMetricsChanged();
}

}  // namespace cantaro::qt
