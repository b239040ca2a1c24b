/*
 * Checks where the score service puts the cursor, feeding it hand-made timemaps and SVG pages
 * through a fake toolkit. For a given time the service either asks which notes sound and places
 * them, or glides between the anchors of neighbouring onsets. A time on the lesson's clock is
 * first matched to the score through measure spans or paired onsets. The fake toolkit records what
 * it is asked, so the tests also hold the service to its caches, which a new load or layout makes
 * it fill again. A score has to be loaded first, as without one the answers are empty.
 */
#include <gtest/gtest.h>

#include "score/timing/timemap_entries.hpp"
#include "score_test_support.hpp"

namespace cantaro::score {
namespace {

using testing::measure_start;
using testing::onset;
using testing::placed;
using testing::svg_page;

using Ids = std::vector<std::string>;
using Positions = std::vector<std::pair<double, double>>;

CursorAnchor anchor(int page, Ids ids, std::optional<double> x, std::optional<double> y) {
    return CursorAnchor{page, std::move(ids), x, y};
}

// A mark counts only at the very end and with digits after it, and one is dropped per call:
// "note-rend2-rend3" keeps its "-rend2".
TEST(EngravedId, DropsOneTrailingRepeatPassMark) {
    const std::pair<const char*, const char*> cases[] = {
        {"note-rend2", "note"}, {"note-rend", "note-rend"}, {"note-rend2x", "note-rend2x"},
        {"note-rend2-rend3", "note-rend2"}, {"m-rend3-x", "m-rend3-x"}, {"m-12-rend30", "m-12"},
    };
    for (const auto& [id, expected] : cases) {
        EXPECT_EQ(engraved_id(id), expected) << id;
    }
}

// Two pages of notes plus two awkward ids: "gone" has page 0, meaning the toolkit finds it on no
// page, and "unplaced" is drawn on page 1 but has no position to read.
class TimemapAnchors : public ::testing::Test, protected testing::FakeScoreFixture {
protected:
    TimemapAnchors() {
        toolkit->page_by_element = {{"p2", 2}, {"q2", 2}, {"gone", 0}};
        load(Json::array(), {{1, svg_page(placed("a", 100, 50) + placed("b", 300, 40) + placed("c", 300, 90) +
                                          "<g id=\"unplaced\" class=\"note\"><path d=\"M0 0\"/></g>")},
                             {2, svg_page(placed("p2", 20, 500) + placed("q2", 10, 400))}});
    }
};

TEST_F(TimemapAnchors, ChoosesTheRightmostNoteOnTheHighestPage) {
    // The highest page wins first, so "p2" at x 20 beats "b" at x 300. Within a page the largest x
    // wins, and on a tie the id given first, as "c" before "b" shows. The chosen id moves to the
    // front and its further copies are dropped, while the other ids keep their order, their
    // duplicates and even their place when they cannot be found. With no placed note at all there
    // is no anchor.
    const std::pair<Ids, std::optional<CursorAnchor>> cases[] = {
        {{}, std::nullopt},
        {{"a", "b"}, anchor(1, {"b", "a"}, 300.0, 40.0)},
        {{"c", "b"}, anchor(1, {"c", "b"}, 300.0, 90.0)},
        {{"b", "p2", "a"}, anchor(2, {"p2", "b", "a"}, 20.0, 500.0)},
        {{"q2", "p2"}, anchor(2, {"p2", "q2"}, 20.0, 500.0)},
        {{"a", "b", "a"}, anchor(1, {"b", "a", "a"}, 300.0, 40.0)},
        {{"b", "a", "b"}, anchor(1, {"b", "a"}, 300.0, 40.0)},
        {{"gone", "missing", "a"}, anchor(1, {"a", "gone", "missing"}, 100.0, 50.0)},
        {{"gone", "missing", "unplaced"}, std::nullopt},
        {{"unplaced", "a"}, anchor(1, {"a", "unplaced"}, 100.0, 50.0)},
    };
    for (const auto& [ids, expected] : cases) {
        EXPECT_EQ(service._timemap_anchor(ids), expected) << ::testing::PrintToString(ids);
    }
}

TEST_F(TimemapAnchors, RepeatPassIdsUseTheEngravedNoteAndAskOncePerId) {
    // The lookup uses "a", but the anchor keeps the id as it was given, with its repeat mark.
    EXPECT_EQ(service._timemap_anchor({"a-rend2"}), anchor(1, {"a-rend2"}, 100.0, 50.0));
    EXPECT_EQ(toolkit->page_requests, (std::map<std::string, int>{{"a", 1}}));
    // Notes of a parsed page need no toolkit search; others are asked once.
    service._timemap_anchor({"gone", "a-rend2", "b"});
    // "p2" is the one new question here: the page 0 answer for "gone" is remembered as well, and
    // "a" is known from page 1. Placing "p2" parses page 2, which then answers "q2" in the next
    // call.
    service._timemap_anchor({"gone", "a", "p2"});
    service._timemap_anchor({"gone", "q2"});
    EXPECT_EQ(toolkit->page_requests, (std::map<std::string, int>{{"a", 1}, {"gone", 1}, {"p2", 1}}));
    EXPECT_EQ(toolkit->count("renderToSVG"), 2);
    // A new layout can move notes to other pages, so the remembered pages are dropped and "a" is
    // asked for a second time.
    service.set_layout(1000, 500);
    service._timemap_anchor({"a-rend2"});
    EXPECT_EQ(toolkit->page_requests.at("a"), 2);
}

// With a single page there is no page to search for, so the toolkit gets no page request, not even
// for an id that is not drawn.
TEST(TimemapAnchorsOnOnePage, TheirPageComesFromThePageItself) {
    testing::FakeScoreFixture fixture;
    fixture.load(Json::array(), {{1, svg_page(placed("a", 100, 50))}});
    EXPECT_EQ(fixture.service._timemap_anchor({"gone", "a-rend2"}), anchor(1, {"a-rend2", "gone"}, 100.0, 50.0));
    EXPECT_TRUE(fixture.toolkit->page_requests.empty());
}

TEST(CursorHeight, StaysOnTheUpperStaffAcrossAWideStep) {
    const auto at = [](std::optional<double> y) { return anchor(1, {"n"}, 0.0, y); };
    struct Case {
        std::optional<double> current, following;
        double progress;
        std::optional<double> expected;
    };
    // Steps of up to 80 are followed in proportion: from 100 to 180 at half way gives 140. At 81
    // the smaller y is kept, whichever note it belongs to, since y grows downwards. A missing
    // following height leaves the current one, but a missing current height gives none.
    const Case cases[] = {
        {100.0, 180.0, 0.5, 140.0}, {100.0, 181.0, 0.0, 100.0}, {181.0, 100.0, 0.0, 100.0},
        {100.0, 20.0, 0.25, 80.0},  {std::nullopt, 50.0, 0.5, std::nullopt}, {70.0, std::nullopt, 0.5, 70.0},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(VerovioScoreService::_cursor_y_between(at(test.current), at(test.following), test.progress),
                  test.expected);
    }
}

class ScoreClockCursor : public ::testing::Test, protected testing::FakeScoreFixture {
protected:
    // Onsets at 1000 and 1500 ms; the second note placed as given.
    void load_pair(double x, double y, int page = 1) {
        toolkit->page_by_element = {{"second", page}};
        const std::string second = placed("second", x, y);
        // The id "first-top" is drawn nowhere, so it stays in the anchor's ids without affecting
        // the position. Both cases load two pages, so the note's page is not a given.
        load(Json::array({onset(1000, {"first", "first-top"}), onset(1500, {"second"})}),
             {{1, svg_page(placed("first", 100, 500) + (page == 1 ? second : ""))}, {2, svg_page(second)}});
    }
};

TEST_F(ScoreClockCursor, GlidesBetweenOnsetsOnOneLine) {
    load_pair(200, 500);
    const CursorAnchor first = anchor(1, {"first", "first-top"}, 100.0, 500.0);
    // Before the first onset and after the last the cursor rests on that onset's note. At 1250 it
    // is half way from x 100 to x 200, hence 150, and still carries the ids of the onset it left.
    const std::pair<std::int64_t, std::optional<CursorAnchor>> cases[] = {
        {0, first},
        {999, first},
        {1000, first},
        {1250, first.with_x(150.0)},
        {1500, anchor(1, {"second"}, 200.0, 500.0)},
        {9000, anchor(1, {"second"}, 200.0, 500.0)},
    };
    for (const auto& [milliseconds, expected] : cases) {
        EXPECT_EQ(service.continuous_cursor_at(milliseconds), expected) << milliseconds;
    }
}

TEST_F(ScoreClockCursor, WaitsWhereTheNextOnsetIsElsewhere) {
    const CursorAnchor first = anchor(1, {"first", "first-top"}, 100.0, 500.0);
    struct Case {
        double x, y;
        int page;
        CursorAnchor expected;
    };
    // Each case is read at 1250, half way between the onsets. A drop of 600, from 500 to 1100,
    // still counts as the same line and 601 does not. Within a line the height follows steps of up
    // to 80, so 500 to 580 gives 540.
    const Case cases[] = {
        {200, 500, 2, first},                   // another page
        {90, 500, 1, first},                    // further left: the next system
        {200, 1101, 1, first},                  // too far below
        {200, 1100, 1, first.with_x(150.0)},    // still one line, at the upper note's height
        {100, 580, 1, first.with_y(540.0)},     // straight down, followed
        {100, 581, 1, first},                   // the wider step keeps the upper height
    };
    for (const Case& test : cases) {
        load_pair(test.x, test.y, test.page);
        EXPECT_EQ(service.continuous_cursor_at(1250), test.expected) << test.x << " " << test.y << " " << test.page;
    }
}

TEST_F(ScoreClockCursor, CursorAtAsksTheToolkitOncePerStretchBetweenInstants) {
    // With no score loaded both calls answer nothing and leave the toolkit alone.
    EXPECT_EQ(service.cursor_at(0), std::nullopt);
    EXPECT_EQ(service.continuous_cursor_at(0), std::nullopt);
    EXPECT_TRUE(toolkit->times_asked.empty());
    // These instants cut time into stretches: before 20, 20 itself, 21 to 39, 40 itself, and after
    // 40. One answer serves a whole stretch.
    const Json timemap = Json::array({measure_start(20, "m1"), measure_start(40, "m2")});
    load(timemap, {{1, svg_page(placed("a", 10, 20))}});
    toolkit->elements_at_time[0] = Json{{"notes", {"a"}}};
    // A negative time is asked of the toolkit as 0. The call at 19 falls in the same stretch and
    // reuses the answer, as there are no onsets here to glide between.
    EXPECT_EQ(service.cursor_at(-50), anchor(1, {"a"}, 10.0, 20.0));
    EXPECT_EQ(service.continuous_cursor_at(19), anchor(1, {"a"}, 10.0, 20.0));
    EXPECT_EQ(service.cursor_at(30), std::nullopt);
    service.cursor_at(20);
    // The stretch was already asked at 30, and an empty answer is kept like any other, so 39 adds
    // no request.
    service.cursor_at(39);
    service.cursor_at(40);
    service.cursor_at(41);
    EXPECT_EQ(toolkit->times_asked, (std::vector<int>{0, 30, 20, 40, 41}));
    // Loading drops the kept answers, even for an identical timemap, so 30 is asked again.
    load(timemap, {{1, svg_page(placed("a", 10, 20))}});
    service.cursor_at(30);
    EXPECT_EQ(toolkit->times_asked, std::vector<int>{30});
}

TEST_F(ScoreClockCursor, PreparedStretchesAnswerFromTheTimemapInEngravedOrder) {
    // "low" is engraved before "a" at the same x; "z" is on no page; "g"
    // starts and stops within one instant.
    auto with_off = [](Json entry, const Ids& ids) {
        entry["off"] = ids;
        return entry;
    };
    load(Json::array({onset(0, {"a", "low"}), with_off(onset(100.6, {"b-rend2"}), {"a"}),
                      with_off(onset(200, {"z"}), {"b-rend2", "low"}), with_off(onset(300, {"g"}), {"z"}),
                      with_off(Json{{"tstamp", 300.4}}, {"g"}), measure_start(400, "m2")}),
         {{1, svg_page(placed("low", 50, 90) + placed("a", 50, 20) + placed("b", 80, 20) +
                       placed("g", 90, 20))}});
    // The toolkit's answer leaves out "low", unlike the timemap, so the call at 60 shows which of
    // the two is used.
    toolkit->elements_at_time[50] = Json{{"notes", {"a"}}};
    EXPECT_EQ(service.cursor_at(50), anchor(1, {"a"}, 50.0, 20.0));
    // Works out the sounding notes of the stretches from the on and off lists, so that later calls
    // need not ask the toolkit. Stretches already answered keep their answer.
    service.prepare_sounding_notes();
    toolkit->times_asked.clear();
    EXPECT_EQ(service.cursor_at(60), anchor(1, {"a"}, 50.0, 20.0));  // asked before: kept
    // By now "a" has stopped while "low" still sounds beside "b-rend2", which lies further right
    // and leads.
    EXPECT_EQ(service.cursor_at(150), anchor(1, {"b-rend2", "low"}, 80.0, 20.0));
    // Nothing sounds after "g" has stopped, and this is known from the timemap without a request.
    EXPECT_EQ(service.cursor_at(350), std::nullopt);
    EXPECT_TRUE(toolkit->times_asked.empty());
    // The entry at 100.6 ms makes 100 an instant, and instants are left to the toolkit.
    service.cursor_at(100);  // an instant
    service.cursor_at(250);  // "z" has no engraved place to order it by
    service.cursor_at(450);  // after the last instant
    EXPECT_EQ(toolkit->times_asked, (std::vector<int>{100, 250, 450}));
    load(Json::array({onset(0, {"a", "low"}), measure_start(400, "m2")}),
         {{1, svg_page(placed("low", 50, 90) + placed("a", 50, 20))}});
    service.prepare_sounding_notes();
    // Both notes are at x 50, so the first in the list leads. The timemap names "a" first, but the
    // prepared list follows the engraving, where "low" comes first.
    EXPECT_EQ(service.cursor_at(50), anchor(1, {"low", "a"}, 50.0, 90.0));
    EXPECT_TRUE(toolkit->times_asked.empty());
}

class LessonClockCursor : public ::testing::Test, protected testing::FakeScoreFixture {
protected:
    // Three onsets placed at (100, 50), (300, 50) and the third as given.
    void load_onsets(double x, double y) {
        load(Json::array({onset(0, {"n1"}), onset(500, {"n2"}), onset(900, {"n3"})}),
             {{1, svg_page(placed("n1", 100, 50) + placed("n2", 300, 50) + placed("n3", x, y))}});
    }

    const CursorAnchor n1 = anchor(1, {"n1"}, 100.0, 50.0);
    const CursorAnchor n2 = anchor(1, {"n2"}, 300.0, 50.0);
};

TEST_F(LessonClockCursor, MeasurePathPlacesTheCursorOnTheScoreClock) {
    // Each note's x equals its onset in milliseconds, so the cursor's x can be read as the score
    // time.
    load(Json::array({measure_start(0, "m1", {"n1"}), onset(700, {"n2"}), measure_start(1500, "m2", {"n3"}),
                      onset(3000, {"n4"})}),
         {{1, svg_page(placed("n1", 0, 50) + placed("n2", 700, 50) + placed("n3", 1500, 50) + placed("n4", 3000, 50))}});
    // Spans are in seconds, while lesson times and onsets are in milliseconds.
    const MeasureSpans spans{{1, {0.0, 2.0}}, {2, {2.0, 4.0}}};
    // The lesson's onset at 1000 shows the engraved one at 700; the score's onset at 3000 has no lesson
    // onset.
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {-100, 0}, {500, 350}, {1000, 700}, {3000, 2500}, {5000, 3500}};
    for (const auto& [lesson, score] : cases) {
        EXPECT_EQ(service.continuous_cursor_at_lesson_time(lesson, {0, 1000, 2000}, spans),
                  service.continuous_cursor_at(score))
            << lesson;
    }
    // Without onsets the measure alone sets the pace: 1000 is half of the first span, and half of
    // the score's 1500 ms is 750.
    EXPECT_EQ(service.continuous_cursor_at_lesson_time(1000, {}, spans)->x, 750.0);
}

TEST_F(LessonClockCursor, OnsetPathGlidesBetweenPairedAnchors) {
    load_onsets(80, 400);
    // As many onsets as note events, so they pair one to one, and the score's own times of 0, 500
    // and 900 do not matter.
    const LessonOnsets onsets{0, 1000, 2000};
    // At 500 the cursor is half way from x 100 to x 300. At 1500 it waits on "n2", because "n3"
    // lies further left and so cannot be on the same line.
    const std::pair<std::int64_t, CursorAnchor> cases[] = {
        {-100, n1}, {500, n1.with_x(200.0)}, {1500, n2}, {2000, anchor(1, {"n3"}, 80.0, 400.0)},
        {2500, anchor(1, {"n3"}, 80.0, 400.0)},
    };
    for (const auto& [milliseconds, expected] : cases) {
        EXPECT_EQ(service.continuous_cursor_at_lesson_time(milliseconds, onsets), expected) << milliseconds;
    }
    // Fewer onsets than note events: straight from the first to the last.
    load_onsets(500, 60);
    // The middle note is passed over: half way from (100, 50) to (500, 60) is (300, 55).
    EXPECT_EQ(service.continuous_cursor_at_lesson_time(500, {0, 1000}), n1.with_x(300.0).with_y(55.0));
}

TEST_F(LessonClockCursor, OnsetPathKeepsTheCursorAcrossWideSteps) {
    load(Json::array({onset(0, {"n1"}), onset(500, {"n2"})}),
         {{1, svg_page(placed("n1", 100, 50) + placed("n2", 300, 700))}});
    // The notes are 650 apart in height, too far for one line, so the cursor waits on the first.
    EXPECT_EQ(service.continuous_cursor_at_lesson_time(500, {0, 1000}), n1);
    load(Json::array({onset(0, {"n1"}), onset(500, {"n2"})}),
         {{1, svg_page(placed("n1", 100, 50) + placed("n2", 300, 140))}});
    // A step of 90 is still one line, so x glides to 200, but it is too wide for the height to
    // follow and y stays at 50.
    EXPECT_EQ(service.continuous_cursor_at_lesson_time(500, {0, 1000}), n1.with_x(200.0));
}

TEST_F(LessonClockCursor, MoreOnsetsThanNoteEventsSlideBackAndRest) {
    load(Json::array({onset(0, {"n1"}), onset(500, {"n2"}), onset(900, {"n3"})}),
         {{1, svg_page(placed("n1", 100, 50) + placed("n2", 200, 50) + placed("n3", 300, 50))}});
    const LessonOnsets onsets{0, 100, 200, 300, 400};
    // Five onsets share three notes: those at 0 and 100 both pair with the first, those at 300 and
    // 400 with the last. The cursor therefore glides to 150 by 50 ms, is back at 100 at the second
    // onset, and rests at 300 from the fourth on.
    const std::pair<std::int64_t, double> cases[] = {{50, 150.0}, {100, 100.0}, {150, 150.0}, {250, 250.0},
                                                     {350, 300.0}, {450, 300.0}};
    for (const auto& [milliseconds, x] : cases) {
        EXPECT_EQ(service.continuous_cursor_at_lesson_time(milliseconds, onsets)->x, x) << milliseconds;
    }
}

TEST_F(LessonClockCursor, SoundingNotesComeFromTheMappedTime) {
    EXPECT_EQ(service.sounding_anchor_at_lesson_time(0, {}), std::nullopt);
    EXPECT_EQ(service.continuous_cursor_at_lesson_time(0, {0, 100}), std::nullopt);
    load_onsets(500, 60);
    toolkit->elements_at_time[450] = Json{{"notes", {"n1", "n2"}}, {"rests", Json::array()}};
    toolkit->elements_at_time[900] = Json{{"notes", Json::array()}};
    // With fewer onsets than events, the lesson's 0 to 1000 stretches over the score's 0 to 900,
    // so 500 is asked as 450. Of the two sounding notes the one further right leads.
    EXPECT_EQ(service.sounding_anchor_at_lesson_time(500, {0, 1000}), anchor(1, {"n2", "n1"}, 300.0, 50.0));
    // Lesson 1000 maps to 900, where the toolkit lists no notes, and that gives no anchor rather
    // than the nearest onset.
    EXPECT_EQ(service.sounding_anchor_at_lesson_time(1000, {0, 1000}), std::nullopt);
    EXPECT_EQ(service.sounding_anchor_at_lesson_time(0, {0, 1000}), std::nullopt);
    EXPECT_EQ(toolkit->times_asked, (std::vector<int>{450, 900, 0}));
}

// Holds "held" and "a" on page 1 and "later" on page 2, next to "bare", an element drawn without a
// position.
class ElementAnchors : public ::testing::Test, protected testing::FakeScoreFixture {
protected:
    ElementAnchors() {
        toolkit->page_by_element = {{"held", 1}, {"later", 2}};
        load(Json::array(), {{1, svg_page(placed("held", 100, 50) + placed("a", 40, 30))},
                             {2, svg_page(placed("later", 300, 60) + "<g id=\"bare\"/>")}});
    }
};

TEST_F(ElementAnchors, AnswersTheNotesEngravedOnThatPage) {
    // Positions come in the order of the ids, duplicates included. Ids not on the page are skipped
    // without a gap, so the result can be shorter than the list and must not be matched to it by
    // index.
    const std::pair<Ids, Positions> cases[] = {
        {{}, {}},
        {{"held-rend2", "a", "held"}, {{100.0, 50.0}, {40.0, 30.0}, {100.0, 50.0}}},
        {{"later", "missing"}, {}},
    };
    for (const auto& [ids, expected] : cases) {
        EXPECT_EQ(service.element_anchors(1, ids), expected) << ::testing::PrintToString(ids);
    }
    EXPECT_EQ(service.element_anchors(2, {"bare", "later"}), (Positions{{300.0, 60.0}}));
    // Four calls over two pages render each page once; later calls read the parsed page.
    EXPECT_EQ(toolkit->count("renderToSVG"), 2);
}

TEST_F(ElementAnchors, ANoteHeldFromAnotherPageIsNotDrawnOnThisOne) {
    // The anchor confirms that the two notes are on different pages and that the cursor goes to
    // page 2, where "held" must then not be answered with its page 1 position.
    ASSERT_EQ(service._timemap_anchor({"held", "later"})->page, 2);
    EXPECT_EQ(service.element_anchors(2, {"later", "held"}), (Positions{{300.0, 60.0}}));
    // Asking on the wrong page first does not hide the note on its own page.
    EXPECT_EQ(service.element_anchors(2, {"a"}), Positions{});
    EXPECT_EQ(service.element_anchors(1, {"a"}), (Positions{{40.0, 30.0}}));
}

TEST_F(ElementAnchors, PagesOutsideTheScoreAnswerNothing) {
    // The score has two pages, numbered from 1, so these lie just outside both ends. They are
    // turned away before anything is rendered.
    for (const int page : {0, -1, 3}) {
        EXPECT_EQ(service.element_anchors(page, {"a"}), Positions{});
    }
    EXPECT_EQ(toolkit->count("renderToSVG"), 0);
    testing::FakeScoreFixture unloaded;
    EXPECT_EQ(unloaded.service.element_anchors(1, {"a"}), Positions{});
}

}  // namespace
}  // namespace cantaro::score
