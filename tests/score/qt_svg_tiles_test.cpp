/*
 * Checks how render_qt_svg_tiles cuts one tall SVG page into tiles stacked down the page. Small
 * builders write pages whose systems are drawn at chosen heights, and the tests compare the
 * returned tops, heights and SVG texts with cuts worked out by hand. Systems are written in units
 * twice as fine as the view box, so a y of 1400 in a system lies at 700 on the page, and tile tops
 * and heights are in page units. The page text is passed in as an argument.
 */
#include <gtest/gtest.h>

#include "practice/musicxml/xml_nesting.hpp"
#include "score/xml/svg_numbers.hpp"
#include "score/verovio_service.hpp"
#include "score_test_support.hpp"

namespace cantaro::score {
namespace {

using Service = VerovioScoreService;

// What a system draws that places nothing: a text without a position.
const std::string UNPLACED_DRAWING = "<text>Piano</text>";

// The two glyphs are the system's whole drawing, so its measured extent runs from `top` to
// `bottom`, in the doubled units.
std::string system(const std::string& id, int top, int bottom) {
    return "<g id=\"" + id + "\" class=\"system\"><use x=\"0\" y=\"" + std::to_string(top) + "\"/><use x=\"10\" y=\"" +
           std::to_string(bottom) + "\"/></g>";
}

// A Qt page whose group scale is 0.5, so systems are written at twice their size.
std::string page_with_view_box(const std::string& view_box, const std::string& systems) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" viewBox=\"" + view_box +
           "\"><defs><symbol id=\"s\"/></defs>\n<g class=\"definition-scale\" transform=\"translate(0.0,0.0) scale(0.5)\">" +
           systems + "</g></svg>";
}

std::string tall_page(double height, const std::string& systems) {
    // The cast keeps the height an integer in the text: std::to_string of a double would write
    // 1600.000000. A fraction in `height` is dropped.
    return page_with_view_box("-18 0 1236 " + std::to_string(static_cast<int>(height)), systems);
}

// GoogleTest builds the fixture anew for each test, so no service state carries over from one test
// to the next.
class QtSvgTilesTest : public ::testing::Test {
protected:
    Service service{std::make_shared<testing::FakeToolkit>()};
};

TEST_F(QtSvgTilesTest, ShortPagesAndUnboundedSystemsStayWhole) {
    // The system ends at 1000 on a page of 1600; the tile must be the input text itself,
    // unchanged.
    const std::string short_page = tall_page(1600, system("a", 0, 2000));
    EXPECT_EQ(service.render_qt_svg_tiles(1, Service::QT_TILE_MAXIMUM_HEIGHT, short_page),
              (std::vector<SvgTile>{{0.0, 1600.0, short_page}}));
    // The page is far over the limit of 1600, but its only system has no measurable extent, so
    // there is nowhere to cut.
    const std::string unbounded = tall_page(5000, "<g id=\"a\" class=\"system\">" + UNPLACED_DRAWING + "</g>");
    EXPECT_EQ(service.render_qt_svg_tiles(1, 1600.0, unbounded), (std::vector<SvgTile>{{0.0, 5000.0, unbounded}}));
    // Without a view box there is no page height to report, and the single tile is given a height
    // of 1.
    const std::string no_view_box = "<svg><g class=\"system\"><use x=\"1\" y=\"1\"/></g></svg>";
    EXPECT_EQ(service.render_qt_svg_tiles(1, 1600.0, no_view_box), (std::vector<SvgTile>{{0.0, 1.0, no_view_box}}));
}

TEST_F(QtSvgTilesTest, TallPagesAreCutBetweenSystemGroups) {
    // On the page the systems span 0 to 700, 800 to 1500 and 1600 to 2300. The last two have no
    // extent to place them by, and the checks below expect them in neither tile.
    const std::string page =
        tall_page(2400, system("a", 0, 1400) + system("b", 1600, 3000) + system("c", 3200, 4600) +
                            "<g id=\"loose\" class=\"system\">" + UNPLACED_DRAWING + "</g><g id=\"empty\" class=\"system\"/>");
    const std::vector<SvgTile> tiles = service.render_qt_svg_tiles(1, Service::QT_TILE_MAXIMUM_HEIGHT, page);
    ASSERT_EQ(tiles.size(), 2U);
    EXPECT_EQ(tiles[0].top, 0.0);
    // The cut is halfway between the end of b and the start of c: (1500 + 1600) / 2 = 1550. The
    // second tile takes the remaining 2400 - 1550 = 850.
    EXPECT_EQ(tiles[0].height, 1550.0);
    EXPECT_EQ(tiles[1].top, 1550.0);
    EXPECT_EQ(tiles[1].height, 850.0);
    // For each tile, the ids it must hold, then those it must not. The quotes are part of the id
    // so that only a whole attribute value matches.
    const std::pair<std::vector<std::string>, std::vector<std::string>> expected_ids[] = {
        {{"\"a\"", "\"b\""}, {"\"c\"", "\"loose\"", "\"empty\""}},
        {{"\"c\""}, {"\"a\"", "\"b\"", "\"loose\"", "\"empty\""}},
    };
    for (std::size_t index = 0; index < tiles.size(); ++index) {
        const std::string& svg = tiles[index].svg;
        for (const std::string& id : expected_ids[index].first) {
            EXPECT_NE(svg.find("id=" + id), std::string::npos) << index << id;
        }
        for (const std::string& id : expected_ids[index].second) {
            EXPECT_EQ(svg.find("id=" + id), std::string::npos) << index << id;
        }
        // Each tile has to stand as a document of its own, so it repeats the symbol definitions
        // and the namespaces.
        EXPECT_NE(svg.find("<symbol id=\"s\""), std::string::npos);
        EXPECT_NE(svg.find("xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
        EXPECT_NE(svg.find("xmlns:xlink="), std::string::npos);
    }
    EXPECT_LT(tiles[0].svg.find("id=\"a\""), tiles[0].svg.find("id=\"b\"")) << "systems keep their order";
    EXPECT_EQ(tiles[1].svg.find("<aside"), std::string::npos);
    // Only the top and the height of the view box change from tile to tile; the left edge and the
    // width stay the page's.
    EXPECT_NE(tiles[0].svg.find("viewBox=\"-18 0 1236 1550\""), std::string::npos);
    EXPECT_NE(tiles[1].svg.find("viewBox=\"-18 1550 1236 850\""), std::string::npos);
}

// A cut lies between what two systems draw, not between their glyphs'
// origins: the first system's stem reaches below its notehead and the
// second's clef above its origin (a path and a point list here).
TEST_F(QtSvgTilesTest, CutsFallBetweenWhatTheSystemsDraw) {
    const std::string page =
        tall_page(2400, "<g id=\"a\" class=\"system\"><use x=\"0\" y=\"0\"/><path d=\"M0 0 L0 2000\"/></g>"
                        "<g id=\"b\" class=\"system\"><polyline points=\"0,2200 0,3400\"/><use x=\"0\" y=\"3400\"/></g>");
    const std::vector<SvgTile> tiles = service.render_qt_svg_tiles(1, Service::QT_TILE_MAXIMUM_HEIGHT, page);
    // The path ends at 2000 / 2 = 1000 and the point list starts at 2200 / 2 = 1100, so the cut is
    // at 1050. Going by glyph origins alone, 0 and 1700, it would fall at 850, through the first
    // system.
    const std::pair<double, double> bands[] = {{0.0, 1050.0}, {1050.0, 1350.0}};
    ASSERT_EQ(tiles.size(), std::size(bands));
    for (std::size_t tile = 0; tile < tiles.size(); ++tile) {
        EXPECT_EQ(std::pair(tiles[tile].top, tiles[tile].height), bands[tile]) << tile;
    }
}

// Every tile of a page cut many times is that page with its own view box and
// its own systems only, whatever the tiles cut before it set aside.
TEST_F(QtSvgTilesTest, EachOfManyTilesIsThePageWithItsOwnSystems) {
    constexpr std::size_t SYSTEMS = 12;
    constexpr std::size_t SYSTEMS_PER_TILE = 4;
    std::vector<std::string> systems;
    for (std::size_t index = 0; index < SYSTEMS; ++index) {
        // On the page a system starts every 250 units and is 200 high, leaving gaps of 50.
        const int top = static_cast<int>(index) * 500;
        systems.push_back(system("s" + std::to_string(index), top, top + 400));
    }
    const auto joined = [&](std::size_t first, std::size_t count) {
        std::string text;
        for (std::size_t index = first; index < first + count; ++index) {
            text += systems[index];
        }
        return text;
    };
    const std::vector<SvgTile> tiles = service.render_qt_svg_tiles(1, 1000.0, tall_page(3000, joined(0, SYSTEMS)));
    // System 3 ends at 950 and system 4 starts at 1000, so the first cut is at 975; systems 7 and
    // 8 give 1975 likewise. The last tile runs to the page's foot at 3000, so it is 1025 high,
    // over the limit of 1000, though its systems end at 2950.
    const std::pair<double, double> bands[] = {{0.0, 975.0}, {975.0, 1000.0}, {1975.0, 1025.0}};
    ASSERT_EQ(tiles.size(), std::size(bands));
    for (std::size_t tile = 0; tile < tiles.size(); ++tile) {
        const auto [top, height] = bands[tile];
        EXPECT_EQ(tiles[tile].top, top);
        EXPECT_EQ(tiles[tile].height, height);
        // The whole text is compared, so a leftover from an earlier tile, a lost system or a
        // differently written number fails here.
        EXPECT_EQ(tiles[tile].svg, page_with_view_box("-18 " + format_general(top) + " 1236 " + format_general(height),
                                                      joined(tile * SYSTEMS_PER_TILE, SYSTEMS_PER_TILE)))
            << tile;
    }
}

// A drawing with a coordinate that is no number is placed by the others.
TEST_F(QtSvgTilesTest, ACoordinateThatIsNoNumberDoesNotStopTheCut) {
    const std::string odd_use = "<use x=\"1\" y=\"auto\"/>";
    const std::string page =
        tall_page(2400, system("a", 0, 1400) + "<g id=\"b\" class=\"system\">" + odd_use +
                            "<use x=\"0\" y=\"3200\"/><use x=\"0\" y=\"4600\"/></g>");
    const std::vector<SvgTile> tiles = service.render_qt_svg_tiles(1, Service::QT_TILE_MAXIMUM_HEIGHT, page);
    ASSERT_EQ(tiles.size(), 2U);
    // The other two glyphs put b at 1600 to 2300 and a ends at 700: (700 + 1600) / 2 = 1150.
    EXPECT_EQ(tiles[1].top, 1150.0);
    // The unreadable glyph is left out of the measuring only; it is still drawn with its system.
    EXPECT_NE(tiles[1].svg.find(odd_use), std::string::npos);
}

TEST_F(QtSvgTilesTest, ASystemTallerThanTheLimitGetsATileOfItsOwn) {
    // On the page: 0 to 3000, 3200 to 4000 and 4100 to 4500. The first alone exceeds the limit of
    // 1000, and the other two do not fit together below the cut at 3100.
    const std::string page = tall_page(9000, system("a", 0, 6000) + system("b", 6400, 8000) + system("c", 8200, 9000));
    const std::vector<SvgTile> tiles = service.render_qt_svg_tiles(1, 1000.0, page);
    ASSERT_EQ(tiles.size(), 3U);
    double expected_top = 0.0;
    for (const SvgTile& tile : tiles) {
        // Each tile starts where the one before ends, so the tiles leave no gap and no overlap,
        // and the last reaches the page's bottom.
        EXPECT_EQ(tile.top, expected_top);
        expected_top = tile.top + tile.height;
    }
    EXPECT_EQ(expected_top, 9000.0);
    EXPECT_EQ(tiles[0].height, 3100.0);
}

// Systems nested as deep as the bound of every XML text are measured and cut
// like any others; a page nested deeper is refused when it is read.
TEST_F(QtSvgTilesTest, NestedSystemsUpToTheBoundAreCutAndDeeperPagesRefused) {
    // The deepest nesting still accepted: the page's own levels and one more are taken off the
    // bound, so a single further system, as in the last check, is refused.
    const int systems =
        static_cast<int>(practice::musicxml::MAX_XML_NESTING_DEPTH) - testing::PAGE_LEVELS - 1;
    const std::vector<SvgTile> tiles = service.render_qt_svg_tiles(
        1, Service::QT_TILE_MAXIMUM_HEIGHT, tall_page(2400, testing::nested_systems(systems)));
    ASSERT_EQ(tiles.size(), 1U) << "the systems lie within one tile's height";
    EXPECT_EQ(tiles[0].height, 2400.0);
    EXPECT_NE(tiles[0].svg.find("id=\"s" + std::to_string(systems - 1) + "\""), std::string::npos);
    EXPECT_THROW(service.render_qt_svg_tiles(1, Service::QT_TILE_MAXIMUM_HEIGHT,
                                             tall_page(2400, testing::nested_systems(systems + 1))),
                 XmlNestingError);
}

}  // namespace
}  // namespace cantaro::score
