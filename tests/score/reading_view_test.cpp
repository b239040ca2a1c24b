#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "score/view/reading_view.hpp"

namespace cantaro::score {
namespace {

// Four lines of 200 units, 100 apart, the first 100 below the page's top.
const std::vector<SystemBand> LINES{{100, 300}, {400, 600}, {700, 900}, {1000, 1200}};
constexpr double MARGIN = 20.0;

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
        // One fits: every line is turned to as the cursor enters it.
        {300, 0, std::nullopt, 80},
        {300, 1, 80, 380},
        // A line taller than the view shows from its top.
        {150, 1, std::nullopt, 380},
    };
    for (const TurnCase& turn : cases) {
        const ReadingView view(LINES, turn.height, MARGIN);
        EXPECT_DOUBLE_EQ(view.top_for(turn.system, turn.shown), turn.top)
            << "height " << turn.height << ", line " << turn.system;
    }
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
