#pragma once

// What of the engraved score the lesson screen shows while the learner
// reads ahead: which stretch of the page is in view as the cursor moves from
// line to line, how much the layout is scaled so that two lines fit, and how
// the screen's room is shared between the score and the falling notes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "score/view/frame_records.hpp"

namespace cantaro::score {

// The heights a line's notes span, in page units.
struct NoteHeights {
    double top = 0.0;
    double bottom = 0.0;

    bool operator==(const NoteHeights&) const = default;
};

// A line of music (a system) as the view shows it: from the top of all it
// draws to its bottom, in page units, and where its notes stand in it (none
// where it has none, or they are not known).
struct SystemBand {
    double top = 0.0;
    double bottom = 0.0;
    std::optional<NoteHeights> notes;

    bool operator==(const SystemBand&) const = default;
};

// Where the cursor goes after its line: the line, and the left of the
// first measure it plays there.
struct LineEntry {
    std::size_t line = 0;
    double x = 0.0;

    bool operator==(const LineEntry&) const = default;
};

// A stretch across the page, in page units.
struct Stretch {
    double left = 0.0;
    double right = 0.0;

    bool operator==(const Stretch&) const = default;
};

// The line the cursor goes to next, drawn over music already played while
// it is not in view (after a repeat it is a line far up the page; in a
// short view, the next one below). It covers the whole line above the
// cursor's where that is in view, ending above the cursor's line; or else
// the page from its left to what the cursor has played, or the rest of the
// line after the measures the cursor plays in it before it leaves it,
// whichever is wider, from its own top (that of the cursor's line, or
// higher where it would reach below the view) to the lower of its own
// bottom and the cursor's line's. The line is drawn from its start, or from
// where the cursor enters it further on, at the stretch's left: `shift`
// units left of where it stands (right, where negative).
struct ComingLine {
    SystemBand source;
    double top = 0.0;
    double bottom = 0.0;
    double left = 0.0;
    double right = 0.0;
    double shift = 0.0;
    // Where the cursor goes on from the coming line so soon that room is
    // left after what it plays there, the line it goes on to, drawn from
    // where the cursor enters it at `then_left` up to `right`, `then_shift`
    // units left of where it stands.
    std::optional<SystemBand> then;
    double then_left = 0.0;
    double then_shift = 0.0;

    bool operator==(const ComingLine&) const = default;

    // How much lower than on the page a part of it, from `x0`, `y0` to `x1`,
    // `y1`, is drawn here; none where it is not: it stands in a line drawn
    // here and within that line's stretch.
    std::optional<double> drawn_lower(double x0, double y0, double x1, double y1) const;
    // Whether any of the page from `x0`, `y0` to `x1`, `y1` lies under it.
    bool covers(double x0, double y0, double x1, double y1) const;
    // The page point drawn at `x`, `y` of the view's page: that of the line
    // drawn there; none outside the stretches drawn.
    std::optional<std::pair<double, double>> page_point(double x, double y) const;

private:
    // A line drawn here: the page's `band`, drawn from `left` to `right`,
    // `shift` units left of where it stands.
    struct Drawn {
        const SystemBand& band;
        double left;
        double right;
        double shift;
    };
    // The coming line's stretch, and the line after it where one is drawn;
    // kept off the heap, as the corpus tool asks for every note it counts.
    std::array<std::optional<Drawn>, 2> drawn() const;
};

// How far the cursor has played its line, or passed by in it: the part
// left of the measure the cursor is in, ending where the cursor stood as
// that measure began; in a wide measure, also what the cursor has left
// CURSOR_LEAD_UNITS behind, once that is LEAST_PASSED_UNITS wide and then in
// steps of PLAYED_STEP_UNITS (a line of one measure has a played part too,
// and most frames leave it be).
// Entering the line, the cursor has passed by only what it skipped (a line
// entered at its third measure), or nothing.
struct LinePlayed {
    // Page units left of the cursor at a measure's first note that still
    // belong to that measure: its barline, accidentals and grace notes.
    static constexpr double MEASURE_LEAD_UNITS = 180.0;
    // Narrower than this, the part passed by is too little to draw over
    // (the clef and signatures of the line's start).
    static constexpr double LEAST_PASSED_UNITS = 600.0;
    // Page units left of the cursor in its measure kept in sight: the notes
    // just played, and those still held.
    static constexpr double CURSOR_LEAD_UNITS = 600.0;
    // What the played part of a wide measure grows by at a time: a line of
    // two wide measures lasts a few seconds, and coarser steps held back the
    // coming line's notes there for most of a second.
    static constexpr double PLAYED_STEP_UNITS = 200.0;

    std::size_t line = 0;
    int measure = 0;
    // None while too little is passed by.
    std::optional<double> right;

    bool operator==(const LinePlayed&) const = default;

    // What is played once the cursor stands at `cursor_x` in `measure` of
    // `line`, coming from here (none at the start or after a jump); the
    // page's left is `left`.
    static LinePlayed after(const std::optional<LinePlayed>& before, std::size_t line, int measure, double cursor_x,
                            double left);
    // The right of what lies left of the measure whose first note is at
    // `cursor_x`, in a line whose left is `left`; none where that is too
    // little to draw over: the measure starts the line.
    static std::optional<double> passed_before(double cursor_x, double left);
};

// A line the cursor goes on to from the coming line so soon that it is
// drawn after it: where the cursor enters it, and the page's x in the
// coming line after which it is drawn (the coming line's end, or past the
// measures the cursor plays there).
struct LineAfter {
    LineEntry entry;
    double after = 0.0;

    bool operator==(const LineAfter&) const = default;
};

// What the measures after the cursor's tell of its line: where the cursor
// goes after it, the first of them to stand in another line (none where
// the cursor first comes back to the line's part left of `cursor_x`: a
// repeat within the line, which plays that part again); and the rest of the
// line after the measures the cursor plays in it before it leaves it, up to
// the right of the page `page`, from the first measure ahead in it right of
// those, which the cursor comes to only later.
struct LineAhead {
    std::optional<LineEntry> coming;
    std::optional<Stretch> rest;
    // Where the cursor plays the coming line to its end and goes on to the
    // next line down from its start, that line, after the coming line's end;
    // else where it goes on from the coming line to a line other than its
    // own, that line, after the cursor's last place in the coming line with
    // room for its circle.
    std::optional<LineAfter> then;
    // Where the cursor goes on from the coming line to a line other than
    // its own (after a first ending, a repeat into a line's last measure),
    // that line.
    std::optional<LineEntry> past;
    // Where the cursor comes back from the coming line to its own line's
    // played part (a repeat through a line below), the left of the measure
    // it comes back to, played again soon; only where the played part up to
    // there holds what the cursor plays of the coming line on the way.
    std::optional<double> back;

    bool operator==(const LineAhead&) const = default;
};

// The line ahead of the cursor at `cursor_x` in `played`'s line. `entry_at`
// gives where the measure `ahead` places after the cursor's stands (none
// where that is not known, which ends the search); each is asked once, up
// to MEASURES_LOOKED_AHEAD of them, and none once the rest is found.
// `last_before` gives where the cursor stands last before it enters the
// measure `ahead` (none where not known); it is asked once, for the measure
// of the coming line, so that the rest starts clear of the notes the cursor
// plays up to its measure's end, and for the measure after a visit to it,
// so that the line after is drawn clear of the visit's notes, or that the
// played part the cursor comes back to is kept in sight only where the
// visit's notes stay drawn.
using EntryAt = std::function<std::optional<LineEntry>(std::size_t)>;
LineAhead line_ahead(const LinePlayed& played, double cursor_x, Stretch page, const EntryAt& entry_at,
                     const EntryAt& last_before = {});
// Where the cursor stands last before it enters the line of `entered`, a
// measure's entry at the lesson time `entry_ms`: where `place_at` places it
// at the last of `onsets` (ascending) before that, or, where that stands in
// the line entered (a grace note sounding before the measure's barline), at
// an onset before, up to GRACE_ONSETS_BACK of them; none where not known.
std::optional<LineEntry> last_place_before(
    const LineEntry& entered, std::int64_t entry_ms, const std::vector<std::int64_t>& onsets,
    const std::function<std::optional<LineEntry>(std::int64_t)>& place_at);
// More grace notes than a run before a barline holds.
inline constexpr std::size_t GRACE_ONSETS_BACK = 16;
// Enough for a sonata's exposition or a binary movement's half: the rest
// of the line a repeat leaves is found where the cursor comes back to it.
inline constexpr std::size_t MEASURES_LOOKED_AHEAD = 256;

// The page's lines in view: a window of `height` page units over the
// page's systems, in page order, kept `margin` clear of the edges where it
// can. The cursor's line and the next one are kept wholly in view: the
// view stays while both are in it, and turns, when the cursor enters a line
// whose next one is not, so that this line stands at its top. The line the
// cursor enters was thus in view before the cursor came, with the rest of
// the one before; from the page's top to past its last line's bottom.
// Where the cursor goes on to another line than the next (a repeat, a jump),
// that line is kept in view with the cursor's where both fit. A line too
// tall for the view with its margins shows from its top, moved down as far
// as keeps its notes in view with margins; where even they do not fit so,
// the middle of its notes stands in the middle of the view.
class ReadingView {
public:
    ReadingView(std::vector<SystemBand> systems, double height, double margin, double page_top = 0.0);

    // The view's top while the cursor stands in `system`, coming from a view
    // whose top was `shown_top` (none after a jump, or at the start), where
    // the cursor goes on to the line `coming` (none: the next one down).
    double top_for(std::size_t system, std::optional<double> shown_top,
                   std::optional<std::size_t> coming = std::nullopt) const;
    // Whether the band stands wholly in the view whose top is `top`.
    bool shows(double top, const SystemBand& band) const;
    // The coming line drawn over the line above the cursor's where that
    // stands in view whose top is `top`, or else over the played part of
    // `played`'s line, or over `rest`, the rest of the line after the
    // measures the cursor plays in it, where that is wider; none where the
    // coming line is in view, or nothing is free. `page` spans the page.
    // The coming line is followed by `then`, the line the cursor goes on to
    // soon after entering it, from where the cursor enters it, where room
    // is left after it. Where the coming line is in view and the cursor
    // goes on from it to `past`, that line is drawn instead. Where the
    // cursor comes `back` to the played part from the coming line, the
    // played part drawn over ends there, where that leaves enough to draw on.
    std::optional<ComingLine> coming_line(double top, const LinePlayed& played,
                                          std::optional<LineEntry> coming, Stretch page,
                                          std::optional<Stretch> rest = std::nullopt,
                                          std::optional<LineAfter> then = std::nullopt,
                                          std::optional<LineEntry> past = std::nullopt,
                                          std::optional<double> back = std::nullopt) const;
    // Whether the view, turning from the top `before` to `top` as the cursor
    // enters `system`, brings that line where it stood drawn over the played
    // part (`drawn`): the turn then moves nothing the learner reads.
    bool turns_in_place(const std::optional<ComingLine>& drawn, double before, std::size_t system, double top) const;
    // Whether the element from `x0`, `y0` to `x1`, `y1` is wholly in the
    // view whose top is `top`, on the page or where the coming line draws
    // it; not where the coming line lies over it.
    bool shows_element(double top, const std::optional<ComingLine>& coming, double x0, double y0, double x1,
                       double y1) const;
    // The line that holds a height of the page: the last whose top is at or
    // above it; none above the first, or without lines.
    std::optional<std::size_t> system_at(double y) const;
    // Where a frame of the page `page` has the cursor: its line and left;
    // none on another page, or off the lines.
    std::optional<LineEntry> entry_of(const ScoreFrame& frame, int page) const;
    const std::vector<SystemBand>& systems() const { return systems_; }
    double height() const { return height_; }

private:
    double clamped(double top) const;
    // What the cursor's way around the coming line tells of what to draw
    // over: the rest, the line after it, and where the cursor comes back.
    struct AroundComing {
        std::optional<Stretch> rest;
        std::optional<LineAfter> then;
        std::optional<double> back;
    };
    // The line `coming` drawn over the line above the cursor's or its played
    // part or rest, as `coming_line` tells; none where that would cover the
    // line `kept_clear`, which the cursor visits in view before.
    std::optional<ComingLine> line_drawn_over(double top, const LinePlayed& played, const LineEntry& coming,
                                              Stretch page, const AroundComing& around,
                                              std::optional<std::size_t> kept_clear) const;
    // The room kept above a line turned to the view's top: the margin, or
    // less where that lets the line below it stand wholly in view too, or
    // where the line is too tall for it (negative, where its top is cut off).
    double top_margin(std::size_t system) const;
    // The view's top over a line too tall for it with its margins.
    double tall_line_top(const SystemBand& line) const;
    // Whether the band stands in the view but for the letters of a text
    // below its staves, within a margin of its foot, and its notes, where
    // known, wholly.
    bool nearly_shows(double top, const SystemBand& band) const;

    std::vector<SystemBand> systems_;
    double height_;
    double margin_;
    double page_top_;
};

// How much smaller than at its own size a score is laid out so that two of
// its lines fit into a view's height, each with margins of a fixed height
// around it: 1.0 where they fit as they are, never below MINIMUM_ZOOM, under
// which the notes are too small to read. The view's height alone decides,
// so that a score is laid out once for a size, before its lines are known:
// a line counts as tall as a real piano score's grand staff with its ledger
// lines, dynamics, pedal marks and tempo texts.
struct ReadingZoom {
    static constexpr double MINIMUM_ZOOM = 0.6;
    // Lines kept wholly in view at once.
    static constexpr int LINES_IN_VIEW = 2;
    // The height of a grand staff's line at the score's own size, in pixels.
    static constexpr double LINE_PIXELS = 250.0;
    // A score is laid out at this many times the width it is shown at (for
    // sharp tiles), divided by its zoom.
    static constexpr double RENDER_SCALE = 2.0;
    // Room kept clear above and below a line in view: in pixels, and for
    // the circles drawn on its notes, half a circle in page units.
    static constexpr double MARGIN_PIXELS = 24.0;
    static constexpr double MARK_RADIUS_UNITS = 55.0;

    // The zoom at which two lines `line` pixels tall at the score's own size
    // fit into `view_height` pixels with `margin` pixels around each.
    static double fitting(double line, double margin, double view_height);
    static double for_view(double view_height) { return fitting(LINE_PIXELS, MARGIN_PIXELS, view_height); }
    // The margin kept around a line in view, in page units, for a view that
    // draws `pixels_per_unit` pixels to a page unit.
    static double margin(double pixels_per_unit);
    // The width a score is laid out at for a view of this width.
    static int layout_width(double view_width, double zoom);
};

// What the lesson screen shows below its bars: the score, the falling
// notes, or both.
enum class LessonScreenShows { score_and_falling_notes, score, falling_notes };

// The heights of the score and of the falling notes in the room the lesson
// screen has for them, in pixels. Both together keep a share of the room for
// the falling notes, at least MINIMUM_FALLING_HEIGHT and at most
// MAXIMUM_FALLING_HEIGHT, fixed by the room and the height of the whole page
// (what a page shorter than the score's share leaves goes to the falling
// notes): the lines the cursor passes never change it, so the screen does
// not move while the learner plays.
// Where the room leaves the score less than MINIMUM_SCORE_HEIGHT (a line
// at the smallest zoom with its margins, inside the score's frame), the
// falling notes give it what they can spare, and all of it when less than
// MINIMUM_FALLING_HEIGHT would be left to them.
struct LessonScreenRoom {
    static constexpr double FALLING_SHARE = 0.25;
    static constexpr double MINIMUM_FALLING_HEIGHT = 48.0;
    static constexpr double MAXIMUM_FALLING_HEIGHT = 180.0;
    static constexpr double MINIMUM_SCORE_HEIGHT = 148.0;

    double score = 0.0;
    double falling_notes = 0.0;

    bool operator==(const LessonScreenRoom&) const = default;

    static LessonScreenRoom of(double room, LessonScreenShows shows,
                               double page_height = std::numeric_limits<double>::infinity());
};

}  // namespace cantaro::score
