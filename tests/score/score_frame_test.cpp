/*
 * Checks what the service reports for a lesson time, namely the cursor, the sounding notes and the
 * line of music, and how a tapped point leads back to a time. A fake toolkit supplies timemaps and
 * small SVG pages with notes at known places, so expected coordinates can be read off the page. A
 * frame may ask the toolkit, while a prepared frame is answered from what earlier calls left
 * behind. The concurrency tests hold a toolkit call on one thread and ask for frames on another,
 * so the order in which the gate is entered and opened matters.
 */
#include <cmath>
#include <latch>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "score_test_support.hpp"

namespace cantaro::score {
namespace {

using testing::measure_start;
using testing::onset;
using testing::placed;
using testing::svg_page;
using testing::system_group;

// Line one holds measures 1 and 2 with two onsets each, line two measure 3;
// "loose" stands in no system.
const std::string FRAME_PAGE = svg_page(
    system_group("s1", placed("top1", 20, 40) + "<g id=\"m1\" class=\"measure\">" + placed("a", 100, 80) +
                           placed("b", 200, 80) + "</g><g id=\"m2\" class=\"measure\">" + placed("c", 300, 80) +
                           placed("d", 400, 120) + "</g>") +
    system_group("s2", placed("top2", 20, 400) + "<g id=\"m3\" class=\"measure\">" + placed("e", 100, 440) + "</g>") +
    placed("loose", 600, 900));

// Left, top, right and bottom of the places on line one: x from top1 at 20 to d at 400, y from
// top1 at 40 to d at 120.
const Box LINE_ONE{20, 40, 400, 120};
const MeasureSpans THREE_MEASURES{{1, {0.0, 1.0}}, {2, {1.0, 2.0}}, {3, {2.0, 3.0}}};

class PresentationFrame : public ::testing::Test, protected testing::FakeScoreFixture {
protected:
    PresentationFrame() {
        // Measures start 1000 ms apart and THREE_MEASURES gives each one second, so lesson time
        // and score time are the same number. Measure 3 starts without a note; its first is e at
        // 2500.
        load(Json::array({measure_start(0, "m1", {"a"}), onset(500, {"b"}), measure_start(1000, "m2", {"c"}),
                          onset(1500, {"d"}), measure_start(2000, "m3"), onset(2500, {"e"}), onset(3000, {"loose"})}),
             {{1, FRAME_PAGE}});
        toolkit->elements_at_time[250] = Json{{"notes", {"a", "e"}}};
    }

    ScoreFrame frame(std::int64_t milliseconds, const MeasureSpans& spans = THREE_MEASURES) {
        const std::optional<ScoreFrame> answer = service.frame_at_lesson_time(milliseconds, {}, spans);
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(ScoreFrame{});
    }
};

TEST_F(PresentationFrame, CursorSystemBoxComesFirst) {
    const ScoreFrame at_quarter = frame(250);
    // 250 is halfway from a at 0 to b at 500, so x is halfway from 100 to 200. The id and y are
    // those of a, the onset already reached.
    EXPECT_EQ(at_quarter.cursor, (CursorAnchor{1, {"a"}, 150.0, 80.0}));
    EXPECT_EQ(at_quarter.sounding, (CursorAnchor{1, {"a", "e"}, 100.0, 80.0}));
    // The sounding note e stands on line two, yet the box is line one's: the cursor decides the
    // system.
    EXPECT_EQ(at_quarter.system_bounds, LINE_ONE);
    EXPECT_EQ(at_quarter.system_y, 40.0);
    EXPECT_EQ(toolkit->times_asked, std::vector<int>{250});
    EXPECT_EQ(frame(250), at_quarter);
    // Measure 3 on line two has begun, but its first note not yet: the
    // cursor waits on line one's last note, and so does its system.
    const ScoreFrame waiting = frame(2200);
    EXPECT_EQ(waiting.cursor, (CursorAnchor{1, {"d"}, 400.0, 120.0}));
    EXPECT_EQ(waiting.system_bounds, LINE_ONE);
    EXPECT_EQ(waiting.system_y, 40.0);
}

TEST_F(PresentationFrame, ElementOutsideEverySystemStandsForItself) {
    const ScoreFrame at_end = frame(3000);
    EXPECT_EQ(at_end.cursor, (CursorAnchor{1, {"loose"}, 600.0, 900.0}));
    EXPECT_EQ(at_end.sounding, std::nullopt);
    EXPECT_EQ(at_end.system_bounds, (Box{600, 900, 600, 900}));
    EXPECT_EQ(at_end.system_y, 900.0);
}

TEST_F(PresentationFrame, WithoutACursorTheActiveMeasureGivesTheSystem) {
    load(Json::array({measure_start(0, "m1"), measure_start(1000, "m2"), measure_start(2000, "m3")}), {{1, FRAME_PAGE}});
    // No entry has notes, so there is neither cursor nor box. Measure m3 is active at 2500, and
    // the top of its system, 400, is all the frame holds.
    EXPECT_EQ(frame(2500), (ScoreFrame{std::nullopt, std::nullopt, 400.0, std::nullopt}));
    EXPECT_EQ(frame(2500, {}), ScoreFrame{});
}

TEST_F(PresentationFrame, APreparedFrameNeverAsksTheToolkitAndIsTheFrameOnceThatIsMade) {
    // No frame together with needs_toolkit means the answer has yet to be made; the empty call
    // list shows that nothing was asked to find this out.
    const PreparedFrame unprepared = service.prepared_frame_at_lesson_time(250, {}, THREE_MEASURES);
    EXPECT_TRUE(unprepared.needs_toolkit);
    EXPECT_EQ(unprepared.frame, std::nullopt);
    EXPECT_TRUE(toolkit->calls.empty());

    const ScoreFrame made = frame(250);
    forget_calls();
    const PreparedFrame prepared = service.prepared_frame_at_lesson_time(250, {}, THREE_MEASURES);
    EXPECT_FALSE(prepared.needs_toolkit);
    EXPECT_EQ(prepared.frame, made);

    // With the notes between the timemap's instants filled in, an instant
    // itself reads the notes of the stretch it opens.
    service.prepare_sounding_notes();
    // Cleared again after the filling, so that the last check covers the two prepared calls alone.
    forget_calls();
    const PreparedFrame on_instant = service.prepared_frame_at_lesson_time(1000, {}, THREE_MEASURES);
    const PreparedFrame after_instant = service.prepared_frame_at_lesson_time(1001, {}, THREE_MEASURES);
    ASSERT_TRUE(on_instant.frame && after_instant.frame);
    EXPECT_EQ(on_instant.frame->sounding, after_instant.frame->sounding);
    EXPECT_EQ(on_instant.frame->cursor, (CursorAnchor{1, {"c"}, 300.0, 80.0}));
    EXPECT_TRUE(toolkit->calls.empty());
}

TEST_F(PresentationFrame, NoScoreGivesAnEmptyFrame) {
    testing::FakeScoreFixture unloaded;
    EXPECT_EQ(unloaded.service.frame_at_lesson_time(734, LessonOnsets{}), ScoreFrame{});
    EXPECT_EQ(unloaded.toolkit->times_asked, std::vector<int>{734});
}

// Holds a toolkit call until the test lets it finish.
struct Gate {
    // The held call counts entered down and then blocks on opened. A test waits on entered to know
    // the call is under way, makes its checks, and counts opened down to let the call go on.
    std::latch entered{1};
    std::latch opened{1};

    void pass() {
        entered.count_down();
        opened.wait();
    }
};

// A toolkit whose score load waits at the gate.
class SlowLoadingToolkit : public testing::FakeToolkit {
public:
    Gate gate;

    bool loadData(const std::string& data) override {
        gate.pass();
        return FakeToolkit::loadData(data);
    }
};

TEST(PresentationFrameConcurrency, ATickDoesNotWaitForALoad) {
    const testing::TempDir dir;
    const auto path = dir.write("score.musicxml", "<score-partwise/>");
    auto toolkit = std::make_shared<SlowLoadingToolkit>();
    VerovioScoreService service(toolkit);
    // Declared after the service, so the thread is joined before the service is destroyed. Until
    // the gate opens only EXPECT will do: a fatal assertion would return with the loader still
    // blocked, and the join would never end.
    std::jthread loader([&] { service.load(path); });
    toolkit->gate.entered.wait();
    EXPECT_EQ(service.frame_at_lesson_time(0, LessonOnsets{}), std::nullopt);
    const PreparedFrame busy = service.prepared_frame_at_lesson_time(0, LessonOnsets{});
    EXPECT_EQ(busy.frame, std::nullopt);
    // A busy service differs from an unprepared one: both lack a frame, but here needs_toolkit is
    // false.
    EXPECT_FALSE(busy.needs_toolkit);
    toolkit->gate.opened.count_down();
    loader.join();
    EXPECT_TRUE(service.frame_at_lesson_time(0, LessonOnsets{}).has_value());
}

// A toolkit whose render of one page waits at the gate.
class SlowPageToolkit : public testing::FakeToolkit {
public:
    static constexpr int SLOW_PAGE = 2;
    Gate gate;

    std::string renderToSVG(int page) override {
        // Other pages are drawn at once, so page 1 can be prepared while page 2 is held.
        if (page == SLOW_PAGE) {
            gate.pass();
        }
        return FakeToolkit::renderToSVG(page);
    }
};

TEST(PresentationFrameConcurrency, ATickReadsPreparedGeometryWhileAPageIsRenderedAhead) {
    const testing::TempDir dir;
    const auto path = dir.write("score.musicxml", "<score-partwise/>");
    auto toolkit = std::make_shared<SlowPageToolkit>();
    toolkit->timemap = Json::array({measure_start(0, "m1", {"a"}), onset(500, {"b"})});
    toolkit->elements_at_time[250] = Json{{"notes", {"a"}}};
    toolkit->svg_by_page = {{1, FRAME_PAGE}, {SlowPageToolkit::SLOW_PAGE, svg_page("")}};
    toolkit->pages = 2;
    VerovioScoreService service(toolkit);
    service.load(path);
    const auto made = service.frame_at_lesson_time(250, {}, THREE_MEASURES);
    ASSERT_TRUE(made.has_value());

    std::jthread ahead([&] { service.render_page(SlowPageToolkit::SLOW_PAGE); });
    toolkit->gate.entered.wait();
    const PreparedFrame during = service.prepared_frame_at_lesson_time(250, {}, THREE_MEASURES);
    EXPECT_FALSE(during.needs_toolkit);
    EXPECT_EQ(during.frame, made);
    EXPECT_EQ(during.sounding_anchors, (std::vector<std::pair<double, double>>{{100.0, 80.0}}));
    // A new layout asked for while the page is on its way (it has the
    // service once it waits for the toolkit): the late page is not kept as
    // the new layout's.
    std::jthread relayout([&] { service.set_continuous_layout(1000); });
    // The prepared frame vanishes once the relayout has the service. If the gate opened earlier,
    // page 2 could finish before the new layout was asked for, and no late page would be tested.
    while (service.prepared_frame_at_lesson_time(250, {}, THREE_MEASURES).frame) {
        std::this_thread::yield();
    }
    toolkit->gate.opened.count_down();
    ahead.join();
    relayout.join();
    // Both threads are joined, so the list now records this call alone. One renderToSVG shows that
    // page 2 is drawn anew; a kept page would leave the list empty.
    toolkit->calls.clear();
    service.render_page(SlowPageToolkit::SLOW_PAGE);
    EXPECT_EQ(toolkit->calls, std::vector<std::string>{"renderToSVG"});
}

class ScorePointTaps : public ::testing::Test, protected testing::FakeScoreFixture {
protected:
    // Note events in order, each at (x, y) on page 1 or, without a place, on page 2.
    struct Event {
        double tstamp;
        std::optional<std::pair<double, double>> place;
    };

    void load_events(const std::vector<Event>& events) {
        Json timemap = Json::array();
        std::string body;
        toolkit->page_by_element.clear();
        for (std::size_t index = 0; index < events.size(); ++index) {
            const std::string id = std::string("n").append(std::to_string(index));
            timemap.push_back(onset(events[index].tstamp, {id}));
            if (events[index].place) {
                body += placed(id, events[index].place->first, events[index].place->second);
            } else {
                toolkit->page_by_element[id] = 2;
            }
        }
        load(timemap, {{1, svg_page(body)}, {2, svg_page("")}});
    }

    std::optional<std::int64_t> tap(double x, double y, std::optional<std::int64_t> current = std::nullopt) {
        // Empty onsets and spans leave lesson time equal to score time, so results can be read off
        // the timestamps.
        return service.lesson_time_at_score_point(1, x, y, {}, {}, current);
    }
};

TEST_F(ScorePointTaps, NearestOnsetOrPathOnOneLine) {
    EXPECT_EQ(tap(100, 100), std::nullopt);
    // The last onset repeats a timestamp and is left out.
    load_events({{0, {{100, 100}}}, {1000, {{300, 100}}}, {2000, {{500, 100}}}, {3000, {{100, 400}}},
                 {4000, {{300, 400}}}, {4000.6, {{900, 900}}}});
    // A tap beside a path takes the time at its share of the way: x 250 between 100 and 300 gives
    // 750. Height counts a quarter: from (900, 900) the onset at (500, 100) is 400 across and 200
    // down, about 447, and the one at (300, 400) is 600 and 125, about 613, so 2000 wins.
    const std::pair<std::pair<double, double>, std::int64_t> cases[] = {
        {{300, 100}, 1000}, {{200, 100}, 500},  {{250, 130}, 750},  {{700, 100}, 2000},
        {{-50, 90}, 0},     {{200, 380}, 3500}, {{900, 900}, 2000},
    };
    for (const auto& [point, expected] : cases) {
        EXPECT_EQ(tap(point.first, point.second), expected) << point.first << " " << point.second;
    }
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(tap(bad, 100), std::nullopt);
        EXPECT_EQ(tap(100, bad), std::nullopt);
    }
    // Both numbers are finite, but their squares overflow a double.
    EXPECT_EQ(tap(1e300, -1e300), std::nullopt);
    for (const int page : {0, 2, 3}) {
        EXPECT_EQ(service.lesson_time_at_score_point(page, 100, 100, LessonOnsets{}), std::nullopt);
    }
}

TEST_F(ScorePointTaps, PathsNeedNeighboursWithinOneLine) {
    load_events({{0, {{100, 100}}}, {1000, {{200, 700}}}});
    EXPECT_EQ(tap(150, 400), 500);
    load_events({{0, {{100, 100}}}, {1000, {{200, 701}}}});
    // One unit more in height than before and no path joins the two. Both onsets are 50 across,
    // but the first is 300 away in height and the second 301, so the answer is 0.
    EXPECT_EQ(tap(150, 400), 0);
    load_events({{0, {{100, 100}}}, {500, std::nullopt}, {1000, {{300, 100}}}});
    // The unplaced event at 500 comes between the two in time and breaks the path, which would
    // have given 500. Both onsets are 100 away, and 1000 is nearer to playback at 900.
    EXPECT_EQ(tap(200, 100, 900), 1000);
    // Every page is parsed once, so no note's page is searched by the toolkit.
    EXPECT_TRUE(toolkit->page_requests.empty());
    EXPECT_EQ(toolkit->count("renderToSVG"), 2);
    load_events({{1000, {{100, 100}}}, {1001, {{200, 100}}}});
    EXPECT_EQ(tap(150, 100), 1000);
}

TEST_F(ScorePointTaps, EquallyNearPlacesGoToTheOneNearestPlayback) {
    // 100 units below one onset is as near as 25 units beside the other.
    load_events({{0, {{100, 100}}}, {500, std::nullopt}, {1000, {{125, 200}}}});
    EXPECT_EQ(tap(100, 200), 0);
    EXPECT_EQ(tap(100, 200, 800), 1000);
    EXPECT_EQ(tap(100, 200, 400), 0);
    // Distances 1 and 1 + 2^-14 tie; 1 and 1 + 2^-12 do not.
    load_events({{0, {{11, 10}}}, {1000, {{9, 10 + 0.03125}}}});
    // A quarter of 0.03125 is 2^-7, which squared adds 2^-14. The later onset stands to the left
    // and no path joins the two; one would pass almost through the tap and give about 500.
    EXPECT_EQ(tap(10, 10, 1000), 1000);
    load_events({{0, {{11, 10}}}, {1000, {{9, 10 + 0.0625}}}});
    // A quarter of 0.0625 squared adds 2^-12, so the first onset is nearer and wins, though
    // playback stands on the other.
    EXPECT_EQ(tap(10, 10, 1000), 0);
}

}  // namespace
}  // namespace cantaro::score
