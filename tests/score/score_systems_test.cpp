#include <gtest/gtest.h>

#include "practice/musicxml/xml_nesting.hpp"
#include "score_test_support.hpp"

namespace cantaro::score {
namespace {

using testing::measure_start;
using testing::placed;
using testing::svg_page;
using testing::system_group;

// Systems of every kind: plain, nested, without an id, without geometry, and
// elements that stand in none.
const std::string SYSTEMS_PAGE = svg_page(
    system_group("s1", "<line x1=\"20\" y1=\"40\" x2=\"1180\" y2=\"240\"/>" + placed("n1", 100, 60) +
                           placed("n2", 700, 200)) +
    system_group("outer", "<g id=\"inner\" class=\"measure system\">" + placed("n3", 50, 900) + "</g>") +
    "<g class=\"system\">" + placed("n4", 30, 1500) + placed("n5", 90, 1510) + "</g>" +
    system_group("blank", "<g id=\"n6\" class=\"note\"/>") +
    "<g class=\"systems sub-system\">" + placed("n7", 1, 1) + "</g>" + placed("loose", 5, 2500));

struct SystemCase {
    std::string id;
    std::optional<double> top;
    std::optional<Box> bounds;
};

const SystemCase SYSTEM_CASES[] = {
    {"n1", 60.0, Box{20, 40, 1180, 240}},
    {"n2-rend2", 60.0, Box{20, 40, 1180, 240}},
    {"n3", 900.0, Box{50, 900, 50, 900}},
    {"inner", 900.0, Box{50, 900, 50, 900}},
    {"n4", 1500.0, Box{30, 1500, 90, 1510}},
    {"n5", 1500.0, Box{30, 1500, 90, 1510}},
    {"n6", std::nullopt, std::nullopt},
    {"n7", 1.0, Box{1, 1, 1, 1}},
    {"loose", 2500.0, Box{5, 2500, 5, 2500}},
    {"missing", std::nullopt, std::nullopt},
};

class EngravedSystems : public ::testing::Test, protected testing::FakeScoreFixture {
protected:
    EngravedSystems() { load(Json::array(), {{1, SYSTEMS_PAGE}}); }

    void expect_cases() {
        for (const SystemCase& test : SYSTEM_CASES) {
            EXPECT_EQ(service.element_system_y(1, test.id), test.top) << test.id;
            EXPECT_EQ(service.element_system_extent(1, test.id).bounds, test.bounds) << test.id;
        }
    }
};

TEST_F(EngravedSystems, ElementsFindTheirInnermostSystem) {
    expect_cases();
    EXPECT_EQ(toolkit->count("renderToSVG"), 1);
}

TEST_F(EngravedSystems, PreparationChangesWhenTheWorkIsDoneNotTheAnswers) {
    service.prepare_cursor_layout(1);
    service.prepare_cursor_layout(1);
    EXPECT_EQ(toolkit->count("renderToSVG"), 1);
    expect_cases();
    EXPECT_EQ(toolkit->count("renderToSVG"), 1);
}

TEST_F(EngravedSystems, PagesOutsideTheScoreAnswerNothing) {
    for (const int page : {0, 2}) {
        service.prepare_cursor_layout(page);
        EXPECT_EQ(service.element_system_y(page, "n1"), std::nullopt);
        EXPECT_EQ(service.element_system_extent(page, "n1").bounds, std::nullopt);
    }
    EXPECT_EQ(toolkit->count("renderToSVG"), 0);
    testing::FakeScoreFixture unloaded;
    unloaded.service.prepare_cursor_layout(1);
    EXPECT_EQ(unloaded.service.element_system_y(1, "n1"), std::nullopt);
    EXPECT_TRUE(unloaded.toolkit->calls.empty());
}

TEST_F(EngravedSystems, ARelayoutAnswersFromTheNewEngraving) {
    service.prepare_cursor_layout(1);
    EXPECT_EQ(service.element_system_y(1, "n1"), 60.0);
    toolkit->svg_by_page[1] = svg_page(system_group("s1", placed("n1", 100, 700)));
    service.set_continuous_layout(1200);
    EXPECT_EQ(service.element_system_y(1, "n1"), 700.0);
    EXPECT_EQ(service.element_system_extent(1, "n1").bounds, (Box{100, 700, 100, 700}));
    EXPECT_EQ(toolkit->count("renderToSVG"), 2);
}

TEST_F(EngravedSystems, ACoordinateThatIsNoNumberIsPassedOver) {
    toolkit->svg_by_page[1] = svg_page(system_group("s1", placed("n1", 100, 60) + "<use x=\"1\" y=\"wide\"/>"));
    service.set_layout(1200, 300);
    service.prepare_cursor_layout(1);
    EXPECT_EQ(service.element_system_extent(1, "n1").bounds, (Box{100, 60, 100, 60}));
    EXPECT_EQ(service.element_system_y(1, "n1"), 60.0);
}

// The cursor line spans the system's staves and notes; the view scrolls to
// them with the letters of its texts, a measure number above them too.
TEST_F(EngravedSystems, TheReachHoldsTheLettersOfTheSystemsTexts) {
    const std::string number = "<g class=\"mNum\"><text y=\"40\" font-size=\"0px\"><tspan font-size=\"10px\">5</tspan></text></g>";
    toolkit->svg_by_page[1] = svg_page(system_group("s1", number + placed("n1", 100, 60)));
    for (const bool prepared : {false, true}) {
        // A layout of its own each time, so that the preparation fills the boxes.
        service.set_layout(prepared ? 1300 : 1200, 300);
        if (prepared) {
            service.prepare_cursor_layout(1);
        }
        EXPECT_EQ(service.element_system_extent(1, "n1").bounds, (Box{100, 60, 100, 60}));
        EXPECT_EQ(service.element_system_extent(1, "n1").reach, (Box{0, 30, 100, 60}));
    }
}

// Systems nested as deep as the bound of every XML text each have their own
// box and top; a page nested deeper is refused when it is read, as the
// engraving service's fault.
TEST(NestedSystems, UpToTheBoundEachHasItsOwnGeometry) {
    const int systems =
        static_cast<int>(practice::musicxml::MAX_XML_NESTING_DEPTH) - testing::PAGE_LEVELS - 1;
    const double last = systems - 1;
    testing::FakeScoreFixture at_the_bound;
    at_the_bound.load(Json::array(), {{1, testing::engraved_page(testing::nested_systems(systems))}});
    at_the_bound.service.prepare_cursor_layout(1);
    EXPECT_EQ(at_the_bound.service.element_system_extent(1, "s0").bounds, (Box{0, 0, last, last}));
    EXPECT_EQ(at_the_bound.service.element_system_extent(1, "s" + std::to_string(systems - 1)).bounds,
              (Box{last, last, last, last}));
    EXPECT_EQ(at_the_bound.service.element_system_y(1, "s1"), 1.0);
    testing::FakeScoreFixture past_it;
    past_it.load(Json::array(), {{1, testing::engraved_page(testing::nested_systems(systems + 1))}});
    try {
        past_it.service.prepare_cursor_layout(1);
        ADD_FAILURE() << "no error";
    } catch (const XmlNestingError& error) {
        EXPECT_EQ(error.message(), "A page drawn for the score cannot be read: its content nests more than 64 levels "
                                   "deep. The fault is Cantaro's, not the score's.");
    }
    EXPECT_THROW(past_it.service.element_system_extent(1, "s0"), XmlNestingError);
}

// Two systems; the page's view box widens to x -18, width 1236.
const std::string MEASURES_PAGE = svg_page(
    system_group("s1", placed("top1", 30, 45) + "<line x1=\"20\" y1=\"40\" x2=\"1180\" y2=\"240\"/>" +
                           "<g id=\"m1\" class=\"measure\"><line x1=\"100\" y1=\"50\" x2=\"300\" y2=\"120\"/></g>" +
                           "<g id=\"m2\" class=\"measure\"><line x1=\"400\" y1=\"60\" x2=\"420\" y2=\"100\"/></g>") +
    system_group("s2", placed("top2", 10, 500) +
                           "<g id=\"m3\" class=\"measure\"><line x1=\"-15\" y1=\"520\" x2=\"85\" y2=\"600\"/></g>") +
    "<g id=\"m4\" class=\"measure\"><use x=\"1\" y=\"2700\"/></g>");

const MeasureSpans FIVE_MEASURES{{1, {0, 1}}, {2, {1, 2}}, {3, {2, 3}}, {4, {3, 4}}, {5, {4, 5}}};

class MeasureGeometry : public ::testing::Test, protected testing::FakeScoreFixture {
protected:
    MeasureGeometry() {
        toolkit->page_by_element = {{"m5", 0}};
        Json third = measure_start(2000, "m3");
        third["measureOn"] = Json::array({"m3", "m1"});
        load(Json::array({measure_start(0, "m1"), measure_start(1000, "m2-rend2"), third, measure_start(3000, "m4"),
                          measure_start(4000, "m5")}),
             {{1, MEASURES_PAGE}});
    }
};

TEST_F(MeasureGeometry, ActiveMeasureGivesItsSystemTop) {
    const std::pair<std::int64_t, std::optional<double>> cases[] = {
        {-100, 45.0}, {999, 45.0}, {1500, 45.0}, {2000, 500.0}, {3500, 2700.0}, {4500, std::nullopt},
        {90000, std::nullopt},
    };
    for (const auto& [milliseconds, expected] : cases) {
        EXPECT_EQ(service.measure_system_y_at_lesson_time(milliseconds, FIVE_MEASURES), expected) << milliseconds;
    }
    // Measures 2 and 3 start at 2 ms once rounded: the later one is active.
    const MeasureSpans close_starts{{1, {0.0, 1.0}}, {2, {0.0016, 1.0}}, {3, {0.0024, 2.0}}};
    EXPECT_EQ(service.measure_system_y_at_lesson_time(1, close_starts), 45.0);
    EXPECT_EQ(service.measure_system_y_at_lesson_time(2, close_starts), 500.0);
    toolkit->calls.clear();
    EXPECT_EQ(service.measure_system_y_at_lesson_time(0, {}), std::nullopt);
    EXPECT_TRUE(toolkit->calls.empty());
}

void expect_region(const MeasureRegion& actual, const MeasureRegion& expected) {
    EXPECT_EQ(actual.measure, expected.measure);
    EXPECT_DOUBLE_EQ(actual.x, expected.x);
    EXPECT_DOUBLE_EQ(actual.y, expected.y);
    EXPECT_DOUBLE_EQ(actual.width, expected.width);
    EXPECT_DOUBLE_EQ(actual.height, expected.height);
}

TEST_F(MeasureGeometry, RegionsPadTheMeasureAcrossItsWholeSystem) {
    const double minimum_width = 1236.0 * 0.045;
    const std::vector<MeasureRegion> regions = service.measure_regions({1, 2, 3, 9, 1, 4, 5}, FIVE_MEASURES);
    const MeasureRegion expected[] = {
        {1, 92.0, 32.0, 216.0, 216.0},
        {2, 392.0, 32.0, minimum_width, 216.0},
        {3, -18.0, 494.0, 116.0, 112.0},
        {1, 92.0, 32.0, 216.0, 216.0},
    };
    ASSERT_EQ(regions.size(), std::size(expected));
    for (std::size_t index = 0; index < regions.size(); ++index) {
        expect_region(regions[index], expected[index]);
    }
}

// Drawing shaped like the engraving toolkit's, in its units (a tenth of the
// page's): each staff draws its five lines from barline to barline, glyphs
// are uses of a defined notehead placed by their origins (half a staff space
// above and below), bar and ledger lines are paths.
std::string engraved_staff(int left, int right, int top, const std::string& glyphs) {
    constexpr int LINE_DISTANCE = 180;
    std::string staff = "<g class=\"staff\">";
    for (int line = 0; line < 5; ++line) {
        const std::string y = std::to_string(top + line * LINE_DISTANCE);
        staff += "<path d=\"M" + std::to_string(left) + " " + y + " L" + std::to_string(right) + " " + y +
                 "\" stroke-width=\"13\"/>";
    }
    return staff + glyphs + "</g>";
}

std::string engraved_glyph(const std::string& css_class, int x, int y) {
    return "<g class=\"" + css_class + "\"><use xlink:href=\"#E0A4\" transform=\"translate(" +
           std::to_string(x) + ", " + std::to_string(y) + ") scale(0.72, 0.72)\"/></g>";
}

std::string engraved_ledger_lines(int left, int right, const std::vector<int>& heights) {
    std::string lines = "<g class=\"ledgerLines\">";
    for (const int y : heights) {
        lines += "<path d=\"M" + std::to_string(left) + " " + std::to_string(y) + " L" + std::to_string(right) + " " +
                 std::to_string(y) + "\" stroke-width=\"22\"/>";
    }
    return lines + "</g>";
}

std::string engraved_bar_line(int x) {
    return "<g class=\"barLine\"><path d=\"M" + std::to_string(x) + " 617 L" + std::to_string(x) +
           " 2393\" stroke-width=\"27\"/></g>";
}

// A system of two grand-staff measures: the first carries the clefs, a
// tempo mark and a note two ledger lines below the bass staff, the second
// a note two ledger lines above the treble staff and ends the system.
const std::string ENGRAVED_PAGE =
    "<svg viewBox=\"0 0 1200 632\"><defs><g id=\"E0A4\"><path transform=\"scale(1,-1)\" "
    "d=\"M0 0c0-70 60-125 150-125s145 55 145 125-60 125-150 125-145-55-145-125z\"/></g></defs>"
    "<svg class=\"definition-scale\" viewBox=\"0 0 12000 6320\">"
    "<g class=\"page-margin\" transform=\"translate(0, 0)\"><g id=\"s1\" class=\"system\">"
    "<path d=\"M1523 617 L1523 2393\" stroke-width=\"27\"/><g id=\"m1\" class=\"measure\">" +
    engraved_staff(1510, 6025, 617,
                   engraved_glyph("clef", 1627, 1157) + engraved_glyph("note", 3202, 1337) +
                       engraved_glyph("note", 5310, 1157)) +
    engraved_staff(1510, 6025, 1673,
                   engraved_glyph("clef", 1627, 1853) + engraved_glyph("note", 3202, 2123) +
                       engraved_ledger_lines(3950, 4300, {2573, 2753}) + engraved_glyph("note", 4000, 2753)) +
    "<g class=\"tempo\"><text x=\"2257\" y=\"482\">= 96</text></g>" + engraved_bar_line(6012) +
    "</g><g id=\"m2\" class=\"measure\">" +
    engraved_staff(6025, 9013, 617,
                   engraved_glyph("note", 6190, 1157) + engraved_glyph("note", 8500, 1247) +
                       engraved_ledger_lines(7450, 7800, {437, 257}) + engraved_glyph("note", 7500, 257)) +
    engraved_staff(6025, 9013, 1673, engraved_glyph("note", 6190, 2123)) + engraved_bar_line(9000) +
    "</g></g></g></svg></svg>";

// An element's system box, which the cursor spans, is all the system draws,
// whether the page was prepared or not: from the top of the notehead two
// ledger lines above the treble staff to the bottom of the one two below the
// bass staff, and from the staves' left ends to the closing barline, not
// from the clefs' and noteheads' origins.
TEST_F(EngravedSystems, ASystemsBoxHoldsAllItDraws) {
    for (const bool prepared : {false, true}) {
        load(Json::array(), {{1, ENGRAVED_PAGE}});
        if (prepared) {
            service.prepare_cursor_layout(1);
        }
        for (const char* id : {"m1", "m2", "s1"}) {
            const std::optional<Box> box = service.element_system_extent(1, id).bounds;
            ASSERT_TRUE(box.has_value()) << id;
            const auto [left, top, right, bottom] = *box;
            EXPECT_DOUBLE_EQ(left, 151.0) << id;
            EXPECT_DOUBLE_EQ(top, 16.7) << id;
            EXPECT_DOUBLE_EQ(right, 901.3) << id;
            EXPECT_DOUBLE_EQ(bottom, 284.3) << id;
        }
    }
}

// A measure's outline runs from barline to barline (its staff lines), not
// from its first glyph to its last note's origin; vertically it is its
// system's, from the top of the highest notehead to the bottom of the
// lowest, not from the one's origin to the other's.
TEST_F(MeasureGeometry, EngravedRegionsRunFromBarlineToBarlineAndHoldTheNotesWhole) {
    load(Json::array({measure_start(0, "m1"), measure_start(1000, "m2")}), {{1, ENGRAVED_PAGE}});
    const double pad = (284.3 - 16.7) * 0.04;
    const double top = 16.7 - pad;
    const double height = (284.3 - 16.7) + 2 * pad;
    const std::vector<MeasureRegion> regions = service.measure_regions({1, 2}, FIVE_MEASURES);
    ASSERT_EQ(regions.size(), 2U);
    expect_region(regions[0], {1, 151.0 - 8.0, top, (602.5 - 151.0) + 16.0, height});
    expect_region(regions[1], {2, 602.5 - 8.0, top, (901.3 - 602.5) + 16.0, height});
}

TEST_F(MeasureGeometry, RegionsNeedNumbersAndSpans) {
    EXPECT_TRUE(service.measure_regions({}, FIVE_MEASURES).empty());
    EXPECT_TRUE(service.measure_regions({1}, {}).empty());
    EXPECT_TRUE(toolkit->calls.empty());
    toolkit->svg_by_page[1] = svg_page(system_group("s1", "<g id=\"m1\"><use x=\"10\" y=\"20\"/></g>"), "0 0 wide");
    service.set_layout(1200, 300);
    ASSERT_EQ(service.measure_regions({1}, FIVE_MEASURES).size(), 1U);
    expect_region(service.measure_regions({1}, FIVE_MEASURES)[0], {1, 2.0, 14.0, 16.0, 12.0});
}

}  // namespace
}  // namespace cantaro::score
