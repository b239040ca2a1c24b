#include "score/view/reading_view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <optional>
#include <random>
#include <vector>

namespace cantaro::score {
namespace {

// Four lines of 200 units, 100 apart, the first 100 below the page's top.
const std::vector<SystemBand> LINES{{100, 300}, {400, 600}, {700, 900}, {1000, 1200}};
constexpr double MARGIN = 20.0;
// The page's left and right.
constexpr Stretch PAGE{0.0, 4200.0};

// A line of which nothing is played yet.
LinePlayed unplayed(std::size_t line) {
    return {line, 0, std::nullopt};
}

struct TurnCase {
    double height;
    std::size_t system;
    std::optional<double> shown;
    double top;
};

TEST(ReadingView, KeepsTheCursorsLineAndTheNextInViewAndTurnsOnlyWhenItMust) {
    const TurnCase cases[] = {
        // Two lines fit: at the start the first stands at the top, the
        // second below it; entering the second turns to it and the third.
        {550, 0, std::nullopt, 80},
        {550, 1, 80, 380},
        {550, 2, 380, 670},
        // A jump back places the line at the top anew.
        {550, 0, 380, 80},
        // Near the end the view stops at the last line's bottom.
        {550, 3, std::nullopt, 670},
        // All four fit: the view never moves.
        {1250, 0, std::nullopt, 0},
        {1250, 1, 0, 0},
        {1250, 3, 0, 0},
        // Three fit: the view stays while the cursor's line and the next
        // are in it, then turns.
        {850, 0, std::nullopt, 80},
        {850, 1, 80, 80},
        {850, 2, 80, 370},
        // Two fit only with less room around them than the margin: they
        // share what room there is.
        {510, 0, std::nullopt, 95},
        {510, 1, 95, 395},
        {500, 1, std::nullopt, 400},
        // One fits: every line is turned to as the cursor enters it.
        {300, 0, std::nullopt, 80},
        {300, 1, 80, 380},
        // A line taller than the view, its notes not known, shows from its top.
        {150, 1, std::nullopt, 380},
    };
    for (const TurnCase& turn : cases) {
        const ReadingView view(LINES, turn.height, MARGIN);
        EXPECT_DOUBLE_EQ(view.top_for(turn.system, turn.shown), turn.top)
            << "height " << turn.height << ", line " << turn.system;
    }
}

// A line of 400 units in a view of 300, with margins of 20: it shows from
// its top, moved down only as far as keeps its notes in view with margins;
// notes taller than that stand in the middle of the view.
TEST(ReadingView, KeepsTheNotesOfALineTooTallForTheViewInIt) {
    struct Case {
        std::optional<NoteHeights> notes;
        double top;
    };
    const Case cases[] = {
        {std::nullopt, 480},
        // Near its top, as far down as fits from its top, and further down.
        {NoteHeights{520, 700}, 480},
        {NoteHeights{600, 760}, 480},
        {NoteHeights{650, 850}, 570},
        {NoteHeights{820, 880}, 600},
        // Notes that fit only without their margins, and taller than the view.
        {NoteHeights{600, 880}, 590},
        {NoteHeights{520, 880}, 550},
    };
    for (const Case& tall : cases) {
        const std::vector<SystemBand> lines{{100, 300}, {500, 900, tall.notes}, {1000, 1200}};
        const ReadingView view(lines, 300, MARGIN);
        EXPECT_DOUBLE_EQ(view.top_for(1, std::nullopt), tall.top) << (tall.notes ? tall.notes->top : 0.0);
        EXPECT_DOUBLE_EQ(view.top_for(1, 80), tall.top);
    }
    // A line that fits but for its margins keeps its notes clear of the edges.
    const ReadingView near_fit({{100, 300}, {500, 790, NoteHeights{560, 780}}, {1000, 1200}}, 300, MARGIN);
    EXPECT_DOUBLE_EQ(near_fit.top_for(1, std::nullopt), 500);
}

TEST(ReadingView, KeepsTheLineTheCursorGoesBackToInViewWhereBothFit) {
    const ReadingView view(LINES, 550, MARGIN);
    // A repeat from the second line back to the first: the view stays.
    EXPECT_DOUBLE_EQ(view.top_for(1, 80, 0), 80);
    EXPECT_DOUBLE_EQ(view.top_for(1, std::nullopt, 0), 80);
    // Without it the view turns to the second line and the third.
    EXPECT_DOUBLE_EQ(view.top_for(1, 80), 380);
    // A line too far up to stand with the cursor's: the cursor's at the top.
    EXPECT_DOUBLE_EQ(view.top_for(2, 380, 0), 670);
    // A jump on past the next line turns as the next would.
    EXPECT_DOUBLE_EQ(view.top_for(1, 80, 3), 380);
}

TEST(ReadingView, TheLineTheCursorEntersWasWhollyInViewBefore) {
    const ReadingView view(LINES, 550, MARGIN);
    std::optional<double> top;
    for (std::size_t line = 0; line < LINES.size(); ++line) {
        if (top) {
            EXPECT_TRUE(view.shows(*top, LINES[line])) << line;
        }
        top = view.top_for(line, top);
        EXPECT_TRUE(view.shows(*top, LINES[line])) << line;
        if (line + 1 < LINES.size()) {
            EXPECT_TRUE(view.shows(*top, LINES[line + 1])) << line;
        }
    }
}

TEST(ReadingView, FindsTheLineOfAHeight) {
    const ReadingView view(LINES, 550, MARGIN);
    const std::pair<double, std::optional<std::size_t>> cases[] = {
        {50, std::nullopt}, {100, 0}, {350, 0}, {400, 1}, {1199, 3}, {5000, 3},
    };
    for (const auto& [y, line] : cases) {
        EXPECT_EQ(view.system_at(y), line) << y;
    }
    EXPECT_EQ(ReadingView({}, 550, MARGIN).system_at(100), std::nullopt);
    // A first line whose texts reach above the page's top is in view from the top.
    const ReadingView reaching_up({{-30, 200}, {300, 500}}, 550, MARGIN);
    EXPECT_DOUBLE_EQ(reaching_up.top_for(0, std::nullopt), 0.0);
    EXPECT_TRUE(reaching_up.shows(0.0, {-30, 200}));
    EXPECT_DOUBLE_EQ(ReadingView({}, 550, MARGIN).top_for(0, std::nullopt), 0.0);
}

TEST(ComingLine, IsDrawnOverThePlayedPartWhileTheLineTheCursorGoesToIsNotInView) {
    const ReadingView view(LINES, 550, MARGIN);
    const LinePlayed played{1, 7, 900.0};
    const double top = view.top_for(1, 80);
    // After a repeat back to the first line, which the view left.
    const auto back = view.coming_line(top, played, LineEntry{0, 0.0}, PAGE);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (ComingLine{LINES[0], LINES[1].top, LINES[1].bottom, 0.0, 900.0}));
    // Where the line above the cursor's stands in view, the coming line is
    // drawn over it, whole; with that line out of view, one taller than the
    // room below the cursor's line's top is drawn higher, over the played part.
    const ReadingView tall({{100, 300}, {400, 600}, {700, 1000}}, 550, MARGIN);
    const auto over_above = tall.coming_line(80, {1, 7, 900.0}, LineEntry{2, 0.0}, PAGE);
    ASSERT_TRUE(over_above);
    EXPECT_EQ(*over_above, (ComingLine{{700, 1000}, 100, 400, PAGE.left, PAGE.right}));
    const auto higher = tall.coming_line(150, {1, 7, 900.0}, LineEntry{2, 0.0}, PAGE);
    ASSERT_TRUE(higher);
    EXPECT_DOUBLE_EQ(higher->top, 150 + 550 - MARGIN - 300);
    EXPECT_DOUBLE_EQ(higher->bottom, 150 + 550 - MARGIN);
    EXPECT_DOUBLE_EQ(higher->right, 900.0);
    // The next line is in view below: nothing is drawn over the line.
    EXPECT_FALSE(view.coming_line(top, played, LineEntry{2, 0.0}, PAGE));
    // Nothing is played yet, the line itself, or no line known.
    EXPECT_FALSE(view.coming_line(top, {1, 7, std::nullopt}, LineEntry{0, 0.0}, PAGE));
    EXPECT_FALSE(view.coming_line(top, {1, 7, -10.0}, LineEntry{0, 0.0}, PAGE));
    EXPECT_FALSE(view.coming_line(top, played, LineEntry{1, 0.0}, PAGE));
    EXPECT_FALSE(view.coming_line(top, played, std::nullopt, PAGE));
    EXPECT_FALSE(view.coming_line(top, played, LineEntry{9, 0.0}, PAGE));
    // A view holding one line draws the next over the played part.
    const ReadingView short_view(LINES, 250, MARGIN);
    EXPECT_TRUE(short_view.coming_line(short_view.top_for(1, std::nullopt), played, LineEntry{2, 0.0}, PAGE));
}

TEST(ComingLine, IsDrawnOverTheLineAboveWhereThatStandsInView) {
    // The view stands at the page's end, the third line and the fourth in
    // it; the cursor plays the fourth's first measure, then goes back.
    const ReadingView view(LINES, 550, MARGIN);
    const double top = view.top_for(3, std::nullopt, 0);
    const LinePlayed nothing{3, 12, std::nullopt};
    const auto above = view.coming_line(top, nothing, LineEntry{0, 0.0}, PAGE);
    ASSERT_TRUE(above);
    EXPECT_EQ(*above, (ComingLine{LINES[0], LINES[2].top, LINES[2].bottom, PAGE.left, PAGE.right, 0.0}));
    EXPECT_TRUE(view.shows_element(top, above, 3000, 150, 3200, 250));
    // A played part of the cursor's line, or a rest, would show less of it.
    EXPECT_EQ(view.coming_line(top, {3, 12, 2000.0}, LineEntry{0, 0.0}, PAGE, Stretch{2500, 4200}), above);
    // A coming line taller than the line above ends above the cursor's.
    const ReadingView tall({{100, 450}, {500, 700}, {800, 1000}}, 600, MARGIN);
    const auto higher =
        tall.coming_line(tall.top_for(2, std::nullopt, 0), {2, 9, std::nullopt}, LineEntry{0, 0.0}, PAGE);
    ASSERT_TRUE(higher);
    EXPECT_DOUBLE_EQ(higher->top, 800 - 350);
    EXPECT_DOUBLE_EQ(higher->bottom, 800);
    // The line above out of view, or no room above the cursor's line for the coming line.
    const ReadingView one_line(LINES, 250, MARGIN);
    EXPECT_FALSE(one_line.coming_line(one_line.top_for(3, std::nullopt), nothing, LineEntry{0, 0.0}, PAGE));
    const ReadingView taller({{100, 500}, {550, 700}, {800, 1000}}, 500, MARGIN);
    EXPECT_FALSE(taller.coming_line(taller.top_for(2, std::nullopt, 0), {2, 9, std::nullopt},
                                    LineEntry{0, 0.0}, PAGE));
}

TEST(ComingLine, EnteredNearItsEndIsFollowedByTheLineAfterIt) {
    // A view of one line: the cursor plays the third line, then the first's
    // last measure, then the second from its start.
    const ReadingView view(LINES, 250, MARGIN);
    const double top = view.top_for(2, std::nullopt, 0);
    const LinePlayed played{2, 9, 2000.0};
    const auto coming = view.coming_line(top, played, LineEntry{0, 3300}, PAGE, std::nullopt,
                                         LineAfter{{1, 200}, PAGE.right});
    ASSERT_TRUE(coming);
    const double end = PAGE.right - (3300 - LinePlayed::MEASURE_LEAD_UNITS);
    EXPECT_EQ(coming->then, LINES[1]);
    EXPECT_DOUBLE_EQ(coming->then_left, end);
    EXPECT_DOUBLE_EQ(coming->then_shift, -end);
    // The first line's last measure where it was, the second line's first after it, lowered alike.
    EXPECT_TRUE(view.shows_element(top, coming, 3300, 150, 3500, 250));
    EXPECT_TRUE(view.shows_element(top, coming, 210, 450, 400, 550));
    EXPECT_EQ(coming->drawn_lower(210, 450, 400, 550), coming->top - LINES[1].top);
    EXPECT_FALSE(view.shows_element(top, coming, 1200, 450, 1400, 550)) << "past the stretch";
    // Too little room after the coming line's end, or the line after it the
    // cursor's own: drawn alone, up to its end, the played part after it left
    // in sight.
    const auto narrow = view.coming_line(top, {2, 9, end + 300}, LineEntry{0, 3300}, PAGE, std::nullopt,
                                         LineAfter{{1, 200}, PAGE.right});
    ASSERT_TRUE(narrow);
    EXPECT_EQ(narrow->then, std::nullopt);
    EXPECT_DOUBLE_EQ(narrow->right, end);
    const auto own = view.coming_line(top, played, LineEntry{0, 3300}, PAGE, std::nullopt,
                                      LineAfter{{2, 200}, PAGE.right});
    ASSERT_TRUE(own);
    EXPECT_EQ(own->then, std::nullopt);
    EXPECT_DOUBLE_EQ(own->right, end);
    EXPECT_EQ(own->drawn_lower(end + 10, 150, end + 200, 250), std::nullopt)
        << "nothing is drawn past its end";
}

// A line the cursor plays a measure or two of (a first ending, a repeat
// into a line's last measure) stands in view: the line it goes on to from
// there is drawn over the played part instead, where that is not in view.
TEST(ComingLine, ALineVisitedInViewGivesWayToTheLineAfterIt) {
    using Entries = std::vector<std::optional<LineEntry>>;
    const auto past_of = [](const Entries& entries) {
        return line_ahead({1, 7, 900.0}, 1000, PAGE,
                          [&entries](std::size_t index) {
                              return index < entries.size() ? entries[index] : std::nullopt;
                          })
            .past;
    };
    EXPECT_EQ(past_of({LineEntry{2, 200}, LineEntry{0, 3000}}), (LineEntry{0, 3000}));
    // Two measures there as well; not a way back to the cursor's line, nor nothing after it.
    EXPECT_EQ(past_of({LineEntry{2, 200}, LineEntry{2, 1200}, LineEntry{0, 3000}}), (LineEntry{0, 3000}));
    EXPECT_EQ(past_of({LineEntry{2, 200}, LineEntry{1, 3000}}), std::nullopt);
    EXPECT_EQ(past_of({LineEntry{2, 200}}), std::nullopt);

    const ReadingView view(LINES, 550, MARGIN);
    const double top = view.top_for(1, 80);
    const LinePlayed played{1, 7, 900.0};
    const auto drawn = view.coming_line(top, played, LineEntry{2, 200}, PAGE, std::nullopt, std::nullopt,
                                        LineEntry{0, 3000});
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->source, LINES[0]);
    EXPECT_DOUBLE_EQ(drawn->shift, 3000 - LinePlayed::MEASURE_LEAD_UNITS);
    EXPECT_DOUBLE_EQ(drawn->right, 900.0);
    // The line after it in view too, or the coming line out of view: as before.
    EXPECT_FALSE(view.coming_line(top, played, LineEntry{2, 200}, PAGE, std::nullopt, std::nullopt,
                                  LineEntry{2, 3000}));
    EXPECT_EQ(
        view.coming_line(top, played, LineEntry{0, 0.0}, PAGE, std::nullopt, std::nullopt, LineEntry{2, 0.0}),
        view.coming_line(top, played, LineEntry{0, 0.0}, PAGE));
    // The line visited stays in sight: where it stands above the cursor's, the line after it goes
    // over the played part, not over it; where it stands below, a line taller than the cursor's,
    // which would reach into its notes, is not drawn.
    const double top_of_first = view.top_for(1, 80, 0);
    const auto below_visit = view.coming_line(top_of_first, played, LineEntry{0, 200}, PAGE, std::nullopt,
                                              std::nullopt, LineEntry{3, 0.0});
    ASSERT_TRUE(below_visit);
    EXPECT_EQ(below_visit->source, LINES[3]);
    EXPECT_DOUBLE_EQ(below_visit->top, LINES[1].top);
    EXPECT_TRUE(view.shows_element(top_of_first, below_visit, 210, 150, 400, 250));
    const auto after_visit = [&](double bottom) {
        const ReadingView view_of({{100, 300}, {400, 600}, {650, 850, NoteHeights{720, 820}}, {900, bottom}},
                                  550, MARGIN);
        return view_of.coming_line(view_of.top_for(1, 80), played, LineEntry{2, 200}, PAGE, std::nullopt,
                                   std::nullopt, LineEntry{3, 0.0});
    };
    EXPECT_TRUE(after_visit(1200)) << "reaching only the texts above its notes";
    EXPECT_FALSE(after_visit(1300));
}

// A line the cursor plays a measure or two of out of view (the first
// ending, then the repeat to the piece's start) is drawn up to where the
// cursor last stands there, and the line it goes on to after it, from
// where the cursor enters it.
TEST(ComingLine, ALineVisitedOutOfViewIsFollowedByTheLineAfterIt) {
    using Entries = std::vector<std::optional<LineEntry>>;
    const Entries visit{LineEntry{2, 200}, LineEntry{0, 300}, LineEntry{0, 1300}};
    const auto ahead_of = [&visit](const std::optional<LineEntry>& last) {
        return line_ahead(
            {1, 7, 900.0}, 1000, PAGE,
            [&visit](std::size_t index) { return index < visit.size() ? visit[index] : std::nullopt; },
            [&last](std::size_t index) { return index == 1 ? last : std::nullopt; });
    };
    const double joined = 900 + ReadingZoom::MARK_RADIUS_UNITS;
    const LineAhead ahead = ahead_of(LineEntry{2, 900});
    EXPECT_EQ(ahead.then, (LineAfter{{0, 300}, joined}));
    EXPECT_EQ(ahead.past, (LineEntry{0, 300}));
    // Two measures there: the line after them follows.
    const Entries longer{LineEntry{2, 200}, LineEntry{2, 1000}, LineEntry{0, 300}};
    const LineAhead two = line_ahead(
        {1, 7, 900.0}, 1000, PAGE,
        [&](std::size_t index) { return longer[std::min(index, longer.size() - 1)]; },
        [](std::size_t index) {
            return index == 2 ? std::optional(LineEntry{2, 1500}) : std::nullopt;
        });
    EXPECT_EQ(two.then, (LineAfter{{0, 300}, 1500 + ReadingZoom::MARK_RADIUS_UNITS}));
    // The cursor's last place unknown, or not in the line visited: nothing follows.
    EXPECT_EQ(ahead_of(std::nullopt).then, std::nullopt);
    EXPECT_EQ(ahead_of(LineEntry{1, 3000}).then, std::nullopt);
    // Visiting the line's last measure before the next line's start, the line follows the coming line's end.
    const Entries last_measure{LineEntry{0, 3300}, LineEntry{1, 200}};
    EXPECT_EQ(line_ahead(
                  unplayed(2), 1200.0, PAGE,
                  [&](std::size_t index) {
                      return index < last_measure.size() ? last_measure[index] : std::nullopt;
                  },
                  [](std::size_t) {
                      return std::optional(LineEntry{0, 3800});
                  })
                  .then,
              (LineAfter{{1, 200}, PAGE.right}));

    // A view of one line: the visited measure where it stands, the first line after it.
    const ReadingView view(LINES, 250, MARGIN);
    const double top = view.top_for(1, std::nullopt, 2);
    const LinePlayed played{1, 7, 2500.0};
    const auto coming = view.coming_line(top, played, ahead.coming, PAGE, ahead.rest, ahead.then, ahead.past);
    ASSERT_TRUE(coming && coming->then);
    EXPECT_EQ(coming->source, LINES[2]);
    EXPECT_DOUBLE_EQ(coming->shift, 0.0);
    EXPECT_EQ(coming->then, LINES[0]);
    EXPECT_DOUBLE_EQ(coming->then_left, joined);
    EXPECT_DOUBLE_EQ(coming->then_shift, PAGE.left - joined)
        << "entered at its first measure: from its start";
    EXPECT_TRUE(view.shows_element(top, coming, 700, 750, 900, 850)) << "the visit's last note";
    EXPECT_TRUE(view.shows_element(top, coming, 300, 150, 500, 250)) << "the first line's first note";
    EXPECT_FALSE(view.shows_element(top, coming, 1000, 750, 1200, 850)) << "the visited line past the visit";
    // Too little room after the visit: the visited line alone, to its end.
    const auto narrow =
        view.coming_line(top, {1, 7, joined + 300}, ahead.coming, PAGE, ahead.rest, ahead.then);
    ASSERT_TRUE(narrow);
    EXPECT_EQ(narrow->then, std::nullopt);
    EXPECT_DOUBLE_EQ(narrow->right, joined + 300);
    // Entered further on, the line after it is drawn from its entry.
    const auto further = view.coming_line(top, played, ahead.coming, PAGE, ahead.rest,
                                          LineAfter{{0, 2000}, joined}, ahead.past);
    ASSERT_TRUE(further && further->then);
    EXPECT_DOUBLE_EQ(further->then_shift, 2000 - LinePlayed::MEASURE_LEAD_UNITS - joined);
}

// The cursor plays two measures of the second line, then goes back to the
// first line's last measure (a repeat through the line below): the played
// part drawn over ends before that measure, which is played again soon.
TEST(ComingLine, LeavesInSightThePlayedPartTheCursorComesBackTo) {
    // The cursor last stands in the second line at `visit_end`.
    const auto ahead_of = [](std::vector<LineEntry> entries, double visit_end = 2000) {
        return line_ahead(
            {0, 9, 3000.0}, 3600, PAGE,
            [entries](std::size_t index) {
                return index < entries.size() ? std::optional(entries[index]) : std::nullopt;
            },
            [visit_end](std::size_t) {
                return std::optional(LineEntry{1, visit_end});
            });
    };
    const LineAhead ahead = ahead_of({{1, 200}, {1, 1200}, {0, 2800}});
    const double back = 2800 - LinePlayed::MEASURE_LEAD_UNITS;
    EXPECT_EQ(ahead.coming, (LineEntry{1, 200}));
    EXPECT_EQ(ahead.back, back);
    // The visit's last note just drawn before it, or cut off by it.
    EXPECT_EQ(ahead_of({{1, 200}, {0, 2800}}, back - ReadingZoom::MARK_RADIUS_UNITS).back, back);
    EXPECT_EQ(ahead_of({{1, 200}, {0, 2800}}, back - ReadingZoom::MARK_RADIUS_UNITS + 1).back, std::nullopt);
    // Coming back right of the cursor is the rest; straight on, nothing comes back.
    EXPECT_EQ(ahead_of({{1, 200}, {0, 3800}}).back, std::nullopt);
    EXPECT_EQ(ahead_of({{1, 200}, {2, 200}, {0, 2800}}).back, std::nullopt);

    const ReadingView view(LINES, 250, MARGIN);
    const double top = view.top_for(0, std::nullopt, 1);
    const LinePlayed played{0, 9, 3000.0};
    const auto coming =
        view.coming_line(top, played, ahead.coming, PAGE, ahead.rest, ahead.then, ahead.past, back);
    ASSERT_TRUE(coming);
    EXPECT_DOUBLE_EQ(coming->right, back);
    EXPECT_TRUE(view.shows_element(top, coming, 2800, 150, 2900, 250)) << "the measure played again";
    EXPECT_TRUE(view.shows_element(top, coming, 210, 450, 400, 550)) << "the coming line's first note, drawn";
    // Too little left before it to draw on: the played part is drawn over whole.
    const double too_near = LinePlayed::LEAST_PASSED_UNITS - 1;
    EXPECT_DOUBLE_EQ(
        view.coming_line(top, played, ahead.coming, PAGE, std::nullopt, std::nullopt, std::nullopt, too_near)
            ->right,
        3000.0);
}

// A tap on the coming line starts at the note drawn there: a point drawn maps back to the page point
// it shows, of the coming line or of the line after it, and a point outside the stretches to none.
TEST(ComingLine, APointDrawnMapsToThePagePointItShows) {
    const ReadingView view(LINES, 250, MARGIN);
    const double top = view.top_for(2, std::nullopt, 0);
    const auto coming = view.coming_line(top, {2, 9, 2000.0}, LineEntry{0, 3300}, PAGE, std::nullopt,
                                         LineAfter{{1, 200}, PAGE.right});
    ASSERT_TRUE(coming && coming->then);
    struct Case {
        double x;
        double y;
        double shift;
        double lower;
    };
    const Case shown[] = {
        {3300, 150, coming->shift, coming->top - LINES[0].top},  // the coming line's last measure
        {3500, 250, coming->shift, coming->top - LINES[0].top},
        {200, 450, coming->then_shift, coming->top - LINES[1].top},  // the line after it, from its start
        {900, 550, coming->then_shift, coming->top - LINES[1].top},
    };
    for (const Case& point : shown) {
        const double drawn_x = point.x - point.shift;
        const double drawn_y = point.y + point.lower;
        ASSERT_EQ(coming->drawn_lower(point.x, point.y, point.x, point.y), point.lower) << point.x;
        const auto page = coming->page_point(drawn_x, drawn_y);
        ASSERT_TRUE(page) << point.x << ", " << point.y;
        EXPECT_DOUBLE_EQ(page->first, point.x);
        EXPECT_DOUBLE_EQ(page->second, point.y);
    }
    const auto at_the_join = coming->page_point(coming->then_left, coming->top);
    ASSERT_TRUE(at_the_join);
    EXPECT_DOUBLE_EQ(at_the_join->first, coming->then_left + coming->then_shift)
        << "the line after it holds the join";
    EXPECT_EQ(coming->page_point(coming->right + 1, coming->top), std::nullopt);
    EXPECT_EQ(coming->page_point(coming->left - 1, coming->top), std::nullopt);
    EXPECT_EQ(coming->page_point(coming->left, coming->top - 1), std::nullopt);
    EXPECT_EQ(coming->page_point(coming->left, coming->bottom + 1), std::nullopt);
}

TEST(ComingLine, ShowsTheElementsItDrawsWhereItDrawsThem) {
    const ReadingView view(LINES, 550, MARGIN);
    const double top = view.top_for(1, 80);
    const auto coming = view.coming_line(top, {1, 7, 900.0}, LineEntry{0, 0.0}, PAGE);
    ASSERT_TRUE(coming);
    EXPECT_DOUBLE_EQ(coming->shift, 0.0);
    struct Case {
        double x0, y0, x1, y1;
        bool shown;
    };
    const Case cases[] = {
        {100, 150, 200, 250, true},   // the first line's note, drawn over the second line
        {850, 150, 950, 250, false},  // reaching past the played part
        {100, 450, 200, 550, false},  // a note of the second line under it is covered
        {850, 450, 950, 550, false},  // and one it covers in part
        {950, 450, 1050, 550, true},  // the second line's right of it
        {100, 750, 200, 850, true},   // the third line's note, on the page in view
        {100, 1050, 200, 1150, false},
    };
    for (const Case& element : cases) {
        EXPECT_EQ(view.shows_element(top, coming, element.x0, element.y0, element.x1, element.y1), element.shown)
            << element.x0 << ", " << element.y0;
    }
    // Entered further on, the line is drawn from where the cursor enters it.
    const auto further = view.coming_line(top, {1, 7, 900.0}, LineEntry{0, 2000.0}, PAGE);
    ASSERT_TRUE(further);
    EXPECT_DOUBLE_EQ(further->shift, 2000.0 - LinePlayed::MEASURE_LEAD_UNITS);
    EXPECT_TRUE(view.shows_element(top, further, 1900, 150, 2000, 250));
    EXPECT_FALSE(view.shows_element(top, further, 100, 150, 200, 250));
    EXPECT_FALSE(view.shows_element(top, further, 2800, 150, 2900, 250));
}

TEST(ComingLine, ATurnToTheLineDrawnWhereItWillStandMovesNothing) {
    // A view of one line: the second is drawn over the first's played part,
    // at the first's top, which is where the turn brings it.
    const ReadingView view(LINES, 250, MARGIN);
    const double before = view.top_for(0, std::nullopt);
    const auto drawn = view.coming_line(before, {0, 3, 900.0}, LineEntry{1, 0.0}, PAGE);
    ASSERT_TRUE(drawn);
    const double after = view.top_for(1, before);
    EXPECT_TRUE(view.turns_in_place(drawn, before, 1, after));
    // Another line, a line drawn from further on, or none drawn.
    EXPECT_FALSE(view.turns_in_place(drawn, before, 2, view.top_for(2, before)));
    const auto shifted = view.coming_line(before, {0, 3, 900.0}, LineEntry{1, 2000.0}, PAGE);
    EXPECT_FALSE(view.turns_in_place(shifted, before, 1, after));
    EXPECT_FALSE(view.turns_in_place(std::nullopt, before, 1, after));
    // Drawn elsewhere than where the turn brings it.
    EXPECT_FALSE(view.turns_in_place(drawn, before, 1, after + 40));
    // A repeat back to a line that stands at the top with less than the
    // margin above it, so that the line below it fits: drawn as high.
    const ReadingView narrow(LINES, 510, MARGIN);
    const double third = narrow.top_for(2, std::nullopt);
    const auto back = narrow.coming_line(third, {2, 9, 900.0}, LineEntry{0, 0.0}, PAGE);
    ASSERT_TRUE(back);
    EXPECT_TRUE(narrow.turns_in_place(back, third, 0, narrow.top_for(0, third)));
}

TEST(ComingLine, IsDrawnWhereTheNextLinesLowNotesReachPastTheView) {
    // The view ends 10 units above the third line's foot, within its margin:
    // only the letters of a text there would be cut off, unless notes reach
    // that low.
    constexpr double TOP = 80;
    constexpr double HEIGHT = 810;
    struct Case {
        std::optional<NoteHeights> notes;
        bool drawn;
    };
    const Case cases[] = {
        {std::nullopt, false},
        {NoteHeights{720, 870}, false},
        {NoteHeights{720, TOP + HEIGHT}, false},
        {NoteHeights{720, TOP + HEIGHT + 5}, true},
        {NoteHeights{720, 899}, true},
    };
    for (const Case& low : cases) {
        const ReadingView view({{100, 300}, {400, 600}, {700, 900, low.notes}}, HEIGHT, MARGIN);
        EXPECT_EQ(view.coming_line(TOP, {1, 7, 900.0}, LineEntry{2, 0.0}, PAGE).has_value(), low.drawn)
            << (low.notes ? low.notes->bottom : 0.0);
    }
}

TEST(ComingLine, TheRestKeepsClearOfTheLastNotesTheCursorPlaysBeforeLeaving) {
    // The cursor plays to the end of a measure whose last note stands near
    // the next measure's first (a first ending), goes back to the first line,
    // and later plays that next measure (a second ending) and the one after.
    const std::vector<LineEntry> ahead{{0, 200}, {1, 2000}, {1, 3000}};
    const auto at = [&](std::size_t index) {
        return index < ahead.size() ? std::optional(ahead[index]) : std::nullopt;
    };
    const auto rest_after = [&](std::optional<LineEntry> last) {
        return line_ahead(unplayed(1), 1000, PAGE, at,
                          [&](std::size_t index) {
                              EXPECT_LE(index, 1U)
                                  << "asked only for the measures where the cursor changes lines";
                              return last;
                          })
            .rest;
    };
    constexpr double LEAD = LinePlayed::MEASURE_LEAD_UNITS;
    constexpr double CLEAR = ReadingZoom::MARK_RADIUS_UNITS;
    struct Case {
        std::optional<LineEntry> last;
        std::optional<Stretch> rest;
    };
    const Case cases[] = {
        {std::nullopt, Stretch{2000 - LEAD, 4200}},        // not known
        {LineEntry{1, 1500}, Stretch{2000 - LEAD, 4200}},  // well clear of the next measure
        {LineEntry{1, 2000 - LEAD - CLEAR - 1}, Stretch{2000 - LEAD, 4200}},  // just clear
        {LineEntry{1, 2000 - LEAD - CLEAR}, Stretch{3000 - LEAD, 4200}},
        {LineEntry{1, 1900}, Stretch{3000 - LEAD, 4200}},  // the next measure's lead would cover it
        {LineEntry{0, 1900}, Stretch{2000 - LEAD, 4200}},  // a grace note drawn in the coming line
    };
    for (const Case& left : cases) {
        EXPECT_EQ(rest_after(left.last), left.rest) << (left.last ? left.last->x : -1.0);
    }
}

TEST(ComingLine, TheCursorLeavesALineFromItsLastNoteThereBeforeGraceNotesOfTheNext) {
    // Onsets every 100 ms; the measure entered at 1000 ms, in line 2, from
    // line 1, whose last notes stand at x = the onset's tenth.
    std::vector<std::int64_t> onsets;
    for (std::int64_t onset = 0; onset <= 1200; onset += 100) {
        onsets.push_back(onset);
    }
    const LineEntry entered{2, 300};
    const auto last = [&](std::int64_t graces_from) {
        return last_place_before(entered, 1000, onsets, [&](std::int64_t onset) {
            return std::optional(onset >= graces_from ? LineEntry{2, 250} : LineEntry{1, onset / 10.0});
        });
    };
    EXPECT_EQ(last(1000), (LineEntry{1, 90}));  // no grace note before the barline
    EXPECT_EQ(last(800), (LineEntry{1, 70}));   // two, drawn in the line entered
    EXPECT_EQ(last(0), std::nullopt);           // every onset before stands there
    EXPECT_EQ(last_place_before(entered, 0, onsets,
                                [](std::int64_t) {
                                    return std::optional(LineEntry{1, 0});
                                }),
              std::nullopt)
        << "nothing before the first onset";
    // A place not known is not looked past.
    EXPECT_EQ(
        last_place_before(entered, 1000, onsets, [](std::int64_t) { return std::optional<LineEntry>(); }),
        std::nullopt);
    // Grace notes past the bound are not looked past either.
    std::vector<std::int64_t> many(GRACE_ONSETS_BACK + 2);
    std::iota(many.begin(), many.end(), 0);
    const auto graces_from_one = [](std::int64_t onset) {
        return std::optional(onset >= 1 ? LineEntry{2, 250} : LineEntry{1, 0});
    };
    EXPECT_EQ(last_place_before(entered, static_cast<std::int64_t>(many.size()), many, graces_from_one),
              std::nullopt);
    many.pop_back();
    EXPECT_EQ(last_place_before(entered, static_cast<std::int64_t>(many.size()), many, graces_from_one),
              (LineEntry{1, 0}));
}

TEST(ComingLine, IsDrawnOverTheRestOfALineLeftAfterItsFirstMeasure) {
    const ReadingView view(LINES, 250, MARGIN);
    // The cursor plays the second line's first measure, then goes back to
    // the first line, and only later on along the second.
    const std::vector<LineEntry> ahead{{0, 200}, {0, 1200}, {1, 300}, {1, 1300}};
    std::vector<std::size_t> asked;
    const auto at = [&](std::size_t index) {
        asked.push_back(index);
        return index < ahead.size() ? std::optional(ahead[index]) : std::nullopt;
    };
    const LineAhead found = line_ahead(unplayed(1), 300, PAGE, at);
    EXPECT_EQ(found.coming, (LineEntry{0, 200}));
    const auto rest = found.rest;
    ASSERT_EQ(rest, (Stretch{1300 - LinePlayed::MEASURE_LEAD_UNITS, 4200}));
    // Each measure ahead is placed once.
    EXPECT_EQ(asked, (std::vector<std::size_t>{0, 1, 2, 3}));
    const double top = view.top_for(1, std::nullopt, 0);
    const LinePlayed nothing{1, 7, std::nullopt};
    const auto coming = view.coming_line(top, nothing, LineEntry{0, 200}, PAGE, rest);
    ASSERT_TRUE(coming);
    EXPECT_DOUBLE_EQ(coming->left, rest->left);
    EXPECT_DOUBLE_EQ(coming->shift, -rest->left);
    EXPECT_TRUE(view.shows_element(top, coming, 210, 150, 400, 250));
    // A rest too narrow, or none, draws nothing; with a played part, the
    // wider of the two is drawn on.
    EXPECT_FALSE(view.coming_line(top, nothing, LineEntry{0, 200}, PAGE, Stretch{3800, 4200}));
    EXPECT_FALSE(view.coming_line(top, nothing, LineEntry{0, 200}, PAGE));
    EXPECT_DOUBLE_EQ(view.coming_line(top, {1, 7, 900.0}, LineEntry{0, 200}, PAGE, rest)->left, rest->left);
    const double wider = rest->right - rest->left + 1;
    EXPECT_DOUBLE_EQ(view.coming_line(top, {1, 7, wider}, LineEntry{0, 200}, PAGE, rest)->left, 0.0);
    EXPECT_DOUBLE_EQ(view.coming_line(top, {1, 7, 900.0}, LineEntry{0, 200}, PAGE, Stretch{3800, 4200})->left,
                     0.0);
    // The cursor stays in its line, or no measure further right comes.
    EXPECT_EQ(line_ahead(unplayed(0), 200, PAGE, at).rest, std::nullopt);
    EXPECT_EQ(line_ahead(unplayed(1), 1300, PAGE, at).rest, std::nullopt);
    // With a played part the rest is sought as well, and the search ends
    // where it is found.
    asked.clear();
    const LineAhead played_on = line_ahead({1, 7, 900.0}, 300, PAGE, at);
    EXPECT_EQ(played_on.coming, (LineEntry{0, 200}));
    EXPECT_EQ(played_on.rest, rest);
    EXPECT_EQ(asked, (std::vector<std::size_t>{0, 1, 2, 3}));
}

TEST(LinePlayed, EndsBeforeTheCursorsMeasureOrWellBehindTheCursor) {
    constexpr double LEAD = LinePlayed::MEASURE_LEAD_UNITS;
    constexpr double AHEAD = LinePlayed::CURSOR_LEAD_UNITS;
    constexpr double LEAST = LinePlayed::LEAST_PASSED_UNITS;
    constexpr double STEP = LinePlayed::PLAYED_STEP_UNITS;
    struct Step {
        std::size_t line;
        int measure;
        double x;
        std::optional<double> right;
    };
    const Step steps[] = {
        {0, 1, 300, std::nullopt},  // the start: nothing played
        {0, 1, 600, std::nullopt},  // the cursor moves on in its measure
        {0, 2, 1000, 1000 - LEAD},  // the first measure is played
        {0, 2, 1400, 1000 - LEAD},
        {0, 3, 2000, 2000 - LEAD},
        // In a wide measure, what the cursor has left behind, in steps.
        {0, 3, 2000 - LEAD + AHEAD + STEP - 1, 2000 - LEAD},
        {0, 3, 2000 - LEAD + AHEAD + STEP, 2000 - LEAD + STEP},
        {0, 3, 2000 - LEAD + AHEAD + 2 * STEP - 1, 2000 - LEAD + STEP},
        {0, 4, 300, std::nullopt},  // a repeat back within the line
        {0, 5, 1000, 1000 - LEAD},
        {1, 6, 200, std::nullopt},  // a new line
        {1, 7, 900, 900 - LEAD},
        // A line entered further on has passed by what it skipped.
        {2, 8, 2400, 2400 - LEAD},
        {3, 9, LEAD + LEAST - 1, std::nullopt},
        // A first measure too narrow to draw over.
        {3, 10, LEAD + LEAST - 1, std::nullopt},
        {3, 11, LEAD + LEAST, LEAST},
        // A line of one wide measure: played once the cursor is far enough
        // in, then in steps.
        {4, 12, 200, std::nullopt},
        {4, 12, AHEAD + LEAST - 1, std::nullopt},
        {4, 12, AHEAD + LEAST, LEAST},
        {4, 12, AHEAD + LEAST + STEP - 1, LEAST},
        {4, 12, AHEAD + LEAST + STEP, LEAST + STEP},
    };
    std::optional<LinePlayed> played;
    for (const Step& step : steps) {
        played = LinePlayed::after(played, step.line, step.measure, step.x, 0.0);
        EXPECT_EQ(played->right, step.right) << "measure " << step.measure << " at " << step.x;
    }
}

TEST(LineAhead, TheComingLineIsTheFirstOtherLineAheadWithinTheBound) {
    using Entries = std::vector<std::optional<LineEntry>>;
    const auto at = [](const Entries& entries) {
        return [&entries](std::size_t index) { return index < entries.size() ? entries[index] : std::nullopt; };
    };
    const Entries ahead{LineEntry{2, 500}, LineEntry{2, 900}, LineEntry{0, 1400}, LineEntry{3, 100}};
    EXPECT_EQ(line_ahead(unplayed(2), 0.0, PAGE, at(ahead)).coming, (LineEntry{0, 1400}));
    EXPECT_EQ(line_ahead(unplayed(1), 0.0, PAGE, at(ahead)).coming, (LineEntry{2, 500}));
    // Where no measure ahead is placed, none is known.
    const Entries unplaced{LineEntry{2, 500}, std::nullopt, LineEntry{0, 100}};
    EXPECT_EQ(line_ahead(unplayed(2), 0.0, PAGE, at(unplaced)).coming, std::nullopt);
    EXPECT_EQ(line_ahead(unplayed(2), 0.0, PAGE, at({})).coming, std::nullopt);
    // A repeat back within the line plays its played part again first.
    const Entries again{LineEntry{2, 1300}, LineEntry{2, 300}, LineEntry{0, 100}};
    EXPECT_EQ(line_ahead(unplayed(2), 1000.0, PAGE, at(again)).coming, std::nullopt);
    EXPECT_EQ(line_ahead(unplayed(2), 200.0, PAGE, at(again)).coming, (LineEntry{0, 100}));
    // Left after two of its measures, the line's rest follows the second,
    // from the first measure right of it that the cursor comes to later.
    const Entries left_later{LineEntry{2, 1200}, LineEntry{0, 100}, LineEntry{2, 200},
                             LineEntry{2, 1200}, LineEntry{2, 2200}};
    const LineAhead later = line_ahead(unplayed(2), 200.0, PAGE, at(left_later));
    EXPECT_EQ(later.coming, (LineEntry{0, 100}));
    EXPECT_EQ(later.rest, (Stretch{2200 - LinePlayed::MEASURE_LEAD_UNITS, 4200}));
    // The coming line played from its last measure to its end leads on to
    // the next line down, entered at its start: that line follows it.
    const Entries near_end{LineEntry{0, 3300}, LineEntry{1, 200}, LineEntry{1, 1200}};
    EXPECT_EQ(line_ahead(unplayed(2), 1200.0, PAGE, at(near_end)).then, (LineAfter{{1, 200}, PAGE.right}));
    // Not a line further on, one entered further on, nor the cursor's own.
    const Entries further{LineEntry{0, 3300}, LineEntry{3, 200}};
    EXPECT_EQ(line_ahead(unplayed(2), 1200.0, PAGE, at(further)).then, std::nullopt);
    const Entries inside{LineEntry{0, 3300}, LineEntry{1, 1200}};
    EXPECT_EQ(line_ahead(unplayed(2), 1200.0, PAGE, at(inside)).then, std::nullopt);
    EXPECT_EQ(line_ahead(unplayed(1), 1200.0, PAGE, at(near_end)).then, std::nullopt);
    // A line of more measures than are looked at.
    EXPECT_EQ(line_ahead(unplayed(4), 0.0, PAGE,
                         [](std::size_t index) {
                             return std::optional(LineEntry{index < MEASURES_LOOKED_AHEAD ? 4u : 5u, 100.0});
                         })
                  .coming,
              std::nullopt);
}

// Whether the visit to a line from the measure `first` to the one before
// `entering` had room to draw the line coming next on from its start: it
// began past the line's first measure, or the cursor comes back within the
// measures looked ahead to a measure of that line right of those it played
// and clear of where it left the line, at `left_at` (the page's left at 0).
bool left_room(const std::vector<LineEntry>& measures, std::size_t first, std::size_t entering,
               double left_at) {
    if (measures[first].x - LinePlayed::MEASURE_LEAD_UNITS >= LinePlayed::LEAST_PASSED_UNITS) {
        return true;
    }
    const std::size_t line = measures[first].line;
    double reach = left_at + ReadingZoom::MARK_RADIUS_UNITS;
    for (std::size_t index = first; index < entering; ++index) {
        reach = std::max(reach, measures[index].x);
    }
    const std::size_t bound = std::min(measures.size(), first + 1 + MEASURES_LOOKED_AHEAD);
    for (std::size_t index = entering; index < bound; ++index) {
        if (measures[index].line == line && measures[index].x > reach + LinePlayed::MEASURE_LEAD_UNITS) {
            return true;
        }
    }
    return false;
}

// Seeded performances with repeats and jumps over lines of one to four
// measures, each line entered at any measure and left at any later one, at
// view heights of one to three lines, run through the rules the window and
// the corpus tool share at each measure's start and twice within it: the first note the cursor plays in
// every line it enters was in view, on the page or drawn over the line
// before, as it left that line; unless that line had neither a played part
// nor a rest wide enough to draw on. Where the line left was entered past
// its first measure, or the cursor comes back later to a measure of it
// right of those it plays there, that note was in view from the cursor's
// first measure in that line on. And the last note of the measure the
// cursor enters, once in view, stays in view until the cursor comes.
TEST(ComingLine, SeededPerformancesShowEachLinesFirstNoteBeforeTheCursorEntersIt) {
    std::mt19937 random(20261225);
    constexpr double LINE_LEFT = 200.0;
    constexpr double LINE_WIDTH = 4000.0;
    constexpr double PAGE_RIGHT = LINE_LEFT + LINE_WIDTH;
    // Where within its measure the cursor is placed, as a share of the measure's width.
    constexpr std::array<double, 3> CURSOR_STEPS{0.0, 0.4, 0.8};
    int drawn_over = 0;
    int drawn_after = 0;
    int shown_from_entry = 0;
    int followed_after_visit = 0;
    int kept_back = 0;
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<SystemBand> lines;
        std::vector<int> bars;
        double y = 100.0;
        const int line_count = std::uniform_int_distribution(3, 12)(random);
        for (int index = 0; index < line_count; ++index) {
            const double height = std::uniform_real_distribution(150.0, 300.0)(random);
            lines.push_back({y, y + height});
            bars.push_back(std::uniform_int_distribution(1, 4)(random));
            y += height + std::uniform_real_distribution(20.0, 120.0)(random);
        }
        const auto bar_width = [&](std::size_t line) { return LINE_WIDTH / bars[line]; };
        const auto bar_x = [&](std::size_t line, int bar) { return LINE_LEFT + bar * bar_width(line); };
        // Where the cursor stands last in a measure: at its last step.
        const auto last_place = [&](const LineEntry& measure) {
            return LineEntry{measure.line, measure.x + CURSOR_STEPS.back() * bar_width(measure.line)};
        };
        const ReadingView view(lines, std::uniform_real_distribution(330.0, 1000.0)(random), MARGIN);
        // The measures played, in order: each line from the bar it is entered
        // at to its end or, now and then, a jump on to any line and bar.
        std::vector<LineEntry> measures;
        std::size_t line = 0;
        int bar = 0;
        while (measures.size() < 60) {
            measures.push_back({line, bar_x(line, bar)});
            const bool jumps = std::bernoulli_distribution(0.15)(random);
            if (jumps) {
                const std::size_t next = std::uniform_int_distribution<std::size_t>(0, lines.size() - 1)(random);
                line = next == line ? (line + 1) % lines.size() : next;
                bar = std::uniform_int_distribution(0, bars[line] - 1)(random);
            } else if (++bar == bars[line]) {
                line = (line + 1) % lines.size();
                bar = 0;
            }
        }
        // The first note the cursor plays in a line, which stands above the
        // texts at the foot of its line.
        const auto note_shown = [&](const LineEntry& entry, double top, const std::optional<ComingLine>& coming) {
            const SystemBand& band = lines[entry.line];
            return view.shows_element(top, coming, entry.x + 10, band.top + 10, entry.x + 200, band.bottom - MARGIN);
        };
        std::optional<double> top;
        std::optional<LinePlayed> played;
        std::optional<ComingLine> coming;
        std::size_t visit = 0;
        bool shown_throughout = true;
        bool far_note_seen = false;
        for (std::size_t index = 0; index < measures.size(); ++index) {
            const LineEntry here = measures[index];
            const bool entering = index > 0 && measures[index - 1].line != here.line;
            const auto entry_at = [&](std::size_t ahead) {
                return index + 1 + ahead < measures.size() ? std::optional(measures[index + 1 + ahead]) : std::nullopt;
            };
            const auto last_before = [&](std::size_t ahead) {
                return std::optional(last_place(measures[index + ahead]));
            };
            if (entering) {
                // Not drawn over the line left and not in view: nothing of it was played, nor was there a
                // rest after its measure to draw on.
                EXPECT_TRUE(note_shown(here, *top, coming) || (!coming && !played->right))
                    << "trial " << trial << ", measure " << index;
                drawn_over += coming ? 1 : 0;
                drawn_after += coming && !played->right ? 1 : 0;
                if (left_room(measures, visit, index, last_place(measures[index - 1]).x)) {
                    EXPECT_TRUE(shown_throughout) << "trial " << trial << ", measure " << index;
                    ++shown_from_entry;
                }
                visit = index;
                shown_throughout = true;
                far_note_seen = false;
            }
            const auto entered = std::find_if(measures.begin() + static_cast<std::ptrdiff_t>(index), measures.end(),
                                              [&](const LineEntry& entry) { return entry.line != here.line; });
            for (const double step : CURSOR_STEPS) {
                const double x = here.x + step * bar_width(here.line);
                played = LinePlayed::after(played, here.line, static_cast<int>(index), x, 0.0);
                const LineAhead ahead =
                    line_ahead(*played, x, Stretch{0.0, PAGE_RIGHT}, entry_at, last_before);
                top = view.top_for(here.line, top,
                                   ahead.coming ? std::optional(ahead.coming->line) : std::nullopt);
                coming = view.coming_line(*top, *played, ahead.coming, PAGE, ahead.rest, ahead.then,
                                          ahead.past, ahead.back);
                followed_after_visit += coming && coming->then && ahead.then->after < PAGE_RIGHT ? 1 : 0;
                kept_back += coming && ahead.back && coming->right == *ahead.back ? 1 : 0;
                // Nothing is drawn over the notes the cursor has still to play in its measure.
                const SystemBand& band = lines[here.line];
                for (const double later : CURSOR_STEPS) {
                    const double note = here.x + later * bar_width(here.line);
                    constexpr double CIRCLE = ReadingZoom::MARK_RADIUS_UNITS;
                    EXPECT_TRUE(later < step || !coming ||
                                !coming->covers(note - CIRCLE, band.top, note + CIRCLE, band.bottom))
                        << "trial " << trial << ", measure " << index;
                }
                if (entered == measures.end()) {
                    continue;
                }
                shown_throughout = shown_throughout && note_shown(*entered, *top, coming);
                // The last note of the measure entered, ending at the cursor's last
                // place there, once in view, stays so.
                const LineEntry far_note{entered->line, last_place(*entered).x - 200};
                const bool far_shown = note_shown(far_note, *top, coming);
                EXPECT_TRUE(far_shown || !far_note_seen) << "trial " << trial << ", measure " << index;
                far_note_seen = far_note_seen || far_shown;
            }
        }
    }
    EXPECT_GT(drawn_over, 300) << "the coming line was drawn before too few entries";
    EXPECT_GT(drawn_after, 30) << "too few lines were left after one measure with a rest to draw on";
    EXPECT_GT(shown_from_entry, 300) << "too few lines left had room to draw on from their first measure";
    EXPECT_GT(followed_after_visit, 300) << "too few lines were drawn after a one-measure visit";
    EXPECT_GT(kept_back, 20) << "too few played parts were kept in sight for the cursor to come back to";
}

TEST(ReadingZoom, ShrinksTheLayoutUntilTwoTallestLinesFitAndNoFurther) {
    struct Case {
        double tallest;
        double height;
        double zoom;
    };
    const Case cases[] = {
        {145, 400, 1.0},                     // two fit as they are
        {145, 362, 1.0},                     // exactly
        {145, 300, (300.0 - 72.0) / 290.0},  // a little smaller
        {145, 150, ReadingZoom::MINIMUM_ZOOM},
        {0, 300, 1.0},
        {145, 0, 1.0},
    };
    for (const Case& fit : cases) {
        EXPECT_DOUBLE_EQ(ReadingZoom::fitting(fit.tallest, 24, fit.height), fit.zoom) << fit.height;
    }
    // A view's own height decides, with a grand staff's line.
    EXPECT_DOUBLE_EQ(ReadingZoom::for_view(1000), 1.0);
    EXPECT_DOUBLE_EQ(ReadingZoom::for_view(500), (500.0 - 72.0) / (2 * ReadingZoom::LINE_PIXELS));
    EXPECT_DOUBLE_EQ(ReadingZoom::for_view(200), ReadingZoom::MINIMUM_ZOOM);
    EXPECT_EQ(ReadingZoom::layout_width(400, 1.0), 800);
    EXPECT_EQ(ReadingZoom::layout_width(400, 0.8), 1000);
}

TEST(LessonScreenRoom, TheFallingNotesKeepAShareOfTheRoomThatTheScoreNeverTakes) {
    struct Case {
        double room;
        LessonScreenShows shows;
        LessonScreenRoom expected;
    };
    using enum LessonScreenShows;
    const Case cases[] = {
        {400, score_and_falling_notes, {300, 100}},
        {1000, score_and_falling_notes, {820, 180}},
        // The least room for both: the score's least height, and the falling
        // notes' least; below it, the falling notes give their room up.
        {196, score_and_falling_notes, {148, 48}},
        {210, score_and_falling_notes, {157.5, 52.5}},
        {195.5, score_and_falling_notes, {195.5, 0}},
        {40, score_and_falling_notes, {40, 0}},
        {-5, score_and_falling_notes, {0, 0}},
        {400, score, {400, 0}},
        {400, falling_notes, {0, 400}},
    };
    for (const Case& split : cases) {
        EXPECT_EQ(LessonScreenRoom::of(split.room, split.shows), split.expected) << split.room;
    }
    // A page lower than the score's share gives the rest to the falling
    // notes; a taller one takes no more than the share.
    EXPECT_EQ(LessonScreenRoom::of(400, score_and_falling_notes, 120), (LessonScreenRoom{120, 280}));
    EXPECT_EQ(LessonScreenRoom::of(400, score_and_falling_notes, 300), (LessonScreenRoom{300, 100}));
    EXPECT_EQ(LessonScreenRoom::of(400, score_and_falling_notes, 5000), (LessonScreenRoom{300, 100}));
}

}  // namespace
}  // namespace cantaro::score
