/*
 * Drives VerovioScoreService through a fake toolkit, so loading, layout, page rendering and
 * timemap lists are checked without real engraving. A test sets the fake's answers (timemap, MEI,
 * page count, load result), calls the service, then compares both the service's state and the
 * calls the fake recorded. The fixture's service and the test share one fake, so changing an
 * answer affects the next service call. The last part swaps in a toolkit that notices overlapping
 * calls and runs layout and rendering from two threads.
 */
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/exceptions.hpp"
#include "score/verovio_service.hpp"
#include "score_test_support.hpp"

namespace cantaro::score {
namespace {

using testing::FakeToolkit;
using testing::TempDir;

// Four measures are enough to cut out 2-3 and still have a neighbour that must be missing from the
// excerpt, and to ask for a range such as 8-5 that matches nothing.
const std::string SMALL_SCORE =
    "<score-partwise><part id=\"P1\"><measure number=\"1\"/><measure number=\"2\"/>"
    "<measure number=\"3\"/><measure number=\"4\"/></part></score-partwise>";

// Mixes the shapes the service has to accept: a fractional time, an empty "on", an entry with no
// "on" at all, and "measureOn" both as a string and as a list. Three entries start notes (0,
// 1234.9, 2500) and three start measures (0, 2000, 2500).
Json sample_timemap() {
    return Json::parse(R"([
        {"tstamp": 0, "on": ["n1"], "measureOn": "m1"},
        {"tstamp": 1234.9, "on": ["n2"]},
        {"tstamp": 1500, "on": [], "off": ["n2"]},
        {"tstamp": 2000, "measureOn": ["m2"]},
        {"tstamp": 2500, "on": ["n3"], "measureOn": "m3"}
    ])");
}

class ServiceTest : public ::testing::Test {
protected:
    ServiceTest() { score_path = dir.write("score.musicxml", SMALL_SCORE); }

    TempDir dir;
    std::filesystem::path score_path;
    // Must stay declared before the service, whose initializer uses it, because members are built
    // in declaration order. The test keeps its own pointer to steer the fake and read its records.
    std::shared_ptr<FakeToolkit> toolkit = std::make_shared<FakeToolkit>();
    VerovioScoreService service{toolkit};
};

TEST(ServiceConstruction, OptionsOverrideDefaultsEntryByEntry) {
    const VerovioScoreService service(std::make_shared<FakeToolkit>(), Json{{"scale", 40}});
    EXPECT_EQ(service.options().at("scale"), 40);
    EXPECT_EQ(service.options().at("pageWidth"), 1200);
    // The specified twenty, the condensing of pages with tempo changes, no
    // system dividers and the staff attributes of the page.
    EXPECT_EQ(service.options().size(), 23U);
    // The override of 40 above must stay in that one instance; the shared defaults still say 100.
    EXPECT_EQ(VerovioScoreService::DEFAULT_OPTIONS.at("scale"), 100);
    EXPECT_EQ(VerovioScoreService(std::make_shared<FakeToolkit>(), Json::object()).options(),
              VerovioScoreService::DEFAULT_OPTIONS);
    // Checks the stored type, since an integer would compare equal to a float of the same value
    // and go unnoticed.
    EXPECT_TRUE(VerovioScoreService::DEFAULT_OPTIONS.at("unit").is_number_float());
}

TEST_F(ServiceTest, StartsUnloadedAndTouchesNoToolkit) {
    EXPECT_FALSE(service.source_path().has_value());
    EXPECT_EQ(service.page_count(), 0);
    EXPECT_TRUE(toolkit->calls.empty());
}

TEST_F(ServiceTest, LoadBuildsTheTimemapLists) {
    toolkit->timemap = sample_timemap();
    EXPECT_EQ(service.load(score_path), 3);
    EXPECT_EQ(service.source_path(), score_path);
    const ScoreTimemap timemap = service.score_timemap();
    EXPECT_EQ(timemap.timemap.size(), 5U);
    // Times are truncated, not rounded: 1234.9 becomes 1234. The entry at 1500 has an empty "on"
    // and the one at 2000 has none, so neither adds a timestamp.
    EXPECT_EQ(timemap.note_timestamps, (std::vector<std::int64_t>{0, 1234, 2500}));
    ASSERT_EQ(timemap.measure_events.size(), 3U);
    EXPECT_EQ(timemap.measure_events[2].at("measureOn"), "m3");
    // With position 0, rfind is a starts-with test: the toolkit was handed the file's text rather
    // than its path.
    EXPECT_EQ(toolkit->data_seen.front().rfind("<score-partwise>", 0), 0U);
}

TEST_F(ServiceTest, TimemapTextAndListGiveTheSameLists) {
    toolkit->timemap = sample_timemap();
    service.load(score_path);
    const ScoreTimemap from_list = service.score_timemap();
    // The same timemap now arrives as one JSON string instead of an array, so the service has to
    // parse it first.
    toolkit->timemap = sample_timemap().dump();
    service.load(score_path);
    const ScoreTimemap from_text = service.score_timemap();
    EXPECT_EQ(from_text.timemap, from_list.timemap);
    EXPECT_EQ(from_text.note_timestamps, from_list.note_timestamps);
}

TEST_F(ServiceTest, RefusedLoadKeepsThePreviousScore) {
    toolkit->timemap = sample_timemap();
    service.load(score_path);
    toolkit->load_result = false;
    // A page count unlike the current 3 would show up below if the refused load had replaced any
    // state.
    toolkit->pages = 9;
    const auto other = dir.write("other.musicxml", SMALL_SCORE);
    try {
        service.load(other);
        FAIL() << "expected ResourceError";
    } catch (const ResourceError& error) {
        EXPECT_EQ(error.message(), "Cantaro could not draw the score other.musicxml.");
    }
    EXPECT_EQ(service.page_count(), 3);
    EXPECT_EQ(service.source_path(), score_path);
    EXPECT_EQ(service.score_timemap().note_events.size(), 3U);
}

TEST_F(ServiceTest, LoadResetsTheScaleButKeepsThePageSize) {
    // The 60 here is dropped by the load, which sends scale 100 again, while 900 by 500 is sent
    // unchanged.
    service.set_layout(900, 500, 60);
    service.load(score_path);
    const Json& applied = toolkit->options_seen.back();
    EXPECT_EQ(applied.at("scale"), 100);
    EXPECT_EQ(applied.at("pageWidth"), 900);
    EXPECT_EQ(applied.at("pageHeight"), 500);
}

TEST_F(ServiceTest, ToolkitWithoutLoadDataReceivesThePath) {
    toolkit->load_data_offered = false;
    // The content is no readable score, so the load can only succeed if the service passes the
    // path on without opening the file. A section load has no such fallback and throws.
    const auto archive = dir.write("song.MXL", "not opened here");
    service.load(archive);
    EXPECT_EQ(toolkit->count("loadFile"), 1);
    EXPECT_EQ(toolkit->data_seen.back(), archive.string());
    EXPECT_THROW(service.load_section(score_path, 1, 2), ResourceError);
}

TEST_F(ServiceTest, SetLayoutClampsAndTruncates) {
    struct Case {
        double width, height;
        std::optional<double> scale;
        int page_width, page_height, scale_option;
    };
    // Sizes are raised to at least 400 by 200, fractions are cut off (1100.9 to 1100, 55.7 to 55),
    // and a scale of 0 becomes 1. The rows share one service, so each starts from the options the
    // row before left.
    const Case cases[] = {
        {100, 50, std::nullopt, 400, 200, 100},
        {1100.9, 260.2, std::nullopt, 1100, 260, 100},
        {800, 300, 0, 800, 300, 1},
        {800, 300, 55.7, 800, 300, 55},
    };
    for (const Case& test : cases) {
        service.set_layout(test.width, test.height, test.scale);
        const Json options = service.options();
        EXPECT_EQ(options.at("pageWidth"), test.page_width);
        EXPECT_EQ(options.at("pageHeight"), test.page_height);
        EXPECT_EQ(options.at("scale"), test.scale_option);
    }
    service.set_continuous_layout(800);
    EXPECT_EQ(service.options().at("pageHeight"), 60000);
    // NaN compares false with everything, so a minimum check alone would not reliably catch it; it
    // has to be refused explicitly.
    EXPECT_THROW(service.set_layout(std::nan(""), 300), ValidationError);
}

TEST_F(ServiceTest, LayoutBeforeLoadOnlyStoresOptions) {
    service.set_layout(1000, 400);
    EXPECT_EQ(toolkit->calls, std::vector<std::string>{"setOptions"});
    EXPECT_EQ(service.page_count(), 0);
}

TEST_F(ServiceTest, RenderPageChecksStateAndRange) {
    try {
        // Page 0 is also out of range, so getting StateError shows that the loaded check comes
        // before the range check.
        service.render_page(0);
        FAIL() << "expected StateError";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), "Load a score before rendering it.");
    }
    service.load(score_path);
    for (const int page : {0, 4}) {
        try {
            service.render_page(page);
            FAIL() << "expected ValidationError";
        } catch (const ValidationError& error) {
            EXPECT_EQ(error.message(), "Page " + std::to_string(page) + " is outside 1..3.");
        }
    }
    for (const int page : {1, 2, 3}) {
        EXPECT_NE(service.render_page(page).find("page " + std::to_string(page)), std::string::npos);
    }
}

TEST_F(ServiceTest, PagesRenderOncePerLayout) {
    service.load(score_path);
    service.render_page(2);
    service.render_page(2);
    EXPECT_EQ(toolkit->count("renderToSVG"), 1);
    // A new layout discards the rendered pages, so page 2 is drawn again below. The page count is
    // also asked for a second time, after the one made by the load.
    service.set_layout(1200, 300);
    EXPECT_EQ(toolkit->count("redoLayout"), 1);
    EXPECT_EQ(toolkit->count("getPageCount"), 2);
    service.render_page(2);
    EXPECT_EQ(toolkit->count("renderToSVG"), 2);
}

// Each load, excerpt and layout begins an engraving, to which the pages
// rendered after it belong; questions about it begin none.
TEST_F(ServiceTest, EachLoadExcerptAndLayoutBeginsAnEngraving) {
    service.load(score_path);
    service.render_page(1);
    const std::size_t after_load = toolkit->calls.size();
    service.set_layout(1200, 300);
    service.render_page(2);
    service.prepare_cursor_layout(1);
    service.cursor_at(0);
    const std::size_t after_layout = toolkit->calls.size();
    service.load_section(score_path, 2, 3);
    // Each recorded number is how many toolkit calls had been made when that engraving began, so
    // it begins before the first call of its load or layout. The cursor calls come before
    // after_layout is taken and add no entry.
    EXPECT_EQ(toolkit->engravings_begun, (std::vector<std::size_t>{0, after_load, after_layout}));
}

// An engraving begun from outside takes in the loads, layouts and pages
// until it ends, all drawing from the allowance it was given; the next new
// size is an engraving of its own again.
TEST_F(ServiceTest, AnEngravingBegunFromOutsideTakesInItsLoadsLayoutsAndPages) {
    const auto opening = std::make_shared<EngravingBudget>(std::chrono::milliseconds(1000));
    service.begin_engraving(opening);
    service.load(score_path);
    service.render_page(1);
    service.set_continuous_layout(2400);
    service.render_page(1);
    service.end_engraving();
    const std::size_t after_opening = toolkit->calls.size();
    service.set_continuous_layout(2200);
    EXPECT_EQ(toolkit->engravings_begun, (std::vector<std::size_t>{0, after_opening}));
    // The second engraving, begun by the service itself, carries no allowance, hence the null
    // pointer.
    EXPECT_EQ(toolkit->allowances_given, (std::vector<std::shared_ptr<EngravingBudget>>{opening, nullptr}));
    EXPECT_EQ(toolkit->count("redoLayout"), 2);
}

TEST_F(ServiceTest, SectionLoadIndexesMeasuresByPrintedNumber) {
    toolkit->timemap = Json::parse(R"([
        {"tstamp": 0, "on": ["a"], "measureOn": "m-x"},
        {"tstamp": 1000, "on": ["b"], "measureOn": ["m-y"]},
        {"tstamp": 2000, "on": ["c"], "measureOn": "m-z"}
    ])");
    // "3a" counts as 3 by its leading digits, "x4" has none and is left out, and "m-q" is left out
    // because no timemap entry starts it. That leaves keys 2 and 3.
    toolkit->mei =
        "<mei xmlns=\"http://www.music-encoding.org/ns/mei\"><music><measure xml:id=\"m-x\" n=\"2\"/>"
        "<measure xml:id=\"m-y\" n=\"3a\"/><measure xml:id=\"m-z\" n=\"x4\"/><measure xml:id=\"m-q\" n=\"5\"/></music></mei>";
    EXPECT_EQ(service.load_section(score_path.string(), 2, 3), 3);
    const auto index = service.score_timemap().measure_events_by_number;
    ASSERT_EQ(index.size(), 2U);
    EXPECT_EQ(index.at(2).at("tstamp"), 0);
    EXPECT_EQ(index.at(3).at("tstamp"), 1000);
    EXPECT_NE(toolkit->data_seen.back().find("number=\"3\""), std::string::npos);
    EXPECT_EQ(toolkit->data_seen.back().find("number=\"4\""), std::string::npos);
    // The whole score's measures are known by their places in it.
    service.load(score_path);
    const auto whole = service.score_timemap().measure_events_by_number;
    ASSERT_EQ(whole.size(), 3U);
    // Places count from zero, so key 1 is the second measure, at 1000.
    EXPECT_EQ(whole.at(1).at("tstamp"), 1000);
}

// The section still loads when printed numbers cannot be read; only the lookup by number is lost.
TEST_F(ServiceTest, UnparsableOrMissingMeiLeavesTheIndexEmpty) {
    toolkit->timemap = sample_timemap();
    toolkit->mei = "";
    service.load_section(score_path, 1, 2);
    EXPECT_TRUE(service.score_timemap().measure_events_by_number.empty());
    toolkit->mei_offered = false;
    service.load_section(score_path, 1, 2);
    EXPECT_TRUE(service.score_timemap().measure_events_by_number.empty());
}

TEST_F(ServiceTest, RefusedSectionKeepsThePreviousScore) {
    service.load(score_path);
    service.render_page(1);
    toolkit->load_result = false;
    toolkit->pages = 7;
    try {
        service.load_section(score_path, 3, 4);
        FAIL() << "expected ResourceError";
    } catch (const ResourceError& error) {
        EXPECT_EQ(error.message(), "Cantaro could not draw measures 3-4 of the score score.musicxml on their own.");
    }
    EXPECT_EQ(service.page_count(), 3);
    service.render_page(1);
    // The count stays at 1 because page 1 still comes from the pages kept before the refused load.
    EXPECT_EQ(toolkit->count("renderToSVG"), 1);
}

TEST_F(ServiceTest, SectionWithoutMeasuresIsAValidationError) {
    EXPECT_THROW(service.load_section(score_path, 8, 5), ValidationError);
    EXPECT_EQ(toolkit->count("loadData"), 0);
    // Options are sent before the excerpt is cut, so one setOptions call is seen although no data
    // reaches the toolkit.
    EXPECT_EQ(toolkit->count("setOptions"), 1);
}

}  // namespace
}  // namespace cantaro::score

namespace cantaro::score {
namespace {

// Fails the test when two toolkit calls overlap.
class OverlapDetectingToolkit : public testing::FakeToolkit {
public:
    std::atomic<int> active{0};
    std::atomic<bool> overlapped{false};

    int getPageCount() override {
        enter();
        return FakeToolkit::pages;
    }
    // These overrides do not call the base versions; they only pass through enter(), so just these
    // four calls are watched for overlap.
    void setOptions(const Json&) override { enter(); }
    void redoLayout() override { enter(); }
    std::string renderToSVG(int) override {
        enter();
        return "<svg viewBox=\"0 0 10 10\"/>";
    }

private:
    // fetch_add returns the count before the increment: the first caller gets 0, and a second one
    // arriving meanwhile gets 1 and sets the flag, which is never cleared. The sleep holds each
    // call open long enough for an unguarded second thread to run into it.
    void enter() {
        if (active.fetch_add(1) != 0) {
            overlapped = true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        active.fetch_sub(1);
    }
};

TEST(ServiceConcurrency, ToolkitCallsNeverOverlap) {
    constexpr int ROUNDS = 50;
    const testing::TempDir dir;
    const auto path = dir.write("score.musicxml", "<score-partwise/>");
    auto toolkit = std::make_shared<OverlapDetectingToolkit>();
    VerovioScoreService service(toolkit);
    service.load(path);
    {
        // Both threads are joined at the end of the enclosing block, so the flag is read only
        // after all calls are done. The width changes each round, from 800 to 849.
        std::jthread layout([&] {
            for (int round = 0; round < ROUNDS; ++round) {
                service.set_continuous_layout(800 + round);
            }
        });
        std::jthread render([&] {
            for (int round = 0; round < ROUNDS; ++round) {
                // Cycles through pages 1, 2, 3 and back to 1, staying within the fake's page
                // count.
                service.render_qt_svg(1 + round % 3);
            }
        });
    }
    EXPECT_FALSE(toolkit->overlapped);
}

}  // namespace
}  // namespace cantaro::score
