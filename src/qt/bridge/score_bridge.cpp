/*
 * Shows an engraved score in a Qt view and keeps the cursor, the highlights and the falling notes
 * in step with the lesson's clock. Rendering needs a hold on the score, so it is mostly left to
 * workers, and their results carry an epoch, revision, generation or request number that tells
 * whether they are still wanted. Pages reach the view through _apply_score_page, which replaces
 * the page state in one go. The tick then drives _place_score_cursor, which reads geometry
 * prepared with the page and asks a worker when that does not suffice. The whole score and an
 * excerpt share this state, so switch_score advances the epoch first and drops work pending on the
 * old one.
 */
#include "qt/bridge/score_bridge.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/coordinator.hpp"
#include "foundation/numeric.hpp"
#include "qt/bridge/score_tile_images.hpp"
#include "score/timing/timeline_mapping.hpp"

namespace cantaro::qt {

namespace {

const QString LEFT_HAND = QStringLiteral("left");
const QString RIGHT_HAND = QStringLiteral("right");

// A hand named by the note wins, and an empty name counts as none. Otherwise the pitch decides:
// one below the split pitch is left, while the split pitch itself is right.
QString note_hand(const NoteEvent& note) {
    if (note.hand && !note.hand->empty()) {
        return QString::fromStdString(*note.hand);
    }
    return note.pitch < KeyboardBridge::HAND_SPLIT_PITCH ? LEFT_HAND : RIGHT_HAND;
}

// The number of ascending starts at or before `position`.
std::size_t starts_up_to(const std::vector<double>& starts, double position) {
    // The count is also the index just past the last such start. With starts 0, 1, 1, 2 and
    // position 1 it is 3, so both notes at 1 are included and index 3 is the first one still to
    // come.
    return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), position) - starts.begin());
}

}  // namespace

// Lesson notes and the mapping to the score.

void ScoreBridge::_set_lesson_notes(const std::shared_ptr<const MidiLesson>& lesson,
                                    std::shared_ptr<const practice::LessonTimeline> timeline) {
    // The timeline is optional and is built from the lesson when absent. The lesson may be null
    // too, in which case there are no measure spans.
    if (!timeline) {
        timeline =
            std::make_shared<const practice::LessonTimeline>(practice::LessonTimeline::from_lesson(lesson.get()));
    }
    _lesson_measure_spans = lesson ? lesson->measure_spans : std::map<int, TimeSpan>{};
    // Read before the pointer is moved into _timeline on the next line, which leaves `timeline`
    // empty.
    _maximum_note_duration = timeline->maximum_note_duration;
    _timeline = std::move(timeline);
    // Needs both _timeline and the measure spans set above. The cached mapping is dropped
    // afterwards, so the next use picks up the new one.
    _whole_lesson_mapping = score::whole_lesson_mapping(*_timeline, _lesson_measure_spans);
    _invalidate_score_mapping();
}

// The measure entries were looked up through the mapping, so the two are dropped together; an
// entry kept alone would point to places found with the old mapping.
void ScoreBridge::_invalidate_score_mapping() {
    _score_mapping.reset();
    _measure_entries.clear();
}

// Built on first use and kept until _invalidate_score_mapping. It depends on _score_excerpt_active
// and on the selected section, so a change of the excerpt shown has to invalidate it, or the
// cursor would be placed by the former mapping. With no excerpt shown, or no section selected, the
// whole lesson's mapping serves.
const score::SharedLessonMapping& ScoreBridge::_score_lesson_mapping() {
    if (!_score_mapping) {
        const auto section = _score_excerpt_active ? _selected_section() : std::nullopt;
        _score_mapping = section ? score::excerpt_mapping(*_timeline, _timeline->excerpt(section->start_time,
                                                                                        section->end_time,
                                                                                        section->start_measure,
                                                                                        section->end_measure))
                                 : _whole_lesson_mapping;
    }
    return _score_mapping;
}

int ScoreBridge::_measure_at_position(double position) const {
    const auto section = _selected_section();
    return _timeline->measure_at(position, section ? section->start_measure : 0);
}

// Pages and highlights.

QVariantList ScoreBridge::_encode_score_tiles(const std::vector<score::SvgTile>& tiles) {
    QVariantList encoded;
    encoded.reserve(static_cast<qsizetype>(tiles.size()));
    for (const auto& tile : tiles) {
        // The byte array borrows the tile's memory instead of copying it, so it must not be used
        // after `tiles` is gone.
        const auto svg = QByteArray::fromRawData(tile.svg.data(), static_cast<qsizetype>(tile.svg.size()));
        encoded.append(QVariantMap{{QStringLiteral("y"), tile.top},
                                   {QStringLiteral("height"), tile.height},
                                   {QStringLiteral("source"), ScoreTileImages::source(svg)}});
    }
    return encoded;
}

// Works from the hold and its arguments alone, without the bridge's members, so a worker can run
// it. The revision and engraving are read under the same hold as the drawing, which lets the
// receiver tell later whether the page still fits what is shown.
RenderedPage ScoreBridge::_render_page(ScoreAccess::Hold& hold, int page, bool prepare_cursor) {
    const auto svg = hold->render_qt_svg(page);
    const auto tiles =
        hold->render_qt_svg_tiles(page, score::VerovioScoreService::QT_TILE_MAXIMUM_HEIGHT, svg);
    // Cursor geometry and sounding notes are prepared while the score is held anyway.
    // _place_score_cursor can then read them for this page without asking a worker first.
    if (prepare_cursor) {
        hold->prepare_cursor_layout(page);
        hold->prepare_sounding_notes();
    }
    return RenderedPage{.page = page,
                        .view_box = hold->page_view_box(page),
                        .tiles = _encode_score_tiles(tiles),
                        .page_count = hold->page_count(),
                        .revision = hold.revision(),
                        .engraving = hold.engraving(),
                        .systems = hold->page_systems(page)};
}

// Names the revision on screen, which can lag behind the service's own while a new layout is being
// made. Work started with this ticket is meant for the page the user sees.
ScoreTicket ScoreBridge::shown_layout_ticket() const {
    return ScoreTicket{.epoch = _score_access->epoch(), .revision = _score_shown_revision};
}

void ScoreBridge::_show_score_at_start() {
    // Nothing else works on the score while the bridge is being built: the
    // page is rendered at once.
    auto hold = _score_access->try_hold(Engraving::whole);
    if (hold) {
        _apply_score_page(_render_page(*hold, FIRST_PAGE, true));
    } else {
        request_score_page(FIRST_PAGE);
    }
}

void ScoreBridge::_load_score_page(int page) {
    if (!show_prepared_page(page)) {
        request_score_page(page);
    }
}

void ScoreBridge::_show_remade_engraving() {
    guarded("Could not show the score", [&] {
        // Work under way that brings a page brings one of the new engraving.
        if (!_lesson || _score_tiles.isEmpty() || _score_switching || _score_opening || _score_rendering ||
            _score_shown_revision == _score_access->revision()) {
            return;
        }
        request_score_page(_score_page);
    });
}

std::shared_ptr<const RenderedPage> ScoreBridge::shown_page() const {
    return std::make_shared<const RenderedPage>(RenderedPage{_score_page, _view_box, _score_tiles, _score_page_count,
                                                             _score_shown_revision, _score_access->shown()});
}

// Compares with the service's current revision, not with _score_shown_revision: a page of a new
// layout has to pass, although it differs from the one on screen.
bool ScoreBridge::_matches_shown_engraving(const RenderedPage& page) const {
    return page.engraving == _score_access->shown() && page.revision == _score_access->revision();
}

void ScoreBridge::_apply_score_page(RenderedPage page) {
    // Decided before the members below are overwritten. Pages kept from another layout have
    // different breaks, so they are cleared; within the same layout the page being left is put
    // aside first, while the members and the shown engraving still describe it.
    const bool new_layout = page.revision != _score_shown_revision;
    if (new_layout) {
        _prepared_pages.clear();
    } else if (page.page != _score_page && !_score_tiles.isEmpty()) {
        // The page left stays at hand for the cursor's way back.
        _prepared_pages[_score_page] = shown_page();
    }
    // Keeps the direct neighbours of the new page. Going from page 4 to 5, page 4 stays, a
    // prepared 6 stays and 3 is dropped. The entry for the new page goes as well, since its
    // content now lives in the members.
    std::erase_if(_prepared_pages, [&](const auto& entry) {
        return entry.first == page.page || std::abs(entry.first - page.page) > 1;
    });
    _score_access->show(page.engraving);
    _score_tiles = std::move(page.tiles);
    _score_source = _score_tiles.isEmpty()
                        ? QString()
                        : _score_tiles.first().toMap().value(QStringLiteral("source")).toString();
    _score_page = page.page;
    _view_box = page.view_box;
    _score_page_count = page.page_count;
    _score_shown_revision = page.revision;
    _score_systems = std::move(page.systems);
    // The reading position, the coming line and the measure entries are all measured on the page
    // that was up, so none of them may outlive it. The next cursor placement works them out again.
    _score_view_top.reset();
    _line_played.reset();
    _line_ahead = {};
    _measure_entries.clear();
    _coming_line.reset();
    keep_pages_within_bound();
    emit scoreChanged();
    if (new_layout) {
        _score_layout_shown();
    }
}

// An estimate of the memory a kept page takes, made up mainly of its tile sources. These are
// UTF-16 strings, so a source of 1,000,000 characters counts as 2,000,000 bytes.
std::size_t ScoreBridge::page_bytes(const RenderedPage& page) {
    std::size_t bytes = sizeof(page);
    for (const auto& tile : page.tiles) {
        bytes += static_cast<std::size_t>(tile.toMap().value(QStringLiteral("source")).toString().size()) *
                 sizeof(QChar);
    }
    return bytes;
}

// Frees kept pages until they fit KEPT_PAGES_BYTES, the least useful first. On page 5 with pages 4
// and 6 and a whole-score page kept, 4 goes first, then the whole-score page. Page 6, the one the
// cursor reaches next, is not given up here.
void ScoreBridge::keep_pages_within_bound() {
    const auto kept = [&] {
        std::size_t bytes = _kept_whole_page ? page_bytes(*_kept_whole_page) : 0;
        for (const auto& [number, page] : _prepared_pages) {
            bytes += page_bytes(*page);
        }
        return bytes;
    };
    const int ahead = _score_page + 1;
    while (kept() > KEPT_PAGES_BYTES) {
        auto furthest = _prepared_pages.end();
        for (auto entry = _prepared_pages.begin(); entry != _prepared_pages.end(); ++entry) {
            if (entry->first != ahead && (furthest == _prepared_pages.end() ||
                                          std::abs(entry->first - _score_page) > std::abs(furthest->first - _score_page))) {
                furthest = entry;
            }
        }
        if (furthest != _prepared_pages.end()) {
            _prepared_pages.erase(furthest);
        } else if (_kept_whole_page) {
            _kept_whole_page.reset();
        } else {
            // Nothing but the page ahead is left. It may exceed the bound by itself, and without
            // this exit the loop would not end.
            break;
        }
    }
}

// Ready means that the page on screen belongs to the service's current layout and that nothing is
// loading. Tiles alone do not show this, because an old page stays up while a new layout is made.
bool ScoreBridge::_score_layout_ready() const {
    return _score_access && !scoreLoading() && _score_page_count > 0 && !_score_tiles.isEmpty() &&
           _score_shown_revision == _score_access->revision();
}

bool ScoreBridge::show_prepared_page(int page) {
    const auto prepared = _prepared_pages.find(page);
    if (prepared == _prepared_pages.end() || prepared->second->revision != _score_shown_revision) {
        return false;
    }
    // The page is passed by value. The copy matters, as _apply_score_page erases this very entry
    // from _prepared_pages while it runs.
    _apply_score_page(*prepared->second);
    return true;
}

void ScoreBridge::request_score_page(int page) {
    // Page 1 while a lesson opens is the opening's; any other page is an action of its own.
    start_page_job(
        "score-page",
        ScoreTicket{.epoch = _score_access->epoch(), .allowance = page == FIRST_PAGE ? _opening_allowance : nullptr},
        [page](ScoreAccess::Hold& hold) { return std::optional(_render_page(hold, page, true)); }, false);
}

// Asks a worker to find the page that holds this moment. A page comes back when it is not the one
// shown; otherwise just the geometry is prepared and the answer is empty. Either way
// apply_requested_page places the cursor afterwards. The mapping and the shown page are captured
// when the job is asked for, so the worker does not read members that may change meanwhile.
void ScoreBridge::request_cursor_page(std::int64_t milliseconds) {
    start_page_job(
        "score-cursor-page", shown_layout_ticket(),
        [milliseconds, mapping = _score_lesson_mapping(),
         shown = _score_page](ScoreAccess::Hold& hold) -> std::optional<RenderedPage> {
            // Made here, the frame asks the engraving host what it lacks.
            const auto frame = hold->frame_at_lesson_time(milliseconds, mapping);
            // Without a frame or a cursor in it the shown page is taken, so its geometry is still
            // prepared and no page turn results.
            const int page = frame && frame->cursor ? frame->cursor->page : shown;
            if (page != shown) {
                return _render_page(hold, page, true);
            }
            hold->prepare_cursor_layout(page);
            hold->prepare_sounding_notes();
            return std::nullopt;
        },
        true);
}

// Page turns and cursor placements are numbered apart, so a newer request of one kind does not
// make a pending one of the other kind obsolete.
ScoreRequests& ScoreBridge::page_requests(bool place_cursor) {
    return place_cursor ? _score_cursor_placements : _score_page_turns;
}

// Takes a request number before the job starts and hands it to the answer, which is how
// apply_requested_page recognises a request that has been overtaken. The result is an optional
// within an optional: the outer one is empty when the job brought no result, the inner one when
// the work had no new page to show. Both arrive there as "no page".
void ScoreBridge::start_page_job(std::string name, ScoreTicket ticket, PageWork work, bool place_cursor) {
    const int request = page_requests(place_cursor).ask();
    emit scoreStateChanged();
    run_score_job(std::move(name), ticket, std::move(work),
                  [this, request, place_cursor](std::optional<std::optional<RenderedPage>> page,
                                                const std::exception_ptr& failure) {
                      apply_requested_page(request, place_cursor, page ? std::move(*page) : std::nullopt,
                                           failure);
                  });
}

void ScoreBridge::apply_requested_page(int request, bool place_cursor, std::optional<RenderedPage> page,
                                       const std::exception_ptr& failure) {
    // A later one of its kind was asked for, or the score was replaced.
    if (!page_requests(place_cursor).answered(request)) {
        return;
    }
    if (failure) {
        // The cursor stays where it is; the next tick asks again.
        log_score_failure(spdlog::level::err, "Could not render the score page", failure);
        set_status(QStringLiteral("Could not turn the page: ") + failure_text(failure));
        emit scoreStateChanged();
        return;
    }
    // The request counts as answered even if its page no longer fits. Such a page is left out, and
    // the page on screen stays.
    if (page && _matches_shown_engraving(*page)) {
        _apply_score_page(std::move(*page));
        note_opening_in_view();
    }
    // A standing transport's cursor waited for this page at the position it shows.
    if (place_cursor) {
        place_cursor_at_transport();
    }
    emit scoreStateChanged();
}

// A running transport is read from the clock, a standing one from the position last stored by a
// tick, so the cursor can be put back after a page change without waiting for the next tick.
void ScoreBridge::place_cursor_at_transport() {
    _place_score_cursor(transportActive() ? _practice_clock->position() : _transport_position);
    emit cursorChanged();
}

void ScoreBridge::prepare_page_ahead(int page) {
    // The revision is part of the key. Page 3 being rendered for an old layout does not keep page
    // 3 of the new layout from being asked for.
    const std::pair wanted{page, _score_shown_revision};
    // This is called on every successful cursor placement, so the usual cases return here at once:
    // past the last page, already prepared, or already under way.
    if (page > _score_page_count || _prepared_pages.contains(page) || _page_in_preparation == wanted) {
        return;
    }
    _page_in_preparation = wanted;
    run_score_job(
        "score-page-ahead", shown_layout_ticket(),
        [page](ScoreAccess::Hold& hold) { return _render_page(hold, page, true); },
        [this, wanted](std::optional<RenderedPage> rendered, const std::exception_ptr& failure) {
            // A later request may have put its own mark here meanwhile; that one must stay, or its
            // page could be asked for twice.
            if (_page_in_preparation == wanted) {
                _page_in_preparation.reset();
            }
            if (failure) {
                // The page is asked for again when the cursor reaches it.
                log_score_failure(spdlog::level::warn, "Could not render a score page ahead", failure);
            } else if (rendered && rendered->revision == _score_shown_revision &&
                       rendered->page != _score_page) {
                // Reached when the layout is still the one on screen and the reader has not moved
                // onto this page in the meantime. The new entry may push the kept pages over their
                // limit, so the bound is applied again.
                _prepared_pages[rendered->page] = std::make_shared<const RenderedPage>(std::move(*rendered));
                keep_pages_within_bound();
            }
        });
}

void ScoreBridge::_set_score_highlights(const std::vector<std::pair<double, double>>& anchors) {
    // The same notes usually sound over many ticks. Equal anchors return here, which spares the
    // view a rebuilt list and a signal for each of them.
    if (anchors == _score_highlight_anchors) {
        return;
    }
    _score_highlight_anchors = anchors;
    QVariantList highlights;
    highlights.reserve(static_cast<qsizetype>(anchors.size()));
    for (const auto& [x, y] : anchors) {
        highlights.append(QVariantMap{{QStringLiteral("x"), x}, {QStringLiteral("y"), y}});
    }
    _score_highlights = std::move(highlights);
    emit scoreHighlightsChanged();
}

bool ScoreBridge::browseScorePage(int direction) {
    return guarded("Could not turn the page", false, [&] {
        // While a worker lays the score out anew, its page is on its way.
        if (!_score_access || scoreLoading() || _score_page_count == 0) {
            return false;
        }
        // Any direction that is not positive turns back. On page 1 of 4 a turn back gives 0, which
        // is clamped to 1 and so is no turn, reported as false; a turn forward from 4 ends the
        // same way.
        const int target = std::clamp(_score_page + (direction > 0 ? 1 : -1), FIRST_PAGE, _score_page_count);
        if (target == _score_page) {
            return false;
        }
        // True is returned once the turn is under way. The page is up already if it was prepared,
        // and otherwise follows from a worker. The cursor is hidden because it belonged to the
        // page being left.
        _load_score_page(target);
        _cursor_visible = false;
        _set_score_highlights({});
        emit cursorChanged();
        return true;
    });
}

// The cursor.

void ScoreBridge::_place_score_cursor(double position) {
    // Past a long score's opening shown, nothing engraved stands for the
    // music yet: the cursor waits for the whole score rather than stand on
    // the opening's last notes.
    const bool past_opening = _opening_score_text && !_score_excerpt_active && _opening_end_seconds &&
                              position >= *_opening_end_seconds;
    if (past_opening) {
        _cursor_visible = false;
        _set_score_highlights({});
        return;
    }
    // The frame is read from prepared geometry, also while a worker renders
    // a page ahead. A page shown from another layout than the service's
    // keeps the cursor where it is until a page of the new layout is up (a
    // re-render, an excerpt switch and a lesson's commit place it there).
    const auto milliseconds = round_half_even_int(position * 1000.0);
    // The time goes in as whole milliseconds, halves rounded to even: 0.0625 s is 62.5 ms and
    // becomes 62. An empty result means there is nothing to read for the shown revision, and the
    // cursor is left as it was.
    const auto prepared = _score_access->prepared_frame(_score_shown_revision, milliseconds, _score_lesson_mapping());
    if (!prepared) {
        return;
    }
    // The engraving host is asked on a worker; the cursor waits for it. So
    // does a standing cursor while a worker keeps the service busy, as no
    // tick comes to place it later, and a hidden one (a page just put up,
    // whose measure outlines a worker finds meanwhile), so that it is placed
    // once that work is done; a shown cursor that moves waits for a tick.
    const auto& frame = prepared->frame;
    if (prepared->needs_toolkit || (!frame && (!transportActive() || !_cursor_visible))) {
        request_cursor_page(milliseconds);
        return;
    }
    // What remains here is a visible cursor on a running transport. It keeps its place for this
    // tick, and the next one tries again.
    if (!frame) {
        return;
    }
    const auto& anchor = frame->cursor;
    // The frame is known but has no place for the cursor at this moment, so the cursor is hidden
    // rather than left at an outdated spot.
    if (!anchor || !anchor->x) {
        _cursor_visible = false;
        _set_score_highlights({});
        return;
    }
    // A page rendered ahead goes up at once; another waits for a worker,
    // and the cursor with it.
    if (anchor->page != _score_page && !show_prepared_page(anchor->page)) {
        request_cursor_page(milliseconds);
        return;
    }
    _cursor_x = *anchor->x;
    _cursor_y = anchor->y.value_or(0.0);
    // Each value falls back to the one before it: the system's y to the cursor's y, the bounds to
    // the system's y, and the reach to the bounds. With neither bounds nor reach, and a system y
    // of 300, top, bottom and both reaches are all 300. Index 1 is the upper edge and index 3 the
    // lower one.
    _cursor_system_y = frame->system_y.value_or(_cursor_y);
    _cursor_system_top = frame->system_bounds ? (*frame->system_bounds)[1] : _cursor_system_y;
    _cursor_system_bottom = frame->system_bounds ? (*frame->system_bounds)[3] : _cursor_system_y;
    _cursor_system_reach_top = frame->system_reach ? (*frame->system_reach)[1] : _cursor_system_top;
    _cursor_system_reach_bottom = frame->system_reach ? (*frame->system_reach)[3] : _cursor_system_bottom;
    _cursor_visible = true;
    _set_score_highlights(prepared->sounding_anchors);
    // Uses the cursor's x and system top, so it comes after they are set, and after any page turn,
    // which clears the line state it builds on.
    follow_cursor_line(position);
    prepare_page_ahead(anchor->page + 1);
}

// The view.

double ScoreBridge::view_margin() const {
    return score::ReadingZoom::margin(_view_box[2] > 0.0 ? _score_view_width / _view_box[2] : 0.0);
}

// Gives the view in the units of the page. A view 1000 pixels wide on a view box 2000 wide makes
// 0.5 pixels per unit, so a height of 600 pixels covers 1200 units. While no scale is known,
// because either width is still 0, the height of the page's view box stands in and nothing is
// divided by zero.
score::ReadingView ScoreBridge::reading_view() const {
    const double pixels_per_unit = _view_box[2] > 0.0 ? _score_view_width / _view_box[2] : 0.0;
    const double height = pixels_per_unit > 0.0 ? _score_view_height / pixels_per_unit : _view_box[3];
    return score::ReadingView(_score_systems, height, view_margin(), _view_box[1]);
}

// Decides which part of the page is in view and what is shown of the line to come. It runs in a
// fixed order: detect a jump, find the line being played, look ahead if that changed, choose the
// top of the view, then build the coming line from all of these.
void ScoreBridge::follow_cursor_line(double position) {
    const bool jumped =
        !_followed_position || position < *_followed_position || position - *_followed_position > JUMP_SECONDS;
    // Stored even when the view does not follow the cursor, so that a later jump is still measured
    // from the last tick. The first position, a step back, or a step forward of more than
    // JUMP_SECONDS counts as a jump, and it resumes following after the reader has scrolled away.
    _followed_position = position;
    if (jumped) {
        _score_follows_cursor = true;
        _line_played.reset();
    }
    if (!_score_follows_cursor) {
        return;
    }
    const score::ReadingView view = reading_view();
    const auto line = view.system_at(_cursor_system_top);
    const auto measure = _timeline->measure_index_at(position);
    // Without a line or a measure there is nothing to lead the eye to. The line state is
    // forgotten, so the next line found starts afresh.
    if (!line || !measure) {
        _line_played.reset();
        _coming_line.reset();
        return;
    }
    const score::Stretch page{_view_box[0], _view_box[0] + _view_box[2]};
    const std::optional<score::LinePlayed> before = _line_played;
    _line_played = score::LinePlayed::after(before, *line, static_cast<int>(*measure), _cursor_x, page.left);
    // Looking ahead reads a frame for each measure it tries, so it is done again only when the
    // place being played differs from the one of the tick before.
    if (!before || *before != *_line_played) {
        _line_ahead = score::line_ahead(
            *_line_played, _cursor_x, page,
            [&](std::size_t ahead) { return entry_ahead(view, *measure, ahead); },
            [&](std::size_t ahead) { return last_before(view, *measure, ahead); });
    }
    // The old top is kept to tell whether the view moves in this tick. After a jump no current top
    // is passed on, so the new one is not chosen relative to a place the music has left.
    const std::optional<double> before_top = _score_view_top;
    _score_view_top = view.top_for(*line, jumped ? std::nullopt : _score_view_top,
                                   _line_ahead.coming ? std::optional(_line_ahead.coming->line) : std::nullopt);
    if (_score_view_top != before_top) {
        // _coming_line still holds what the previous tick showed. The question here is how the
        // view gets from that to the new top, so this has to run before _coming_line is replaced
        // below.
        _score_view_turns_in_place =
            !jumped && before_top && view.turns_in_place(_coming_line, *before_top, *line, *_score_view_top);
    }
    _coming_line = view.coming_line(*_score_view_top, *_line_played, _line_ahead.coming, page,
                                    _line_ahead.rest, _line_ahead.then, _line_ahead.past, _line_ahead.back);
}

std::optional<score::LineEntry> ScoreBridge::entry_ahead(const score::ReadingView& view, std::size_t measure,
                                                         std::size_t ahead) {
    // `ahead` counts from the measure after the one being played: with measure 7 played, 0 stands
    // for index 8 and 2 for index 10. An index past the last measure has no entry.
    const std::size_t index = measure + 1 + ahead;
    if (index >= _timeline->ordered_measures.size()) {
        return std::nullopt;
    }
    if (const auto known = _measure_entries.find(index); known != _measure_entries.end()) {
        return known->second;
    }
    const std::optional<score::LineEntry> entry = entry_at_ms(view, _timeline->measure_entry_ms(index));
    // Just the entries that were found are kept. A missing one is looked up again next time, as
    // its geometry may have been prepared by then.
    if (entry) {
        _measure_entries.emplace(index, *entry);
    }
    return entry;
}

// Finds the last place before a measure ahead begins. It needs that measure's own entry first, so
// it is empty whenever entry_ahead is; the search then gets the measure's start time, the notation
// onsets and a way to turn a time into a place.
std::optional<score::LineEntry> ScoreBridge::last_before(const score::ReadingView& view, std::size_t measure,
                                                         std::size_t ahead) {
    const std::optional<score::LineEntry> entered = entry_ahead(view, measure, ahead);
    if (!entered) {
        return std::nullopt;
    }
    return score::last_place_before(
        *entered, _timeline->measure_entry_ms(measure + 1 + ahead), _timeline->notation_onsets_ms,
        [&](std::int64_t milliseconds) { return entry_at_ms(view, milliseconds); });
}

std::optional<score::LineEntry> ScoreBridge::entry_at_ms(const score::ReadingView& view,
                                                         std::int64_t milliseconds) {
    const auto prepared =
        _score_access->prepared_frame(_score_shown_revision, milliseconds, _score_lesson_mapping());
    // Reads prepared geometry and nothing else. Where that does not suffice the place counts as
    // unknown and no worker is asked, since looking ahead is optional and must not hold up the
    // cursor.
    if (!prepared || prepared->needs_toolkit || !prepared->frame) {
        return std::nullopt;
    }
    return view.entry_of(*prepared->frame, _score_page);
}

QVariantMap ScoreBridge::comingLine() const {
    if (!_coming_line) {
        return {};
    }
    // Without a second stretch, thenLeft equals right, which leaves no room between the two, and
    // its source bounds are 0. The view can thus read the same keys in both cases.
    return {{QStringLiteral("sourceTop"), _coming_line->source.top},
            {QStringLiteral("sourceBottom"), _coming_line->source.bottom},
            {QStringLiteral("top"), _coming_line->top},
            {QStringLiteral("bottom"), _coming_line->bottom},
            {QStringLiteral("left"), _coming_line->left},
            {QStringLiteral("right"), _coming_line->right},
            {QStringLiteral("shift"), _coming_line->shift},
            {QStringLiteral("thenLeft"), _coming_line->then ? _coming_line->then_left : _coming_line->right},
            {QStringLiteral("thenShift"), _coming_line->then_shift},
            {QStringLiteral("thenSourceTop"), _coming_line->then ? _coming_line->then->top : 0.0},
            {QStringLiteral("thenSourceBottom"), _coming_line->then ? _coming_line->then->bottom : 0.0}};
}

void ScoreBridge::scoreScrolledAway() {
    // The exchange makes the reset and the signal happen once, at the moment following stops,
    // however many scroll events come after it.
    if (std::exchange(_score_follows_cursor, false)) {
        _line_played.reset();
        _coming_line.reset();
        emit cursorChanged();
    }
}

void ScoreBridge::followCursorAgain() {
    guarded("Could not follow the cursor", [&] {
        _score_follows_cursor = true;
        // With no position to compare to, the next call of follow_cursor_line counts as a jump and
        // chooses the top of the view anew. That happens at once if the cursor is visible, and
        // otherwise when it is next placed.
        _followed_position.reset();
        if (_cursor_visible) {
            follow_cursor_line(transportActive() ? _practice_clock->position() : _transport_position);
        }
        emit cursorChanged();
    });
}

QPointF ScoreBridge::comingLinePoint(double x, double y) const {
    // A point outside the coming line, or any point while there is none, lies on the page as drawn
    // and is returned unchanged.
    const auto point = _coming_line ? _coming_line->page_point(x, y) : std::nullopt;
    return point ? QPointF(point->first, point->second) : QPointF(x, y);
}

QString ScoreBridge::lessonScreenShows() const {
    const auto profile = _profile();
    return QString::fromStdString(profile ? profile->lesson_screen_shows : _lesson_screen_shows);
}

bool ScoreBridge::setLessonScreenShows(const QString& shows) {
    return guarded("Could not change what the lesson screen shows", false, [&] {
        const std::string chosen = shows.toStdString();
        // A value that is not in the list is refused before anything is stored, and the caller
        // gets false.
        if (std::ranges::find(LESSON_SCREEN_SHOWS, chosen) == LESSON_SCREEN_SHOWS.end()) {
            return false;
        }
        // Without a coordinator the choice is held by the bridge itself. With one it belongs to
        // the profile, which is copied, changed and saved, and left alone if the value is already
        // there.
        if (_coordinator == nullptr) {
            _lesson_screen_shows = chosen;
        } else if (_coordinator->profile()->lesson_screen_shows != chosen) {
            auto changed = *_coordinator->profile();
            changed.lesson_screen_shows = chosen;
            _coordinator->save_profile(changed);
        }
        emit settingsChanged();
        return true;
    });
}

QVariantMap ScoreBridge::lessonScreenRoom(double room, const QString& shows, double page_height) const {
    // Any text other than the two named here is treated as the choice of both, so an unknown value
    // still shows the score and the falling notes.
    const auto chosen = shows == QStringLiteral("score")           ? score::LessonScreenShows::score
                        : shows == QStringLiteral("falling_notes") ? score::LessonScreenShows::falling_notes
                                                                   : score::LessonScreenShows::score_and_falling_notes;
    const score::LessonScreenRoom split = score::LessonScreenRoom::of(room, chosen, page_height);
    return {{QStringLiteral("score"), split.score}, {QStringLiteral("fallingNotes"), split.falling_notes}};
}

int ScoreBridge::render_width_of(double view_width) const {
    return score::ReadingZoom::layout_width(view_width, _score_zoom);
}


void ScoreBridge::tickCursor() {
    // Exceptions are caught here so that none leaves the tick, and they go to report_tick_failure,
    // which limits how often they are reported.
    try {
        _announce_standalone_change();
        if (!transportActive() || !_score_access || !_practice_clock) {
            return;
        }
        tick(_practice_clock->position());
    } catch (...) {
        report_tick_failure(std::current_exception());
    }
}

void ScoreBridge::tick(double position) {
    const auto section = _selected_section();
    // The loop is advanced first because it can move the clock. When it reports a change, the
    // position handed in is outdated and is read again before the metrics and the end of the
    // section are judged by it.
    if (practiceActive() && _coordinator != nullptr && _coordinator->tick_practice_loop()) {
        position = _practice_clock->position();
        _reset_live_practice_metrics();
        emit practiceTransportChanged();
    }
    if (practiceActive()) {
        _update_live_practice_metrics(position);
    }
    // A paused section or one still counting down is not finished, even if its position is at the
    // end.
    if (practiceActive() && section && position >= section->end_time && !practicePaused() &&
        practiceCountdown() == 0) {
        finish_section(*section);
        // Ticks rarely hit the end exactly. If a section ends at 12.0 and the tick comes at
        // 12.013, the rest of this tick works with 12.0, so the cursor does not step into the next
        // measure.
        position = section->end_time;
        emit practiceTransportChanged();
    } else if (!practiceActive() && position >= practiceDuration() && !transportPaused()) {
        finish_listening();
        position = practiceDuration();
        _record_lesson_end();
        emit practiceTransportChanged();
    }
    // Stored after the corrections above, because place_cursor_at_transport later takes a standing
    // transport's position from here.
    _transport_position = position;
    if (!practiceMode()) {
        _update_player_state(position, false, false);
    }
    if (!_shown_score_busy()) {
        _place_score_cursor(position);
    }
    if (_coordinator == nullptr && !practiceActive()) {
        refresh_playback_keys(position);
    }
    emit cursorChanged();
}

void ScoreBridge::finish_section(const LessonSection& section) {
    // There are three endings: without a coordinator the clock is stopped and set to the section's
    // end, a full playthrough is concluded, and any other practice completes a round.
    if (_coordinator == nullptr) {
        _practice_clock->stop();
        _practice_clock->seek(section.end_time);
    } else if (_is_full_playthrough()) {
        _finish_full_playthrough(true);
        emit practiceActiveChanged();
        emit statusChanged();
    } else {
        _complete_practice_round();
        // The countdown shows the finished round's figures from its first frame.
        _update_live_practice_metrics(section.end_time, true);
    }
}

void ScoreBridge::finish_listening() {
    if (_coordinator != nullptr) {
        _coordinator->pause_playback();
        _coordinator->seek_playback(practiceDuration());
        return;
    }
    _practice_clock->stop();
    _practice_clock->seek(practiceDuration());
    _preview_paused = true;
}

void ScoreBridge::refresh_playback_keys(double position) {
    // Limits the search to notes that can still sound. With a longest note of 4 s and a position
    // of 10 s, notes that started at 6 s or earlier are skipped. This relies on
    // _maximum_note_duration covering every note of the timeline.
    const auto first = starts_up_to(_timeline->starts, position - _maximum_note_duration);
    const auto last = starts_up_to(_timeline->starts, position);
    std::set<int> sounding;
    for (auto index = first; index < last; ++index) {
        // The indexes come from `starts` and are used on `notes`, so both lists have to be in the
        // same order.
        const auto& note = _timeline->notes[index];
        if (position < practice::key_release(note)) {
            sounding.insert(note.pitch);
        }
    }
    _playback_sounding_pitches = std::move(sounding);
    _refresh_active_pitches();
}

void ScoreBridge::report_tick_failure(const std::exception_ptr& failure) {
    const double now = PracticeClock::monotonic_seconds();
    // A tick that fails is likely to fail again on the next one. Within the interval further
    // failures are passed over, so they flood neither the log nor the status.
    if (_tick_failure_logged_at && now - *_tick_failure_logged_at < TICK_FAILURE_LOG_INTERVAL_SECONDS) {
        return;
    }
    _tick_failure_logged_at = now;
    // Rethrown inside guarded, so a tick's failure is handled in the same way as those of the
    // bridge's other actions.
    guarded("Could not move the cursor", [&] { std::rethrow_exception(failure); });
}

// The falling notes.

std::vector<ScoreBridge::FallingNote> ScoreBridge::falling_notes(double visible_seconds) {
    return guarded("Could not show the falling notes", std::vector<FallingNote>{}, [&] {
        std::vector<FallingNote> shown;
        if (!_practice_clock || _timeline->notes.empty()) {
            return shown;
        }
        const double now = _practice_clock->position();
        const auto end = starts_up_to(_timeline->starts, now + visible_seconds);
        const auto section = _score_excerpt_active ? _selected_section() : std::nullopt;
        // Looks at no more than FALLING_NOTES_LIMIT notes, those that start last before the edge
        // of the view. The comparison comes first because the indexes are unsigned, and
        // subtracting from a smaller `end` would wrap round to a huge number.
        const auto first = end > static_cast<std::size_t>(FALLING_NOTES_LIMIT) ? end - FALLING_NOTES_LIMIT : 0;
        for (auto index = first; index < end; ++index) {
            const auto& note = _timeline->notes[index];
            const double ends_at = practice::key_release(note);
            // A note beyond the keyboard has no key to fall onto.
            if (ends_at < now - FALLING_NOTE_AFTERGLOW_SECONDS || note.pitch < LOWEST_KEY || note.pitch > HIGHEST_KEY) {
                continue;
            }
            if (section && (note.measure < section->start_measure || note.measure > section->end_measure)) {
                continue;
            }
            // Outside practice mode, where nothing says a hand is left out,
            // both hands fall.
            QString hand = note_hand(note);
            if (practiceMode() && !_practice_hand_enabled(hand)) {
                continue;
            }
            // The offset is relative to now: at 10.0 s a note starting at 12.5 has 2.5, and one
            // that started at 9.0 has -1.0. Very short notes are given the default duration as a
            // minimum, so they remain visible.
            shown.push_back({note.pitch, _pitch_x_ratio(note.pitch), note.started_at, note.started_at - now,
                             std::max(practice::DEFAULT_NOTE_DURATION_SECONDS, ends_at - note.started_at),
                             std::move(hand)});
        }
        return shown;
    });
}

QVariantList ScoreBridge::visibleNotes(double visible_seconds) {
    QVariantList rows;
    for (const FallingNote& note : falling_notes(visible_seconds)) {
        rows.append(QVariantMap{{QStringLiteral("pitch"), note.pitch},
                                {QStringLiteral("x"), note.x},
                                {QStringLiteral("startedAt"), note.started_at},
                                {QStringLiteral("startOffset"), note.start_offset},
                                {QStringLiteral("duration"), note.duration},
                                {QStringLiteral("hand"), note.hand}});
    }
    return rows;
}

// The excerpt of the practised section.

bool ScoreBridge::_failed_in_engraving_service(const std::exception_ptr& failure) {
    // The type of a stored exception can be found out only by throwing it again. The pointer must
    // not be null, which the caller checks first.
    try {
        std::rethrow_exception(failure);
    } catch (const score::EngravingServiceError&) {
        return true;
    } catch (...) {
        return false;
    }
}

void ScoreSource::load_into(score::VerovioScoreService& service, score::PageSize page_size) const {
    if (excerpt) {
        service.load_section(path, text, excerpt->first, excerpt->second, page_size);
    } else {
        service.load(path, text, page_size);
    }
}

void ScoreBridge::drop_score_taps() {
    _score_taps.clear();
    ++_score_tap_line;
    if (std::exchange(_score_tap_resolving, false)) {
        emit scoreStateChanged();
    }
}

// Cuts the bridge off from work on the score shown so far: pending taps, page requests and
// prepared pages are dropped, and results that carry the old epoch can be told apart from new
// ones. The new epoch is returned for the work that follows.
std::uint64_t ScoreBridge::advance_score_epoch() {
    drop_score_taps();
    // Read before the flags are cleared, as it decides whether the view has to hear of a change.
    const bool was_busy = _score_switching || _score_page_turns.pending || _score_cursor_placements.pending;
    _score_switching = false;
    _score_page_turns.drop();
    _score_cursor_placements.drop();
    _prepared_pages.clear();
    _page_in_preparation.reset();
    const auto epoch = _score_access->advance_epoch();
    if (was_busy) {
        emit scoreStateChanged();
    }
    return epoch;
}

void ScoreBridge::switch_score(ScoreSource source, std::optional<std::uint64_t> unchanged_revision) {
    const bool excerpt = source.excerpt.has_value();
    const auto epoch = advance_score_epoch();
    _score_switching = true;
    _score_switching_to_excerpt = excerpt;
    // Remembered so that apply_switched_score can tell whether the view was laid out at another
    // width while the switch was under way.
    _score_switch_layout_width = _score_layout_width;
    emit scoreStateChanged();
    run_score_job(
        "score-switch", ScoreTicket{.epoch = epoch, .engraving = source.engraving()},
        [source = std::move(source), unchanged_revision,
         shown = _score_access->shown()](ScoreAccess::Hold& hold) -> std::optional<RenderedPage> {
            // Work abandoned meanwhile left the engraving as it was shown.
            if (unchanged_revision == hold.revision()) {
                // The empty answer leaves the page on screen as it is and just ends the switch. If
                // no revision was given the comparison is false, so the score is loaded in any
                // case.
                return std::nullopt;
            }
            // Comes before the load, because a load that fails halfway may already have altered
            // the engraving.
            hold.changed();
            source.load_into(hold.service(), hold.page_size_of(shown));
            return _render_page(hold, FIRST_PAGE, true);
        },
        [this, epoch, excerpt](std::optional<std::optional<RenderedPage>> page, const std::exception_ptr& failure) {
            apply_switched_score(epoch, excerpt, page ? std::move(*page) : std::nullopt, failure);
        });
}

void ScoreBridge::apply_switched_score(std::uint64_t epoch, bool excerpt, std::optional<RenderedPage> page,
                                       const std::exception_ptr& failure) {
    // Another score was asked for since; its own result settles the view.
    if (epoch != _score_access->epoch()) {
        return;
    }
    _score_switching = false;
    if (failure) {
        log_score_failure(spdlog::level::err, "Could not switch the score", failure);
        set_status((excerpt ? QStringLiteral("Could not show the practised measures: ")
                            : QStringLiteral("Could not show the whole score: ")) +
                   failure_text(failure));
        // The engraving shown may hold part of the excerpt now: the whole
        // score comes back (unless it is shown as its engraving holds it). A
        // failed whole score is tried again at the next restore.
        if (excerpt && _lesson && !_lesson->source_path.empty()) {
            // This cannot go round in circles. The switch it may start is for the whole score, and
            // if that fails too it arrives here with `excerpt` false.
            bring_back_whole_score();
        }
    } else if (page) {
        // A layout made meanwhile on the engraving shown may have come after
        // the switch took its page size: the new score follows that layout.
        const bool relayout = _score_layout_width != _score_switch_layout_width && !_score_rendering;
        // If a new layout follows, the cursor is not placed now: render_layout would hide it
        // again, and its result places it. For example, a switch begun at width 1200 during which
        // a layout of 900 was applied is laid out once more at 900.
        show_switched_page(excerpt, std::move(*page), !relayout);
        if (relayout) {
            render_layout(_score_layout_width);
        }
    }
    emit scoreStateChanged();
}

void ScoreBridge::show_switched_page(bool excerpt, RenderedPage page, bool place_cursor) {
    // The whole score's page is kept when an excerpt replaces it. Going from one excerpt to
    // another leaves it untouched, since the page on screen is then an excerpt's and must not take
    // its place.
    if (excerpt && !_score_excerpt_active) {
        _kept_whole_page = _score_tiles.isEmpty() ? nullptr : shown_page();
        _kept_whole_layout_width = _score_layout_width;
    } else if (!excerpt) {
        _kept_whole_page.reset();
    }
    _score_excerpt_active = excerpt;
    // Follows the change of the flag, from which the mapping is built on its next use, and
    // precedes the placing of the cursor below, which needs the new mapping.
    _invalidate_score_mapping();
    _cursor_visible = false;
    _set_score_highlights({});
    _apply_score_page(std::move(page));
    emit scoreNavigationReset();
    if (place_cursor) {
        place_cursor_at_transport();
    }
}

// The revision at which the whole score was last shown. It is empty while an excerpt is up and the
// whole page has not been kept, so a caller cannot mistake the excerpt's revision for it.
std::optional<std::uint64_t> ScoreBridge::whole_score_revision() const {
    if (!_score_excerpt_active) {
        return _score_shown_revision;
    }
    return _kept_whole_page ? std::optional(_kept_whole_page->revision) : std::nullopt;
}

// While an opening's text is set it takes the place of the full text, and the source is marked as
// an opening.
ScoreSource ScoreBridge::lesson_score_source() const {
    if (_opening_score_text) {
        return ScoreSource{.path = _lesson->source_path, .text = _opening_score_text, .opening = true};
    }
    return ScoreSource{_lesson->source_path, _lesson_score_text};
}

void ScoreBridge::bring_back_whole_score() {
    const auto source = lesson_score_source();
    // Decides among three ways: nothing to do if the whole score is already shown at this
    // revision, a full switch if no kept page matches it, and otherwise the kept page without
    // loading anything.
    const auto whole = _score_access->revision(source.engraving());
    if (!_score_excerpt_active && _score_shown_revision == whole) {
        return;
    }
    if (!_score_excerpt_active || !_kept_whole_page || _kept_whole_page->revision != whole) {
        switch_score(source);
        return;
    }
    // The whole score's engraving is as it was shown: its page and geometry
    // are at hand. A layout made for the excerpt meanwhile follows, and
    // places the cursor on its own page (until then the cursor is hidden).
    const int layout_width = std::exchange(_score_layout_width, _kept_whole_layout_width);
    // Say the whole score was kept at width 1200 and the excerpt was since laid out at 900. The
    // width in use goes back to 1200 to match the kept page, and a layout at 900 is then started.
    // A render already under way makes this unnecessary, as its own result settles the width.
    const bool relayout = layout_width != _score_layout_width && !_score_rendering;
    // The kept page is passed as a copy, since show_switched_page clears _kept_whole_page before
    // it uses the page.
    show_switched_page(false, *_kept_whole_page, !relayout);
    if (relayout) {
        render_layout(layout_width);
    }
}

// Does nothing without a section, a lesson with a source path and the score itself, or while a
// lesson is still loading. The excerpt is cut from the lesson's full text by its first and last
// measure.
void ScoreBridge::_activate_section_score() {
    const auto section = _selected_section();
    if (!section || !_lesson || _lesson->source_path.empty() || !_score_access || _lesson_loads_in_flight > 0) {
        return;
    }
    switch_score(ScoreSource{_lesson->source_path, _lesson_score_text,
                             std::pair(section->start_measure, section->end_measure)});
}

void ScoreBridge::_restore_full_score() {
    // The excerpt shown, or on its way.
    const bool excerpt = _score_switching ? _score_switching_to_excerpt : _score_excerpt_active;
    if (!excerpt || !_lesson || _lesson->source_path.empty() || !_score_access || _lesson_loads_in_flight > 0) {
        return;
    }
    // Work on the excerpt is of no more use.
    advance_score_epoch();
    // The epoch is advanced even when the kept page is used and no switch is started; otherwise an
    // excerpt still on its way could replace the whole score afterwards.
    bring_back_whole_score();
}

void ScoreBridge::note_opening_in_view() {
    // The whole score engraved behind an opening keeps the allowance it began with.
    if (_opening_allowance && _lesson && !_lesson_loading && _lesson_loads_in_flight == 0 &&
        !_whole_score_awaits_width && !_score_rendering && !_score_tiles.isEmpty() &&
        _score_shown_revision == _score_access->revision()) {
        _opening_allowance.reset();
    }
}

// The background re-render.

void ScoreBridge::resizeScore(double width, double height) {
    guarded("Could not resize the score", [&] {
        // Written so that a size that is not a number is ignored too.
        if (!(width >= MINIMUM_VIEW_WIDTH) || !(height >= MINIMUM_VIEW_HEIGHT)) {
            return;
        }
        // Stored before the returns below, so that a lesson opened later finds the size of the
        // view and the layout width already known.
        _score_view_width = width;
        _score_view_height = height;
        // A zoom near the one in use keeps the layout: a view that settles
        // by a few pixels is not laid out again.
        if (const double zoom = score::ReadingZoom::for_view(height); std::abs(zoom - _score_zoom) > ZOOM_TOLERANCE) {
            _score_zoom = zoom;
        }
        const int render_width = render_width_of(width);
        _view_layout_width = render_width;
        // A lesson that opens is laid out at the width when it comes.
        if (!_lesson || !_score_access || _score_opening) {
            return;
        }
        _view_layout_width_told();
        if (render_width == _score_layout_width || (_score_rendering && render_width == _score_render_width)) {
            return;
        }
        render_layout(render_width);
    });
}

void ScoreBridge::render_layout(int render_width) {
    _score_rendering = true;
    _score_error.clear();
    // From here on the result of an earlier render has an outdated generation and is ignored when
    // it arrives, so among several quick resizes the last one counts.
    ++_score_render_generation;
    _score_render_width = render_width;
    _cursor_visible = false;
    _set_score_highlights({});
    emit scoreStateChanged();
    emit cursorChanged();
    start_score_render(false);
}

void ScoreBridge::start_score_render(bool retry) {
    // A layout asked while a lesson opens is part of its opening.
    const ScoreRenderResult started{.generation = _score_render_generation,
                                    .epoch = _score_access->epoch(),
                                    .render_width = _score_render_width,
                                    .retry = retry,
                                    .allowance = _opening_allowance};
    // While a lesson opens, the layout is made for its score: the engraving
    // shown until then (an excerpt, whose host may be stuck) goes with the
    // lesson that the load replaces.
    const auto engraving = _score_opening ? Engraving::whole : _score_access->shown();
    try {
        start_worker("score-renderer", [this, access = _score_access, started, engraving](std::stop_token stop) {
            auto result = started;
            auto hold = access->hold(engraving, result.allowance);
            // A score replaced since the start makes the work pointless.
            if (hold.epoch() == result.epoch) {
                // When the epoch has moved on, this is skipped and the result goes out with
                // neither a page nor an error. The receiver sees the old epoch and renders again,
                // so rendering does not stay marked as under way.
                try {
                    hold.changed();
                    hold->set_continuous_layout(result.render_width);
                    result.page = _render_page(hold, FIRST_PAGE, true);
                } catch (...) {
                    result.error = std::current_exception();
                }
            }
            // Sent while the score is held, so it arrives before the result
            // of any later work on the score.
            if (!stop.stop_requested()) {
                emit scoreRenderCompleted(QVariant::fromValue(result));
            }
        });
    } catch (...) {
        _score_rendering = false;
        // No worker was started, so no result will come to clear the flag. It is cleared here, and
        // the failure is passed on to the caller.
        emit scoreStateChanged();
        throw;
    }
}

void ScoreBridge::render_again() {
    if (!_lesson) {
        _score_rendering = false;
        emit scoreStateChanged();
        return;
    }
    // The new render replaces the one that was overtaken. It reads the epoch afresh in
    // start_score_render, so it belongs to the score shown now.
    ++_score_render_generation;
    start_score_render();
}

void ScoreBridge::log_score_failure(spdlog::level::level_enum level, std::string_view what,
                                    const std::exception_ptr& failure) const {
    const bool named = _lesson && !_lesson->source_path.empty();
    log_failure(application_logger(), level,
                named ? fmt::format("{} ({})", what, _lesson->source_path.string()) : std::string(what),
                failure);
}

void ScoreBridge::show_render_failure(const std::exception_ptr& failure) {
    log_score_failure(spdlog::level::err, "Could not resize and render the score", failure);
    _score_error = QStringLiteral("The score cannot be shown at this size: ") + failure_text(failure);
    _status = _score_error;
    emit statusChanged();
}

void ScoreBridge::_apply_score_render_result(const QVariant& value) {
    guarded("Could not show the score", [&] {
        if (!value.canConvert<ScoreRenderResult>()) {
            return;
        }
        auto result = value.value<ScoreRenderResult>();
        // A newer render has been started, and its result will settle the state, so nothing is
        // changed or announced here.
        if (result.generation != _score_render_generation) {
            return;
        }
        // The render is the latest one, but the score changed beneath it: it was replaced, or
        // other work altered the engraving after the page was made. Since no other render is on
        // its way, a new one has to be started.
        const bool overtaken = result.epoch != _score_access->epoch() ||
                               (result.page && !_matches_shown_engraving(*result.page));
        if (overtaken) {
            render_again();
            return;
        }
        if (result.error && !result.retry && _failed_in_engraving_service(result.error)) {
            // The service is started again for the next request: render on
            // it, so the page matches the service and the cursor returns.
            ++_score_render_generation;
            // Marked as a retry, so a second failure of the service falls through to the error
            // shown below instead of starting yet another attempt.
            start_score_render(true);
            return;
        }
        if (result.error) {
            show_render_failure(result.error);
            _score_rendering = false;
        } else {
            _score_rendering = false;
            // Recorded on success alone. After a failure the old width stays, so resizeScore does
            // not take the failed width for one already in use and can ask for it again.
            _score_layout_width = result.render_width;
            // The page is set at this point: the epoch matches, so the worker did render, and a
            // render that failed would have left an error instead.
            _apply_score_page(std::move(*result.page));
            place_cursor_at_transport();
            note_opening_in_view();
        }
        emit scoreStateChanged();
    });
}

}  // namespace cantaro::qt
