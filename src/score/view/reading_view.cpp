#include "score/view/reading_view.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace cantaro::score {
namespace {

// Page units within which a band counts as in view: the rounding of a
// scroll to whole pixels.
constexpr double IN_VIEW_TOLERANCE = 0.5;

// The left of the measure `back` the cursor comes back to, where the played
// part ending there still holds all it plays of the line `coming` on the
// way, drawn from its start or entry, up to its `last` place there.
std::optional<double> back_keeping_visit(const LineEntry& coming, const LineEntry& back, Stretch page,
                                         const std::optional<LineEntry>& last) {
    if (!last || last->line != coming.line) {
        return std::nullopt;
    }
    const double start = LinePlayed::passed_before(coming.x, page.left).value_or(page.left);
    const double left = back.x - LinePlayed::MEASURE_LEAD_UNITS;
    const double visit_drawn_to = page.left + last->x + ReadingZoom::MARK_RADIUS_UNITS - start;
    return left >= visit_drawn_to ? std::optional(left) : std::nullopt;
}

// The line `found` the cursor goes on to from the line `coming`, drawn
// after it: after its end where the cursor plays it to its end and goes on
// to the next line down from its start, else after the cursor's `last`
// place there.
std::optional<LineAfter> line_after(const LineEntry& coming, const LineEntry& found, Stretch page,
                                    const std::optional<LineEntry>& last) {
    if (found.line == coming.line + 1 && !LinePlayed::passed_before(found.x, page.left)) {
        return LineAfter{found, page.right};
    }
    if (last && last->line == coming.line) {
        return LineAfter{found, last->x + ReadingZoom::MARK_RADIUS_UNITS};
    }
    return std::nullopt;
}

// The played part drawn over: ending at `back` where that leaves enough.
std::optional<Stretch> played_stretch(const LinePlayed& played, Stretch page, std::optional<double> back) {
    if (!played.right || *played.right <= page.left) {
        return std::nullopt;
    }
    const bool kept_back = back && *back - page.left >= LinePlayed::LEAST_PASSED_UNITS;
    return Stretch{page.left, kept_back ? std::min(*played.right, *back) : *played.right};
}

}  // namespace

ReadingView::ReadingView(std::vector<SystemBand> systems, double height, double margin, double page_top)
    : systems_(std::move(systems)), height_(std::max(0.0, height)), margin_(std::max(0.0, margin)),
      page_top_(page_top) {}

double ReadingView::clamped(double top) const {
    const double last = systems_.empty() ? page_top_ : systems_.back().bottom + margin_ - height_;
    return std::clamp(top, page_top_, std::max(page_top_, last));
}

bool ReadingView::nearly_shows(double top, const SystemBand& band) const {
    // Low notes may reach into that margin: where they are known, they show.
    const double foot = band.bottom - margin_;
    return shows(top, {band.top, band.notes ? std::max(foot, band.notes->bottom) : foot});
}

bool ReadingView::shows(double top, const SystemBand& band) const {
    // What a line draws above the page's top (a text's letters) is cut off
    // on any view.
    return std::max(band.top, page_top_) >= top - IN_VIEW_TOLERANCE && band.bottom <= top + height_ + IN_VIEW_TOLERANCE;
}

double ReadingView::top_for(std::size_t system, std::optional<double> shown_top,
                            std::optional<std::size_t> coming) const {
    if (system >= systems_.size()) {
        return clamped(shown_top.value_or(page_top_));
    }
    const std::optional<std::size_t> next =
        coming && *coming < systems_.size() ? coming
        : system + 1 < systems_.size()      ? std::optional(system + 1)
                                            : std::nullopt;
    if (shown_top && shows(*shown_top, systems_[system]) && (!next || shows(*shown_top, systems_[*next]))) {
        return *shown_top;
    }
    // A line the cursor goes back to stands above the cursor's, where both fit.
    if (next && *next < system && systems_[*next].top - margin_ >= systems_[system].bottom + margin_ - height_) {
        return clamped(systems_[*next].top - margin_);
    }
    return clamped(systems_[system].top - top_margin(system));
}

double ReadingView::top_margin(std::size_t system) const {
    const SystemBand& line = systems_[system];
    const auto spare_to = [&](const SystemBand& lowest) { return height_ - (lowest.bottom - line.top); };
    if (spare_to(line) < 2.0 * margin_) {
        return line.top - tall_line_top(line);
    }
    if (system + 1 >= systems_.size()) {
        return margin_;
    }
    const double spare = spare_to(systems_[system + 1]);
    return spare >= 0.0 ? std::min(margin_, spare / 2.0) : margin_;
}

double ReadingView::tall_line_top(const SystemBand& line) const {
    const double from_its_top = line.top - margin_;
    if (!line.notes) {
        return from_its_top;
    }
    const auto [notes_top, notes_bottom] = *line.notes;
    if (notes_bottom - notes_top + 2.0 * margin_ > height_) {
        return (notes_top + notes_bottom - height_) / 2.0;
    }
    return std::clamp(from_its_top, notes_bottom + margin_ - height_, notes_top - margin_);
}

std::optional<ComingLine> ReadingView::coming_line(double top, const LinePlayed& played,
                                                   std::optional<LineEntry> coming, Stretch page,
                                                   std::optional<Stretch> rest, std::optional<LineAfter> then,
                                                   std::optional<LineEntry> past,
                                                   std::optional<double> back) const {
    if (!coming || coming->line >= systems_.size()) {
        return std::nullopt;
    }
    if (past && nearly_shows(top, systems_[coming->line])) {
        return line_drawn_over(top, played, *past, page, {rest, std::nullopt, std::nullopt}, coming->line);
    }
    return line_drawn_over(top, played, *coming, page, {rest, then, back}, std::nullopt);
}

std::optional<ComingLine> ReadingView::line_drawn_over(double top, const LinePlayed& played,
                                                       const LineEntry& coming, Stretch page,
                                                       const AroundComing& around,
                                                       std::optional<std::size_t> kept_clear) const {
    const std::optional<Stretch>& rest = around.rest;
    const std::optional<LineAfter>& then = around.then;
    const std::optional<double>& back = around.back;
    if (coming.line == played.line || coming.line >= systems_.size() || played.line >= systems_.size() ||
        nearly_shows(top, systems_[coming.line])) {
        return std::nullopt;
    }
    const SystemBand& source = systems_[coming.line];
    const SystemBand& cursor_line = systems_[played.line];
    const bool then_drawn = then && then->entry.line < systems_.size() && then->entry.line != played.line;
    const std::optional<SystemBand> after =
        then_drawn ? std::optional(systems_[then->entry.line]) : std::nullopt;
    const double height = std::max(source.bottom - source.top, after ? after->bottom - after->top : 0.0);
    // Entered at its start, the line is drawn from its start.
    const double start = LinePlayed::passed_before(coming.x, page.left).value_or(page.left);
    const auto drawn = [&](double drawn_top, double covered_bottom, Stretch stretch) {
        ComingLine line{source,       drawn_top,     std::max(drawn_top + height, covered_bottom),
                        stretch.left, stretch.right, start - stretch.left};
        // Where room is left after what the cursor plays of the coming line,
        // the line after it follows; with none to follow, the stretch ends
        // with the line, and the played part after it stays in sight rather
        // than a blank.
        const double joined = after ? then->after - line.shift : 0.0;
        if (after && stretch.right - joined >= LinePlayed::LEAST_PASSED_UNITS) {
            line.then = after;
            line.then_left = joined;
            line.then_shift =
                LinePlayed::passed_before(then->entry.x, page.left).value_or(page.left) - joined;
        } else {
            line.right = std::min(line.right, page.right - line.shift);
        }
        return line;
    };
    // The line above the cursor's, where it stands in view with room for the
    // coming line above the cursor's: drawn over it, the line is in sight
    // whole, and stays so as the played part grows.
    if (played.line > 0 && kept_clear != played.line - 1 && shows(top, systems_[played.line - 1])) {
        const SystemBand& above = systems_[played.line - 1];
        const double drawn_top = std::min(above.top, cursor_line.top - height);
        if (drawn_top >= top - IN_VIEW_TOLERANCE) {
            return drawn(drawn_top, above.bottom, page);
        }
    }
    // Else the wider of the played part and the rest: as the played part
    // grows past the rest, all that the rest showed of the line stays in sight.
    const std::optional<Stretch> played_part = played_stretch(played, page, back);
    const std::optional<Stretch> rest_part =
        rest && rest->right - rest->left >= LinePlayed::LEAST_PASSED_UNITS ? rest : std::nullopt;
    const auto width = [](const std::optional<Stretch>& stretch) {
        return stretch ? stretch->right - stretch->left : 0.0;
    };
    if (!played_part && !rest_part) {
        return std::nullopt;
    }
    const double drawn_top =
        std::max(top + top_margin(coming.line), std::min(cursor_line.top, top + height_ - margin_ - height));
    const ComingLine line = drawn(drawn_top, cursor_line.bottom,
                                  width(rest_part) > width(played_part) ? *rest_part : *played_part);
    // A line taller than the cursor's would reach into the notes of the line kept in sight below it.
    if (kept_clear) {
        const SystemBand& kept = systems_[*kept_clear];
        const NoteHeights notes = kept.notes.value_or(NoteHeights{kept.top, kept.bottom});
        if (line.bottom > notes.top + IN_VIEW_TOLERANCE && line.top < notes.bottom - IN_VIEW_TOLERANCE) {
            return std::nullopt;
        }
    }
    return line;
}

bool ReadingView::turns_in_place(const std::optional<ComingLine>& drawn, double before, std::size_t system,
                                 double top) const {
    return drawn && system < systems_.size() && drawn->source == systems_[system] && drawn->shift == 0.0 &&
           std::abs((drawn->top - before) - (systems_[system].top - top)) <= IN_VIEW_TOLERANCE;
}

bool ReadingView::shows_element(double top, const std::optional<ComingLine>& coming, double x0, double y0, double x1,
                                double y1) const {
    const std::optional<double> lower = coming ? coming->drawn_lower(x0, y0, x1, y1) : std::nullopt;
    if (!lower && coming && coming->covers(x0, y0, x1, y1)) {
        return false;
    }
    return shows(top, {y0 + lower.value_or(0.0), y1 + lower.value_or(0.0)});
}

std::array<std::optional<ComingLine::Drawn>, 2> ComingLine::drawn() const {
    if (!then) {
        return {Drawn{source, left, right, shift}, std::nullopt};
    }
    return {Drawn{source, left, then_left, shift}, Drawn{*then, then_left, right, then_shift}};
}

std::optional<double> ComingLine::drawn_lower(double x0, double y0, double x1, double y1) const {
    for (const std::optional<Drawn>& drawn_line : drawn()) {
        if (!drawn_line) {
            continue;
        }
        const Drawn& line = *drawn_line;
        if (x0 - line.shift >= line.left - IN_VIEW_TOLERANCE &&
            x1 - line.shift <= line.right + IN_VIEW_TOLERANCE && y0 >= line.band.top - IN_VIEW_TOLERANCE &&
            y1 <= line.band.bottom + IN_VIEW_TOLERANCE) {
            return top - line.band.top;
        }
    }
    return std::nullopt;
}

bool ComingLine::covers(double x0, double y0, double x1, double y1) const {
    return x1 > left + IN_VIEW_TOLERANCE && x0 < right - IN_VIEW_TOLERANCE && y1 > top + IN_VIEW_TOLERANCE &&
           y0 < bottom - IN_VIEW_TOLERANCE;
}

std::optional<std::pair<double, double>> ComingLine::page_point(double x, double y) const {
    if (y < top || y > bottom) {
        return std::nullopt;
    }
    // The line after the coming one holds the point where the two meet.
    const auto lines = drawn();
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (*line && x >= (*line)->left && x <= (*line)->right) {
            return std::pair{x + (*line)->shift, y - top + (*line)->band.top};
        }
    }
    return std::nullopt;
}

LinePlayed LinePlayed::after(const std::optional<LinePlayed>& before, std::size_t line, int measure,
                             double cursor_x, double left) {
    const double right = cursor_x - MEASURE_LEAD_UNITS;
    const std::optional<double> passed = passed_before(cursor_x, left);
    if (!before || before->line != line) {
        return {line, measure, passed};
    }
    if (before->measure == measure) {
        const double behind = cursor_x - CURSOR_LEAD_UNITS;
        const bool stepped_on = before->right ? behind - *before->right >= PLAYED_STEP_UNITS
                                              : behind - left >= LEAST_PASSED_UNITS;
        return stepped_on ? LinePlayed{line, measure, behind} : *before;
    }
    // A repeat within the line starts its played part again.
    const bool further = !before->right || right > *before->right;
    return {line, measure, further ? passed : std::nullopt};
}

std::optional<double> LinePlayed::passed_before(double cursor_x, double left) {
    const double right = cursor_x - MEASURE_LEAD_UNITS;
    return right - left >= LEAST_PASSED_UNITS ? std::optional(right) : std::nullopt;
}

LineAhead line_ahead(const LinePlayed& played, double cursor_x, Stretch page, const EntryAt& entry_at,
                     const EntryAt& last_before) {
    const std::size_t line = played.line;
    LineAhead found_ahead;
    // The furthest measure of the line the cursor plays before it leaves it.
    double reach = cursor_x;
    bool coming_left = false;
    for (std::size_t ahead = 0; ahead < MEASURES_LOOKED_AHEAD; ++ahead) {
        const std::optional<LineEntry> found = entry_at(ahead);
        if (!found) {
            break;
        }
        if (!found_ahead.coming) {
            if (found->line == line && found->x < cursor_x - LinePlayed::MEASURE_LEAD_UNITS) {
                return {};
            }
            if (found->line == line) {
                reach = std::max(reach, found->x);
            } else {
                found_ahead.coming = found;
                // Its measure's last notes may stand within a measure's lead
                // of the next one's first: the rest keeps clear of them and
                // the circle on the last.
                const std::optional<LineEntry> last = last_before ? last_before(ahead) : std::nullopt;
                if (last && last->line == line) {
                    reach = std::max(reach, last->x + ReadingZoom::MARK_RADIUS_UNITS);
                }
            }
            continue;
        }
        if (!coming_left && found->line != found_ahead.coming->line) {
            coming_left = true;
            const std::optional<LineEntry> last = last_before ? last_before(ahead) : std::nullopt;
            if (found->line == line) {
                if (found->x < cursor_x) {
                    found_ahead.back = back_keeping_visit(*found_ahead.coming, *found, page, last);
                }
            } else {
                found_ahead.past = found;
                found_ahead.then = line_after(*found_ahead.coming, *found, page, last);
            }
        }
        if (found->line == line && found->x > reach + LinePlayed::MEASURE_LEAD_UNITS) {
            found_ahead.rest = Stretch{found->x - LinePlayed::MEASURE_LEAD_UNITS, page.right};
            break;
        }
    }
    return found_ahead;
}

std::optional<LineEntry> last_place_before(
    const LineEntry& entered, std::int64_t entry_ms, const std::vector<std::int64_t>& onsets,
    const std::function<std::optional<LineEntry>(std::int64_t)>& place_at) {
    auto onset = std::ranges::lower_bound(onsets, entry_ms);
    for (std::size_t back = 0; back <= GRACE_ONSETS_BACK && onset != onsets.begin(); ++back) {
        const std::optional<LineEntry> place = place_at(*--onset);
        if (!place || place->line != entered.line) {
            return place;
        }
    }
    return std::nullopt;
}

std::optional<LineEntry> ReadingView::entry_of(const ScoreFrame& frame, int page) const {
    if (!frame.cursor || !frame.cursor->x || frame.cursor->page != page) {
        return std::nullopt;
    }
    const double top = frame.system_bounds ? (*frame.system_bounds)[1] : frame.system_y.value_or(0.0);
    const std::optional<std::size_t> line = system_at(top);
    return line ? std::optional(LineEntry{*line, *frame.cursor->x}) : std::nullopt;
}

std::optional<std::size_t> ReadingView::system_at(double y) const {
    const auto after = std::upper_bound(systems_.begin(), systems_.end(), y,
                                        [](double height, const SystemBand& band) { return height < band.top; });
    if (after == systems_.begin()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(after - systems_.begin()) - 1;
}

double ReadingZoom::fitting(double line, double margin, double view_height) {
    if (!(line > 0.0) || !(view_height > 0.0)) {
        return 1.0;
    }
    // The lines shrink with the zoom; the margins, kept for the marks drawn
    // on the lines at their own size, do not.
    const double room = view_height - (LINES_IN_VIEW + 1) * std::max(0.0, margin);
    return std::clamp(room / (LINES_IN_VIEW * line), MINIMUM_ZOOM, 1.0);
}

double ReadingZoom::margin(double pixels_per_unit) {
    if (!(pixels_per_unit > 0.0)) {
        return MARK_RADIUS_UNITS;
    }
    return std::max(MARGIN_PIXELS / pixels_per_unit, MARK_RADIUS_UNITS + 4.0 / pixels_per_unit);
}

int ReadingZoom::layout_width(double view_width, double zoom) {
    return static_cast<int>(std::nearbyint(view_width * RENDER_SCALE / zoom));
}

LessonScreenRoom LessonScreenRoom::of(double room, LessonScreenShows shows, double page_height) {
    const double usable = std::max(0.0, room);
    switch (shows) {
        case LessonScreenShows::score:
            return {usable, 0.0};
        case LessonScreenShows::falling_notes:
            return {0.0, usable};
        case LessonScreenShows::score_and_falling_notes:
            break;
    }
    double falling = std::min(std::clamp(usable * FALLING_SHARE, MINIMUM_FALLING_HEIGHT, MAXIMUM_FALLING_HEIGHT),
                              std::max(0.0, usable - MINIMUM_SCORE_HEIGHT));
    if (falling < MINIMUM_FALLING_HEIGHT) {
        falling = 0.0;
    }
    const double score = std::clamp(page_height, 0.0, usable - falling);
    return {score, usable - score};
}

}  // namespace cantaro::score
