// Choosing the practised range: a lesson section, the whole lesson, or two
// taps on the score; its regions on the score; seeking by a tap.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <set>

#include "app/coordinator.hpp"
#include "foundation/numeric.hpp"
#include "qt/bridge/practice_selection_bridge.hpp"

namespace cantaro::qt {

namespace {

QString measures_text(int first, int last) {
    return QStringLiteral("%1-%2").arg(first).arg(last);
}

QVariantMap region_map(const score::MeasureRegion& region) {
    return {{QStringLiteral("measure"), region.measure},
            {QStringLiteral("x"), region.x},
            {QStringLiteral("y"), region.y},
            {QStringLiteral("width"), region.width},
            {QStringLiteral("height"), region.height}};
}

}  // namespace

// The choice and its captions.

bool PracticeSelectionBridge::_practice_range_held() const {
    return practiceAnalyzing() || _pending_practice_feedback.has_value();
}

QString PracticeSelectionBridge::practiceSelectionLabel() const {
    const auto section = _selected_section();
    if (!section) {
        return QStringLiteral("Tap a start measure");
    }
    if (_is_full_playthrough(section)) {
        return QStringLiteral("Full lesson assessment");
    }
    if (_practice_selection_waiting_for_end) {
        return QStringLiteral("Measure %1 - tap the end").arg(section->start_measure);
    }
    return QStringLiteral("Measures ") + measures_text(section->start_measure, section->end_measure);
}

QVariantList PracticeSelectionBridge::sectionChoices() const {
    QVariantList choices;
    if (!_lesson) {
        return choices;
    }
    for (const auto& section : _lesson->sections) {
        choices.append(QVariantMap{
            {QStringLiteral("label"),
             QStringLiteral("Measures ") + measures_text(section.start_measure, section.end_measure)},
            {QStringLiteral("index"), section.index}});
    }
    return choices;
}

void PracticeSelectionBridge::park_clock_at(double position) {
    if (_practice_clock) {
        _practice_clock->stop();
        _practice_clock->seek(position);
        _transport_position = position;
    }
}

void PracticeSelectionBridge::resetPracticeSelection() {
    guarded("Could not select the full lesson", [&] {
        if (practiceActive() || _practice_range_held()) {
            return;
        }
        _select_full_playthrough();
        if (_custom_practice_section) {
            park_clock_at(_custom_practice_section->start_time);
        }
        _status = QStringLiteral("Full lesson assessment selected");
        emit practiceTransportChanged();
        emit statusChanged();
    });
}

void PracticeSelectionBridge::selectPracticeSection(int index) {
    guarded("Could not select the section", [&] {
        const int count = _lesson ? static_cast<int>(_lesson->sections.size()) : 0;
        // A stopped round keeps its section until its result is filed.
        if (practiceActive() || _practice_range_held() || index < 0 || index >= count) {
            return;
        }
        if (_coordinator != nullptr) {
            _coordinator->state().set_practice_section_index(index);
        } else {
            _selected_section_index = index;
        }
        _invalidate_score_mapping();
        const auto& section = _lesson->sections[static_cast<std::size_t>(index)];
        if (practiceMode()) {
            seed_range_from(section);
        } else {
            _reset_live_practice_metrics();
        }
        _status =
            QStringLiteral("Selected measures ") + measures_text(section.start_measure, section.end_measure);
        emit practiceTransportChanged();
        emit cursorChanged();
        emit statusChanged();
    });
}

void PracticeSelectionBridge::seed_range_from(const LessonSection& section) {
    const auto& measures = _timeline->ordered_measures;
    // A lesson without measures has no range to seed.
    if (measures.empty()) {
        return;
    }
    const auto first = std::find_if(measures.begin(), measures.end(), [&](const auto& measure) {
        return measure.printed == section.start_measure;
    });
    const int start = first == measures.end() ? 0 : static_cast<int>(first - measures.begin());
    _set_custom_practice_range(
        start, std::min(start + MAXIMUM_RANGE_MEASURES - 1, static_cast<int>(measures.size()) - 1));
    _practice_selection_waiting_for_end = false;
    emit practiceSelectionChanged();
    park_clock_at(_custom_practice_section->start_time);
}

// The range builder and its regions.

void PracticeSelectionBridge::_set_custom_practice_range(int start_index, int end_index) {
    const auto& measures = _timeline->ordered_measures;
    if (measures.empty()) {
        return;
    }
    const int last = static_cast<int>(measures.size()) - 1;
    const int start = std::clamp(start_index, 0, last);
    const int end = std::max(start, std::min({end_index, start + MAXIMUM_RANGE_MEASURES - 1, last}));
    const auto& first_measure = measures[static_cast<std::size_t>(start)];
    const auto& last_measure = measures[static_cast<std::size_t>(end)];
    _custom_practice_section = LessonSection{.index = selectedSectionIndex(),
                                             .start_time = first_measure.start,
                                             .end_time = last_measure.end,
                                             .start_measure = first_measure.printed,
                                             .end_measure = last_measure.printed};
    _practice_selection_start_index = start;
    _invalidate_score_mapping();
    _reset_live_practice_metrics();
    _refresh_practice_selection_regions();
}

bool PracticeSelectionBridge::starts_within(const practice::TimelineMeasure& measure,
                                            const LessonSection& section) {
    return section.start_time - practice::MEASURE_BOUNDARY_TOLERANCE_SECONDS <= measure.start &&
           measure.start < section.end_time - practice::MEASURE_BOUNDARY_TOLERANCE_SECONDS;
}

QVariantList PracticeSelectionBridge::printed_measure_regions(
    const std::vector<practice::TimelineMeasure>& measures, const score::MeasureSpans& spans) {
    std::vector<int> positions;
    std::map<int, int> printed_by_position;
    for (const auto& measure : measures) {
        positions.push_back(measure.position);
        printed_by_position.emplace(measure.position, measure.printed);
    }
    return labelled_measure_regions(positions, printed_by_position, spans);
}

QVariantList PracticeSelectionBridge::labelled_measure_regions(const std::vector<int>& keys,
                                                               const std::map<int, int>& printed_by_key,
                                                               const score::MeasureSpans& spans) {
    const auto regions = _score_access->hold()->measure_regions(keys, spans);
    QVariantList labelled;
    labelled.reserve(static_cast<qsizetype>(regions.size()));
    for (const auto& region : regions) {
        const auto printed = printed_by_key.find(region.measure);
        labelled.append(
            region_map(printed == printed_by_key.end() ? region : region.with_measure(printed->second)));
    }
    return labelled;
}

void PracticeSelectionBridge::_refresh_practice_selection_regions() {
    const auto section = _selected_section();
    QVariantList regions;
    if (practiceMode() && section && !_is_full_playthrough(section) && _score_access) {
        std::vector<practice::TimelineMeasure> selected;
        std::copy_if(_timeline->ordered_measures.begin(), _timeline->ordered_measures.end(),
                     std::back_inserter(selected),
                     [&](const auto& measure) { return starts_within(measure, *section); });
        regions = printed_measure_regions(selected, _lesson_measure_spans);
    }
    _practice_selection_regions = std::move(regions);
    emit practiceSelectionChanged();
}

QVariantList PracticeSelectionBridge::_feedback_regions(const std::vector<int>& printed_measures) {
    if (!_score_access || printed_measures.empty()) {
        return {};
    }
    const std::set<int> requested(printed_measures.begin(), printed_measures.end());
    const auto section = _selected_section();
    std::vector<practice::TimelineMeasure> taken;
    std::copy_if(_timeline->ordered_measures.begin(), _timeline->ordered_measures.end(),
                 std::back_inserter(taken), [&](const auto& measure) {
                     return requested.contains(measure.printed) &&
                            (!section || starts_within(measure, *section));
                 });
    if (taken.empty()) {
        // The printed numbers then stand for the score's own measure numbers.
        return labelled_measure_regions(printed_measures, {}, _score_measure_spans());
    }
    return printed_measure_regions(taken, _score_measure_spans());
}

// Taps on the score.

std::optional<double> PracticeSelectionBridge::tapped_lesson_time(double score_x, double score_y,
                                                                  const score::LessonOnsets& onsets,
                                                                  const score::MeasureSpans& spans) {
    if (!std::isfinite(score_x) || !std::isfinite(score_y)) {
        return std::nullopt;
    }
    const auto now = _practice_clock ? round_half_even_int(_practice_clock->position() * 1000.0) : 0;
    // A point on a page laid out anew since it was shown, or while a worker
    // lays it out, names no time on the shown page.
    auto hold = _score_access->try_hold();
    if (!hold || hold->revision() != _score_shown_revision) {
        return std::nullopt;
    }
    const auto milliseconds =
        (*hold)->lesson_time_at_score_point(_score_page, score_x, score_y, onsets, spans, now);
    if (!milliseconds) {
        return std::nullopt;
    }
    return static_cast<double>(*milliseconds) / 1000.0;
}

std::size_t PracticeSelectionBridge::tapped_entry(double time) const {
    const auto& measures = _timeline->ordered_measures;
    const auto holding = std::find_if(measures.begin(), measures.end(), [&](const auto& measure) {
        return measure.start <= time && time < measure.end;
    });
    if (holding != measures.end()) {
        return static_cast<std::size_t>(holding - measures.begin());
    }
    std::size_t nearest = 0;
    double nearest_distance = std::numeric_limits<double>::infinity();
    for (std::size_t index = 0; index < measures.size(); ++index) {
        const double distance =
            std::min(std::fabs(time - measures[index].start), std::fabs(time - measures[index].end));
        if (distance < nearest_distance) {
            nearest = index;
            nearest_distance = distance;
        }
    }
    return nearest;
}

void PracticeSelectionBridge::selectPracticeScorePoint(double score_x, double score_y) {
    guarded("Could not select the measure", [&] {
        if (!practiceMode() || practiceActive() || _practice_range_held() || !_score_access ||
            _timeline->ordered_measures.empty()) {
            return;
        }
        const auto time =
            tapped_lesson_time(score_x, score_y, _timeline->notation_onsets_ms, _lesson_measure_spans);
        if (!time) {
            return;
        }
        const int tapped = static_cast<int>(tapped_entry(*time));
        const int printed = _timeline->ordered_measures[static_cast<std::size_t>(tapped)].printed;
        if (!_practice_selection_waiting_for_end) {
            _practice_selection_waiting_for_end = true;
            _set_custom_practice_range(tapped, tapped);
            _status = QStringLiteral("Start measure %1 selected - tap the end").arg(printed);
        } else if (tapped < *_practice_selection_start_index) {
            _set_custom_practice_range(tapped, tapped);
            _status = QStringLiteral("Start moved to measure %1 - tap the end").arg(printed);
        } else {
            const int start = *_practice_selection_start_index;
            const int end = std::min(start + MAXIMUM_RANGE_MEASURES - 1, tapped);
            _set_custom_practice_range(start, end);
            _practice_selection_waiting_for_end = false;
            _status =
                QStringLiteral("Selected measures ") +
                measures_text(_custom_practice_section->start_measure, _custom_practice_section->end_measure);
            if (end < tapped) {
                _status += QStringLiteral(" (maximum %1 measures)").arg(MAXIMUM_RANGE_MEASURES);
            }
            emit practiceSelectionChanged();
        }
        emit practiceTransportChanged();
        emit statusChanged();
    });
}

void PracticeSelectionBridge::seekScorePoint(double score_x, double score_y) {
    guarded("Could not move to the tapped note", [&] {
        if (!_lesson || !_score_access) {
            return;
        }
        auto time = tapped_lesson_time(score_x, score_y, _score_lesson_onsets(), _score_measure_spans());
        if (!time) {
            return;
        }
        double target = *time;
        if (practiceActive()) {
            const auto section = _selected_section();
            // A round without a practised range has nowhere to be sought.
            if (!section) {
                return;
            }
            target =
                std::clamp(target, section->start_time, std::max(section->start_time, section->end_time));
            if (_coordinator != nullptr) {
                target = _coordinator->seek_practice(target);
            } else if (_practice_clock) {
                _practice_clock->seek(target);
            }
        } else if (_coordinator != nullptr) {
            target = _coordinator->seek_playback(target);
        } else if (_practice_clock) {
            _practice_clock->seek(target);
        }
        _clear_sounding_pitches();
        _place_score_cursor(target);
        _transport_position = target;
        _status = QString::fromStdString(fmt::format("Position {:.1f}s", target));
        emit practiceTransportChanged();
        emit cursorChanged();
        emit statusChanged();
    });
}

}  // namespace cantaro::qt
