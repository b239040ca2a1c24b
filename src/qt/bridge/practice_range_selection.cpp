// Choosing the practised range: a lesson section, the whole lesson, or two
// taps on the score; its regions on the score; seeking by a tap.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <set>

#include "app/coordinator.hpp"
#include "app/status_text.hpp"
#include "foundation/numeric.hpp"
#include "qt/bridge/practice_selection_bridge.hpp"

namespace cantaro::qt {

namespace {

// Works on its own copy of the text, which must hold at least one character.
QString capitalised(QString text) {
    text[0] = text[0].toUpper();
    return text;
}

// "Selected measures 3-7", and the bound when the learner asked for more.
QString selected_range_status(const QString& range, bool capped) {
    QString status = QStringLiteral("Selected ") + range;
    if (capped) {
        status +=
            QStringLiteral(" (maximum %1 measures)").arg(PracticeSelectionBridge::MAXIMUM_RANGE_MEASURES);
    }
    return status;
}

// The "measure" value is also the key under which show_measure_outlines files the feedback
// outlines.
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
    // A round's result still refers to the selected range while it is analysed or its feedback is
    // pending, so the methods that would choose another range return early on this.
    return practiceAnalyzing() || _pending_practice_feedback.has_value();
}

QString PracticeSelectionBridge::practiceSelectionLabel() const {
    const auto section = _selected_section();
    if (!section) {
        return QStringLiteral("Tap a start measure");
    }
    // Asked before the waiting flag, so in practice mode the full lesson goes by its name even
    // while an end tap is awaited.
    if (practiceMode() && _is_full_playthrough()) {
        return FULL_LESSON;
    }
    if (_practice_selection_waiting_for_end) {
        return QStringLiteral("Measure %1 - tap the end").arg(section->start_measure);
    }
    return capitalised(range_text(*section));
}

QString PracticeSelectionBridge::range_text(const LessonSection& range) const {
    QString text = QString::fromStdString(measure_range_text(range.start_measure, range.end_measure));
    int performances = 0;
    int before = 0;
    for (const auto& measure : _timeline->ordered_measures) {
        if (measure.printed == range.start_measure) {
            ++performances;
            // Counts the performances of the first measure that begin before this range. If
            // measure 3 is played at 4 s and at 12 s, the range from 12 s finds two performances
            // with one before it, and so is the second time through. The tolerance keeps a start
            // that differs only by rounding from counting as earlier.
            before += measure.start < range.start_time - practice::MEASURE_BOUNDARY_TOLERANCE_SECONDS ? 1 : 0;
        }
    }
    // A range the lesson plays more than once says which time it is.
    if (performances > 1) {
        text += QStringLiteral(" (%1)").arg(QString::fromStdString(app::time_through_text(before + 1)));
    }
    return text;
}

void PracticeSelectionBridge::_set_lesson_notes(const std::shared_ptr<const MidiLesson>& lesson,
                                                std::shared_ptr<const practice::LessonTimeline> timeline) {
    // The timeline is handed over before the captions are built, because range_text reads
    // `_timeline`. The old captions are cleared ahead of the null check, so closing a lesson
    // leaves none behind.
    ScoreBridge::_set_lesson_notes(lesson, std::move(timeline));
    _section_choices.clear();
    if (!lesson) {
        return;
    }
    _section_choices.reserve(static_cast<qsizetype>(lesson->sections.size()));
    for (const auto& section : lesson->sections) {
        _section_choices.append(QVariantMap{
            {QStringLiteral("label"), capitalised(range_text(section))},
            {QStringLiteral("index"), section.index}});
    }
}

// Stops the clock and moves the position and the cursor together. Without a clock it changes
// nothing at all. Emitting practiceTransportChanged and cursorChanged is left to the callers,
// which do so once their own state is complete.
void PracticeSelectionBridge::park_clock_at(double position) {
    if (!_practice_clock) {
        return;
    }
    _practice_clock->stop();
    _practice_clock->seek(position);
    _transport_position = position;
    // The cursor goes there too; until it can be placed (a page of a new
    // layout on its way places it) it hides rather than stay at the old
    // position.
    _cursor_visible = false;
    _set_score_highlights({});
    if (_score_access) {
        _place_score_cursor(position);
    }
}

// Brings the view to a position the clock has already been sought to; unlike park_clock_at it
// neither stops nor moves the clock, so a running round goes on.
void PracticeSelectionBridge::_show_transport_at(double position) {
    _clear_sounding_pitches();
    if (_score_access) {
        _place_score_cursor(position);
    }
    _transport_position = position;
    if (!practiceMode()) {
        _update_player_state(position);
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
        _status = FULL_LESSON + QStringLiteral(" selected");
        emit practiceTransportChanged();
        // The position read-out counts from the range's start.
        emit cursorChanged();
        emit statusChanged();
    });
}

void PracticeSelectionBridge::selectPracticeSection(int index) {
    guarded("Could not select the section", [&] {
        // Without a lesson the count is 0, which makes every index fail the range check below.
        const int count = _lesson ? static_cast<int>(_lesson->sections.size()) : 0;
        // A stopped round keeps its section until its result is filed.
        if (practiceActive() || _practice_range_held() || index < 0 || index >= count) {
            return;
        }
        // Taps still waiting for their answer were meant for the former choice; applied later,
        // they would replace the section chosen now.
        drop_score_taps();
        // The index lives in the coordinator's state when there is a coordinator, and in this
        // bridge otherwise.
        if (_coordinator != nullptr) {
            _coordinator->state().set_practice_section_index(index);
        } else {
            _selected_section_index = index;
        }
        _invalidate_score_mapping();
        const auto& section = _lesson->sections[static_cast<std::size_t>(index)];
        // Stands as it is outside practice mode; in practice mode seed_range_from replaces it with
        // the range really practised, which may be shorter.
        _status = selected_range_status(range_text(section), false);
        if (practiceMode()) {
            seed_range_from(section);
        } else {
            // In practice mode building the range resets the metrics; here no range is built, so
            // it is done directly.
            _reset_live_practice_metrics();
        }
        emit practiceTransportChanged();
        emit cursorChanged();
        emit statusChanged();
    });
}

// Gives the first and last index into ordered_measures, both included, that a section covers.
// These are places in the playing order and not printed numbers, so the two performances of a
// repeated measure stay apart.
std::pair<int, int> PracticeSelectionBridge::section_entries(const LessonSection& section) const {
    const auto& measures = _timeline->ordered_measures;
    std::optional<std::pair<int, int>> covered;
    for (int entry = 0; entry < static_cast<int>(measures.size()); ++entry) {
        if (plays_within(measures[static_cast<std::size_t>(entry)], section)) {
            covered = std::pair(covered ? covered->first : entry, entry);
        }
    }
    if (covered) {
        return *covered;
    }
    // A section that names measures the timeline does not hold starts at the
    // first performance of its first printed measure, else at the first entry.
    const auto first = std::find_if(measures.begin(), measures.end(), [&](const auto& measure) {
        return measure.printed == section.start_measure;
    });
    // A section of measures 5 to 8 whose measure 5 is first played at entry 4 gives 4 to 7; if no
    // entry is printed as 5, it gives 0 to 3. The end may lie past the last entry, which
    // _set_custom_practice_range cuts off.
    const int start = first == measures.end() ? 0 : static_cast<int>(first - measures.begin());
    return {start, start + std::max(0, section.end_measure - section.start_measure)};
}

std::optional<int> PracticeSelectionBridge::_selected_lesson_section() const {
    const auto selected = _selected_section();
    if (!selected || !_lesson || _timeline->ordered_measures.empty()) {
        return std::nullopt;
    }
    // Compared by the entries covered and not by times or indices, so a range put together by two
    // taps is recognised as the lesson section with the same measures. If several sections cover
    // the same entries, the first one is taken.
    const auto entries = section_entries(*selected);
    const auto same = std::find_if(_lesson->sections.begin(), _lesson->sections.end(),
                                   [&](const auto& section) { return section_entries(section) == entries; });
    return same == _lesson->sections.end() ? std::nullopt : std::optional(same->index);
}

// Asks for an overlap in time and for a printed number inside the section. The tolerance leaves
// out neighbours that merely touch: for a section from 10 s to 20 s, a measure from 8 s to 10 s
// does not count.
bool PracticeSelectionBridge::plays_within(const practice::TimelineMeasure& measure, const LessonSection& section) {
    return measure.start < section.end_time - practice::MEASURE_BOUNDARY_TOLERANCE_SECONDS &&
           measure.end > section.start_time + practice::MEASURE_BOUNDARY_TOLERANCE_SECONDS &&
           section.start_measure <= measure.printed && measure.printed <= section.end_measure;
}

void PracticeSelectionBridge::seed_range_from(const LessonSection& section) {
    // A lesson without measures has no range to seed.
    if (_timeline->ordered_measures.empty()) {
        return;
    }
    const auto [start, end] = section_entries(section);
    _set_custom_practice_range(start, end);
    _practice_selection_waiting_for_end = false;
    // The range is what the learner reads and practises: a section longer
    // than a range can be gives its first measures.
    const auto& practised = *_custom_practice_section;
    // Both ends are included, so the section holds end - start + 1 measures and is over the limit
    // as soon as the difference reaches the maximum.
    _status = selected_range_status(range_text(practised), end - start >= MAXIMUM_RANGE_MEASURES);
    emit practiceSelectionChanged();
    park_clock_at(practised.start_time);
}

// The range builder and its regions.

void PracticeSelectionBridge::_set_custom_practice_range(int start_index, int end_index) {
    const auto& measures = _timeline->ordered_measures;
    if (measures.empty()) {
        return;
    }
    const int last = static_cast<int>(measures.size()) - 1;
    const int start = std::clamp(start_index, 0, last);
    // The end is held by the maximum length and by the last entry, but is not let fall below the
    // start. With ten entries, a call with 12 and 15 gives entry 9 alone, and a call with 6 and 4
    // gives entry 6 alone.
    const int end = std::max(start, std::min({end_index, start + MAXIMUM_RANGE_MEASURES - 1, last}));
    const auto& first_measure = measures[static_cast<std::size_t>(start)];
    const auto& last_measure = measures[static_cast<std::size_t>(end)];
    // The times come from the chosen performances, while the printed numbers serve the captions.
    // Across a repeat the end can therefore carry a lower printed number than the start.
    _custom_practice_section = LessonSection{.index = selectedSectionIndex(),
                                             .start_time = first_measure.start,
                                             .end_time = last_measure.end,
                                             .start_measure = first_measure.printed,
                                             .end_measure = last_measure.printed};
    _full_lesson_chosen = false;
    _practice_selection_start_index = start;
    _invalidate_score_mapping();
    _reset_live_practice_metrics();
    // Comes last, since the outlines are looked up for the section set above.
    _refresh_practice_selection_regions();
}

bool PracticeSelectionBridge::starts_within(const practice::TimelineMeasure& measure,
                                            const LessonSection& section) {
    // Goes by the start time alone, unlike plays_within: a range that runs across a repeat from
    // measure 8 on to measure 3 is not described by its printed numbers. The tolerance on both
    // sides takes in the first measure despite rounding and keeps out the one that starts where
    // the section ends.
    return section.start_time - practice::MEASURE_BOUNDARY_TOLERANCE_SECONDS <= measure.start &&
           measure.start < section.end_time - practice::MEASURE_BOUNDARY_TOLERANCE_SECONDS;
}

void PracticeSelectionBridge::find_printed_outlines(OutlineUse use,
                                                    const std::vector<practice::TimelineMeasure>& measures,
                                                    const score::MeasureSpans& spans) {
    // The score is asked by position, while the outlines are labelled with the printed number. If
    // a position occurs more than once, emplace keeps the label of its first entry.
    std::vector<int> positions;
    std::map<int, int> printed_by_position;
    for (const auto& measure : measures) {
        positions.push_back(measure.position);
        printed_by_position.emplace(measure.position, measure.printed);
    }
    find_measure_outlines(use, std::move(positions), std::move(printed_by_position), spans);
}

void PracticeSelectionBridge::find_measure_outlines(OutlineUse use, std::vector<int> keys,
                                                    std::map<int, int> printed_by_key,
                                                    score::MeasureSpans spans) {
    // Every search, even an empty one, takes a new number for its use, which outdates the searches
    // still running. If search 4 is under way and the selection is cleared, the counter stands at
    // 5 and the answer to 4 is dropped when it arrives.
    const int request = ++_measure_outline_requests[static_cast<std::size_t>(use)];
    if (keys.empty() || !_score_access) {
        show_measure_outlines(use, {});
        return;
    }
    // Found on the shown layout; a page of another one finds them again.
    const auto ticket = shown_layout_ticket();
    run_score_job(
        "measure-outlines", ticket,
        [keys = std::move(keys), printed_by_key = std::move(printed_by_key),
         spans = std::move(spans)](ScoreAccess::Hold& hold) {
            QVariantList labelled;
            for (const auto& region : hold->measure_regions(keys, spans)) {
                const auto printed = printed_by_key.find(region.measure);
                // A region without a label keeps the measure number the score gave it, as when
                // find_feedback_outlines asks by printed numbers directly.
                labelled.append(region_map(
                    printed == printed_by_key.end() ? region : region.with_measure(printed->second)));
            }
            return labelled;
        },
        [this, use, request, ticket](std::optional<QVariantList> outlines,
                                     const std::exception_ptr& failure) {
            // Checked before the failure, so an outdated search ends silently even if it failed.
            // The revision is compared too, because coordinates found on a former layout do not
            // fit the shown one.
            if (request != _measure_outline_requests[static_cast<std::size_t>(use)] ||
                ticket.revision != _score_shown_revision) {
                return;
            }
            if (failure) {
                std::rethrow_exception(failure);
            }
            // A job that brings neither a result nor a failure leaves the outlines as they are.
            if (outlines) {
                show_measure_outlines(use, std::move(*outlines));
            }
        });
}

void PracticeSelectionBridge::show_measure_outlines(OutlineUse use, QVariantList outlines) {
    switch (use) {
        case OutlineUse::selection:
            // Compared first, so that a search which finds the same outlines again does not make
            // the view redraw.
            if (outlines != _practice_selection_regions) {
                _practice_selection_regions = std::move(outlines);
                emit practiceSelectionChanged();
            }
            return;
        case OutlineUse::problems:
            if (outlines != _pending_practice_regions) {
                _pending_practice_regions = std::move(outlines);
                emit practiceCoachPromptChanged();
            }
            return;
        case OutlineUse::feedback:
            // Filed by printed number and without a signal. If two outlines carry the same number,
            // the later one replaces the earlier.
            _feedback_regions_by_measure.clear();
            for (const auto& outline : outlines) {
                const auto map = outline.toMap();
                _feedback_regions_by_measure[map.value(QStringLiteral("measure")).toInt()] = map;
            }
            return;
    }
}

void PracticeSelectionBridge::forget_measure_outlines(OutlineUse use) {
    // Raising the number keeps a search still under way from bringing the outlines back. Unlike
    // show_measure_outlines this emits nothing, so the caller has to announce the change. For the
    // feedback the requested measures go as well, or the next refresh would search for them again.
    ++_measure_outline_requests[static_cast<std::size_t>(use)];
    switch (use) {
        case OutlineUse::selection:
            _practice_selection_regions = {};
            return;
        case OutlineUse::problems:
            _pending_practice_regions = {};
            return;
        case OutlineUse::feedback:
            _feedback_focus_measures.clear();
            _feedback_regions_by_measure.clear();
            return;
    }
}

void PracticeSelectionBridge::_refresh_practice_selection_regions() {
    const auto section = _selected_section();
    if (!practiceMode() || !section || _is_full_playthrough() || !_score_access) {
        // An empty search clears the shown outlines and also outdates a running one, which
        // clearing the list alone would not do.
        find_measure_outlines(OutlineUse::selection, {}, {}, {});
        return;
    }
    std::vector<practice::TimelineMeasure> selected;
    std::copy_if(_timeline->ordered_measures.begin(), _timeline->ordered_measures.end(),
                 std::back_inserter(selected),
                 [&](const auto& measure) { return starts_within(measure, *section); });
    find_printed_outlines(OutlineUse::selection, selected, _lesson_measure_spans);
}

void PracticeSelectionBridge::refresh_problem_outlines() {
    const auto& pending = _pending_practice_feedback;
    if (pending && pending->assessment) {
        find_feedback_outlines(OutlineUse::problems, pending->assessment->problem_measures);
    } else {
        find_measure_outlines(OutlineUse::problems, {}, {}, {});
    }
}

void PracticeSelectionBridge::_score_layout_shown() {
    for (const auto use : {OutlineUse::selection, OutlineUse::problems, OutlineUse::feedback}) {
        // The old outlines hold coordinates of the former layout, and the new ones arrive only
        // when their jobs finish; until then nothing is shown rather than something misplaced. The
        // requested feedback measures are kept, so the refresh can find them anew.
        show_measure_outlines(use, {});
    }
    _refresh_measure_outlines();
}

void PracticeSelectionBridge::_refresh_measure_outlines() {
    _refresh_practice_selection_regions();
    refresh_problem_outlines();
    if (!_feedback_focus_measures.empty()) {
        find_feedback_outlines(OutlineUse::feedback, _feedback_focus_measures);
    }
}

void PracticeSelectionBridge::find_feedback_outlines(OutlineUse use,
                                                     const std::vector<int>& printed_measures) {
    const std::set<int> requested(printed_measures.begin(), printed_measures.end());
    const auto section = _selected_section();
    std::vector<practice::TimelineMeasure> taken;
    // A printed number can be played several times; with a selected section only the performances
    // that start inside it are taken, without one those of the whole lesson.
    std::copy_if(_timeline->ordered_measures.begin(), _timeline->ordered_measures.end(),
                 std::back_inserter(taken), [&](const auto& measure) {
                     return requested.contains(measure.printed) &&
                            (!section || starts_within(measure, *section));
                 });
    if (taken.empty()) {
        // The printed numbers then stand for the score's own measure numbers.
        find_measure_outlines(use, printed_measures, {}, _score_lesson_mapping()->spans);
        return;
    }
    find_printed_outlines(use, taken, _score_lesson_mapping()->spans);
}

// Taps on the score.

void PracticeSelectionBridge::queue_score_tap(double score_x, double score_y, bool picks_range) {
    if (!std::isfinite(score_x) || !std::isfinite(score_y)) {
        return;
    }
    // Page and revision are recorded at the moment of the tap, because the answer may come after
    // the page has been turned or laid out anew.
    _score_taps.push_back(ScoreTap{.page = _score_page,
                                   .x = score_x,
                                   .y = score_y,
                                   .picks_range = picks_range,
                                   .revision = _score_shown_revision});
    resolve_score_taps();
}

void PracticeSelectionBridge::resolve_score_taps() {
    // Taps are answered strictly in order. While a worker has the front one the loop stands still,
    // and the worker's answer starts it again.
    while (!_score_taps.empty() && !_score_tap_resolving) {
        const ScoreTap tap = _score_taps.front();
        // A point on a page laid out anew since names no time.
        if (tap.revision != _score_shown_revision) {
            _score_taps.pop_front();
            continue;
        }
        // A tap that picks a range may lie outside the present one and is looked up in the whole
        // lesson's mapping; a seek uses the mapping that follows the current selection.
        const score::SharedLessonMapping mapping = tap.picks_range ? _whole_lesson_mapping : _score_lesson_mapping();
        // Read anew for each tap, since the tap before may have moved the clock. It is in whole
        // milliseconds: 12.3456 s becomes 12346.
        const auto now = _practice_clock ? round_half_even_int(_practice_clock->position() * 1000.0) : 0;
        // Tries for the score without waiting, so a tap does not block here while a job holds it.
        // A tap that cannot be answered at once, or whose revision is not the held one, goes to a
        // worker.
        auto hold = _score_access->try_hold();
        if (!hold || hold->revision() != tap.revision) {
            resolve_tap_on_worker(tap, mapping, now);
            return;
        }
        const auto prepared =
            (*hold)->prepared_lesson_time_at_score_point(tap.page, tap.x, tap.y, mapping, now);
        // Released before the tap goes on, since the worker's job needs a hold of its own.
        hold.reset();
        if (prepared.needs_toolkit) {
            resolve_tap_on_worker(tap, mapping, now);
            return;
        }
        // Removed before it is applied: applying emits signals, and a listener that queues another
        // tap would otherwise find this one still in front and resolve it twice.
        _score_taps.pop_front();
        apply_score_tap(tap, prepared.milliseconds);
    }
}

void PracticeSelectionBridge::resolve_tap_on_worker(const ScoreTap& tap, score::SharedLessonMapping mapping,
                                                    std::int64_t now) {
    _score_tap_resolving = true;
    emit scoreStateChanged();
    run_score_job(
        "score-tap", ScoreTicket{.epoch = _score_access->epoch(), .revision = tap.revision},
        [tap, mapping = std::move(mapping), now](ScoreAccess::Hold& hold) {
            return hold->lesson_time_at_score_point(tap.page, tap.x, tap.y, mapping, now);
        },
        [this, line = _score_tap_line](std::optional<std::optional<std::int64_t>> milliseconds,
                                       const std::exception_ptr& failure) {
            // The line has changed since the job began, so the flag and the queue now belong to
            // later taps. This check has to come before either of them is touched.
            if (line != _score_tap_line) {
                return;
            }
            _score_tap_resolving = false;
            // Still the tap that was sent: while the flag is up, queue_score_tap adds only at the
            // back and resolve_score_taps removes nothing.
            const ScoreTap tap = _score_taps.front();
            _score_taps.pop_front();
            emit scoreStateChanged();
            if (failure) {
                log_failure(application_logger(), spdlog::level::err, "Could not find the tapped note",
                            failure);
                set_status(QStringLiteral("Could not find the tapped note: ") + failure_text(failure));
            } else if (milliseconds) {
                apply_score_tap(tap, *milliseconds);
            }
            // Goes on with the taps that came in meanwhile, also after a failure; otherwise they
            // would wait for the next tap.
            resolve_score_taps();
        });
}

void PracticeSelectionBridge::apply_score_tap(const ScoreTap& tap, std::optional<std::int64_t> milliseconds) {
    if (!milliseconds) {
        return;
    }
    const double time = static_cast<double>(*milliseconds) / 1000.0;
    if (tap.picks_range) {
        guarded("Could not select the measure", [&] {
            // Asked again although it held when the tap was made: a round may have begun before a
            // worker's answer arrived.
            if (can_pick_range()) {
                pick_tapped_measure(time);
            }
        });
    } else {
        guarded("Could not move to the tapped note", [&] {
            if (can_seek()) {
                seek_tapped_time(time);
            }
        });
    }
}

// Finds the performance that holds a time. The end of a measure belongs to the next one: with
// measures from 4 s to 6 s and from 6 s to 8 s, a tap at 6 s gives the second. A time outside all
// measures, such as 9 s here, goes to the measure with the nearest edge. The timeline must not be
// empty, since the result is used as an index.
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
        // Strictly nearer, so at equal distance the earlier measure stays.
        if (distance < nearest_distance) {
            nearest = index;
            nearest_distance = distance;
        }
    }
    return nearest;
}

bool PracticeSelectionBridge::can_pick_range() const {
    return practiceMode() && !practiceActive() && !_practice_range_held() && _score_access &&
           !_timeline->ordered_measures.empty();
}

void PracticeSelectionBridge::selectPracticeScorePoint(double score_x, double score_y) {
    guarded("Could not select the measure", [&] {
        if (can_pick_range()) {
            queue_score_tap(score_x, score_y, true);
        }
    });
}

// The first tap sets the start and waits for the end. A tap before that start moves it and goes on
// waiting; any other tap closes the range, the start measure itself included. With the start at
// entry 4, a tap on 2 moves it there, and one on 3 then selects entries 2 to 3.
void PracticeSelectionBridge::pick_tapped_measure(double time) {
    const int tapped = static_cast<int>(tapped_entry(time));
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
        // _set_custom_practice_range would limit the end as well; it is worked out here so that
        // the status can tell whether the tapped measure was cut off.
        const int end = std::min(start + MAXIMUM_RANGE_MEASURES - 1, tapped);
        _set_custom_practice_range(start, end);
        _practice_selection_waiting_for_end = false;
        _status = selected_range_status(range_text(*_custom_practice_section), end < tapped);
        emit practiceSelectionChanged();
    }
    // The transport waits at the picked range's start, as after a section choice.
    park_clock_at(_custom_practice_section->start_time);
    emit practiceTransportChanged();
    emit cursorChanged();
    emit statusChanged();
}

bool PracticeSelectionBridge::can_seek() const {
    // Between rounds and while a round is analysed the transport stays put, as for the progress bar.
    return _lesson && _score_access && practiceCountdown() <= 0 && !practiceAnalyzing();
}

void PracticeSelectionBridge::seekScorePoint(double score_x, double score_y) {
    guarded("Could not move to the tapped note", [&] {
        if (can_seek()) {
            queue_score_tap(score_x, score_y, false);
        }
    });
}

void PracticeSelectionBridge::seek_tapped_time(double time) {
    double target = time;
    // During a round the position counts from the range's start, as the progress bar shows it.
    double shown_from = 0.0;
    if (practiceActive()) {
        const auto section = _selected_section();
        // A round without a practised range has nowhere to be sought.
        if (!section) {
            return;
        }
        shown_from = section->start_time;
        // With a range from 10 s to 20 s, a tap at 25 s leads to 20 s and one at 5 s to 10 s. The
        // inner maximum keeps the upper bound from falling below the lower one, which std::clamp
        // does not allow.
        target = std::clamp(target, section->start_time, std::max(section->start_time, section->end_time));
        if (_coordinator != nullptr) {
            // The coordinator answers with the position to show, which replaces the tapped one for
            // the cursor and the status.
            target = _coordinator->seek_practice(target);
        } else if (_practice_clock) {
            _practice_clock->seek(target);
        }
    } else if (_coordinator != nullptr) {
        target = _coordinator->seek_playback(target);
    } else if (_practice_clock) {
        _practice_clock->seek(target);
    }
    _show_transport_at(target);
    // In a round over a range from 10 s, a target of 14 s reads as 4 s; outside a round nothing is
    // taken off.
    _status = QString::fromStdString(app::position_status(target - shown_from));
    emit practiceTransportChanged();
    emit cursorChanged();
    emit statusChanged();
}

}  // namespace cantaro::qt
