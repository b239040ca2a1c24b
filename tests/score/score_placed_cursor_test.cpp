#include <gtest/gtest.h>

#include "score/input/written_note_ids.hpp"
#include "score_test_support.hpp"

namespace cantaro::score {
namespace {

using testing::measure_start;
using testing::onset;
using testing::placed;
using testing::svg_page;
using testing::system_group;

std::string note_at(int written, double x, double y) { return placed(written_note_id(written), x, y); }

// Line one: written notes 0 and 1, then the chord 2 + 3; line two: grace
// note 5 and note 4. Written note 9 is engraved nowhere.
const std::string PAGE = svg_page(
    system_group("s1", placed("top1", 20, 40) + "<g id=\"m1\" class=\"measure\">" + note_at(0, 100, 80) +
                           note_at(1, 200, 80) + "</g><g id=\"m2\" class=\"measure\">" + note_at(2, 300, 80) +
                           note_at(3, 300, 120) + "</g>") +
    system_group("s2", placed("top2", 20, 400) + "<g id=\"m3\" class=\"measure\">" + note_at(5, 120, 440) + note_at(4, 150, 440) + "</g>"));

const Box LINE_ONE{20, 40, 300, 120};
const Box LINE_TWO{20, 400, 150, 440};

// The lesson: 0, 1, the chord (3 released early), the grace note just
// before 4, then note 0 again as a repeat plays it, then 9. The library times the score in another order
// altogether, as it does where it reads a measure wrongly.
const LessonMapping LESSON{
    .onsets = {0, 1000, 2000, 3900, 4000, 5000, 6000},
    .spans = {{1, {0.0, 2.0}}, {2, {2.0, 4.0}}, {3, {4.0, 7.0}}},
    .notes = {{0, 900, 0}, {1000, 1500, 1}, {2000, 3500, 2}, {2000, 2500, 3}, {3900, 4000, 5}, {4000, 4400, 4}, {5000, 5500, 0},
              {6000, 6500, 9}},
};

class PlacedCursor : public ::testing::Test, protected testing::FakeScoreFixture {
protected:
    PlacedCursor() {
        load(Json::array({measure_start(0, "m3", {written_note_id(4)}), measure_start(300, "m2", {written_note_id(2)}),
                          measure_start(600, "m1", {written_note_id(1)}), onset(900, {written_note_id(0)})}),
             {{1, PAGE}, {2, svg_page("")}});
        toolkit->page_by_element[written_note_id(9)] = 2;
    }

    ScoreFrame frame(std::int64_t milliseconds) {
        const std::optional<ScoreFrame> answer = service.frame_at_lesson_time(milliseconds, mapping);
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(ScoreFrame{});
    }

    std::optional<std::int64_t> tap(double x, double y, std::optional<std::int64_t> current = std::nullopt) {
        return service.lesson_time_at_score_point(1, x, y, mapping, current);
    }

    const SharedLessonMapping mapping = std::make_shared<const LessonMapping>(LESSON);
};

CursorAnchor on(int written, double x, double y) { return CursorAnchor{1, {written_note_id(written)}, x, y}; }

TEST_F(PlacedCursor, StandsOnTheNotesThatStartAndGlidesByLessonTime) {
    const std::pair<std::int64_t, CursorAnchor> cases[] = {
        {0, on(0, 100, 80)},    {500, on(0, 150, 80)},  {1000, on(1, 200, 80)},
        {1500, on(1, 250, 80)}, {5000, on(0, 100, 80)}, {5250, on(0, 100, 80)},
    };
    for (const auto& [milliseconds, expected] : cases) {
        EXPECT_EQ(frame(milliseconds).cursor, expected) << milliseconds;
    }
    const ScoreFrame chord = frame(2000);
    ASSERT_TRUE(chord.cursor);
    EXPECT_EQ(chord.cursor->element_ids, (std::vector<std::string>{written_note_id(2), written_note_id(3)}));
    EXPECT_EQ(chord.cursor->x, 300.0);
    EXPECT_EQ(chord.system_bounds, LINE_ONE);
    // The next notes start on the next line: the cursor waits at the chord,
    // then stands on the grace note while it sounds.
    EXPECT_EQ(frame(3899).cursor->x, 300.0);
    EXPECT_EQ(frame(3900).cursor, on(5, 120, 440));
    EXPECT_EQ(frame(3950).cursor, on(5, 135, 440));
    EXPECT_EQ(frame(4000).cursor, on(4, 150, 440));
    EXPECT_EQ(frame(4000).system_bounds, LINE_TWO);
    EXPECT_TRUE(toolkit->times_asked.empty()) << "the library's clock is not asked where the notes are engraved";
}

TEST_F(PlacedCursor, MarksTheNotesWhoseKeysAreDown) {
    const auto marked = [&](std::int64_t milliseconds) {
        const std::optional<CursorAnchor> sounding = frame(milliseconds).sounding;
        return sounding ? sounding->element_ids : std::vector<std::string>{};
    };
    const std::vector<std::string> chord{written_note_id(2), written_note_id(3)};
    EXPECT_EQ(marked(0), std::vector<std::string>{written_note_id(0)});
    EXPECT_EQ(marked(950), std::vector<std::string>{});
    EXPECT_EQ(marked(2000), chord);
    EXPECT_EQ(marked(2499), chord);
    EXPECT_EQ(marked(2500), std::vector<std::string>{written_note_id(2)});
    EXPECT_EQ(marked(3950), std::vector<std::string>{written_note_id(5)});
    EXPECT_EQ(marked(5100), std::vector<std::string>{written_note_id(0)});
}

TEST_F(PlacedCursor, ANoteEngravedNowhereIsPlacedByTheEngravingsOwnClock) {
    const auto by_clock = service.frame_at_lesson_time(6200, LESSON.onsets, LESSON.spans);
    ASSERT_TRUE(by_clock);
    EXPECT_EQ(frame(6200).cursor, by_clock->cursor);
}

TEST_F(PlacedCursor, ATapGivesTheLessonTimeOfThePlaceNearestPlayback) {
    EXPECT_EQ(tap(100, 80), 0);
    EXPECT_EQ(tap(100, 80, 4800), 5000);
    EXPECT_EQ(tap(100, 80, 300), 0);
    EXPECT_EQ(tap(150, 80, 300), 500);
    EXPECT_EQ(tap(150, 440), 4000);
    // A tap in the second line beside its last note, below the first line's
    // chord, is nearer that chord by the weighted distance, yet lands in its
    // own line; between the lines the nearest place counts.
    EXPECT_EQ(tap(290, 420), 4000);
    EXPECT_EQ(tap(300, 250), 2000);
}

TEST_F(PlacedCursor, APreparedFrameIsTheFrameOnceItIsMadeWithoutTheToolkit) {
    EXPECT_TRUE(service.prepared_frame_at_lesson_time(500, mapping).needs_toolkit);
    const ScoreFrame made = frame(500);
    forget_calls();
    const PreparedFrame prepared = service.prepared_frame_at_lesson_time(500, mapping);
    EXPECT_FALSE(prepared.needs_toolkit);
    EXPECT_EQ(prepared.frame, made);
    EXPECT_TRUE(toolkit->calls.empty());
}

// One measure of a trill written on a held note (10, its strokes sounding
// again and again) against a running voice (11 to 13), then two notes of one
// moment that the library draws in two columns (14 and 15) and a note that
// follows between them (16), and 17; the measure then plays again.
const std::string HELD_TRILL_PAGE = svg_page(system_group(
    "s1", placed("top1", 20, 40) + "<g id=\"m1\" class=\"measure\">" + note_at(10, 100, 80) + note_at(11, 150, 120) +
              note_at(12, 200, 120) + note_at(13, 250, 120) + note_at(14, 320, 80) + note_at(15, 360, 120) +
              note_at(16, 340, 80) + note_at(17, 400, 80) + "</g>"));

const LessonMapping HELD_TRILL{
    .onsets = {0, 125, 250, 375, 500, 625, 750, 1000, 1250, 1500, 2000},
    .spans = {{1, {0.0, 2.0}}, {2, {2.0, 4.0}}},
    .notes = {{0, 120, 10}, {125, 240, 11}, {250, 370, 10}, {375, 490, 12}, {500, 620, 10}, {625, 740, 13},
              {750, 990, 10}, {1000, 1200, 14}, {1000, 1200, 15}, {1250, 1490, 16}, {1500, 1990, 17},
              {2000, 2100, 10}},
};

class ForwardCursor : public ::testing::Test, protected testing::FakeScoreFixture {
protected:
    ForwardCursor() { load(Json::array({measure_start(0, "m1", {written_note_id(10)})}), {{1, HELD_TRILL_PAGE}}); }

    std::optional<double> x_at(std::int64_t milliseconds) {
        const std::optional<ScoreFrame> answer = service.frame_at_lesson_time(milliseconds, mapping);
        return answer && answer->cursor ? answer->cursor->x : std::nullopt;
    }

    const SharedLessonMapping mapping = std::make_shared<const LessonMapping>(HELD_TRILL);
};

TEST_F(ForwardCursor, PlayingForwardThroughAMeasureTheCursorNeverGoesLeft) {
    const std::pair<std::int64_t, double> cases[] = {
        {0, 100.0},     {100, 140.0},    {125, 150.0},   {187, 150.0},   {250, 150.0}, {375, 200.0},
        {500, 200.0},   {625, 250.0},   {750, 250.0},   {1000, 360.0},  {1250, 360.0}, {1375, 380.0},
        {1500, 400.0},  {2000, 100.0},
    };
    std::optional<double> before;
    for (const auto& [milliseconds, expected] : cases) {
        const std::optional<double> x = x_at(milliseconds);
        EXPECT_EQ(x, expected) << milliseconds;
        // A repeat of the measure is the one way back.
        if (before && milliseconds < 2000) {
            EXPECT_GE(*x, *before) << milliseconds;
        }
        before = x;
    }
}

TEST_F(ForwardCursor, AHeldNoteKeepsItsMarkWhileTheCursorStaysAhead) {
    const std::optional<ScoreFrame> answer = service.frame_at_lesson_time(250, mapping);
    ASSERT_TRUE(answer && answer->sounding);
    EXPECT_EQ(answer->sounding->element_ids, std::vector<std::string>{written_note_id(10)});
    EXPECT_EQ(answer->cursor->x, 150.0);
}

}  // namespace
}  // namespace cantaro::score
