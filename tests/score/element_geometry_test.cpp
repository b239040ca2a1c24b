/*
 * Checks how positions, bounds and extents are read out of a page's SVG, for single elements,
 * measures and whole drawings. The tests build small pages as strings, parse them with locate and
 * hand the root and the found node to the static geometry functions or to PageDrawing. Most rules
 * stand in tables of a body and its expected result, with the body printed when a case fails.
 * Expected numbers are in page coordinates: where a page has the scaled viewport, x becomes 3 +
 * 0.5x and y becomes 4 + 0.5y, while bodies in a bare svg keep their raw numbers.
 */
#include <gtest/gtest.h>

#include "score/verovio_service.hpp"

namespace cantaro::score {
namespace {

using Service = VerovioScoreService;

// A page whose viewport transform is (0.5, 3.0, 4.0) around the given body.
std::string scaled_page(const std::string& body) {
    // The factor is the outer width over the inner, 50 / 100, and the offset is the outer viewBox
    // origin: the point (10, 20) lands on (8, 14).
    return "<svg viewBox=\"3 4 50 50\"><svg class=\"definition-scale\" viewBox=\"0 0 100 100\">" + body +
           "</svg></svg>";
}

// The nodes are mere handles into the parsed tree, so the document is kept beside them and must
// live as long as they are used.
struct Located {
    XmlDocument document;
    pugi::xml_node root;
    pugi::xml_node target;
};

// With no element of that id the target is a null node, which the tests of absent targets rely on.
// The search covers the root's descendants but not the root itself.
Located locate(const std::string& svg, const char* id = "t") {
    Located located{parse_xml(svg), {}, {}};
    located.root = located.document->document_element();
    located.target = located.root.find_node([id](const pugi::xml_node& node) {
        // The string_view makes this compare characters; two plain char pointers would compare
        // addresses.
        return std::string_view(node.attribute("id").value()) == id;
    });
    return located;
}

// An anchor is absent by having both coordinates empty, whereas absent bounds are an empty
// optional.
const Anchor NO_ANCHOR{std::nullopt, std::nullopt};

TEST(ElementGeometry, AbsentTargetHasNoAnchorOrBounds) {
    const Located page = locate(scaled_page("<use id=\"other\" x=\"1\" y=\"2\"/>"));
    EXPECT_EQ(Service::_element_anchor_from_root(page.root, page.target), NO_ANCHOR);
    EXPECT_FALSE(Service::_element_bounds_from_root(page.root, page.target).has_value());
}

TEST(ElementGeometry, CoordinatesAreMappedThroughTheViewport) {
    const Located page = locate(scaled_page("<use id=\"t\" x=\"10\" y=\"20\"/>"));
    EXPECT_EQ(Service::_element_anchor_from_root(page.root, page.target), (Anchor{8.0, 14.0}));
    // A lone position gives a box without width or height.
    EXPECT_EQ(Service::_element_bounds_from_root(page.root, page.target), (Box{8.0, 14.0, 8.0, 14.0}));
    EXPECT_EQ(Service::_definition_scale(page.root), (std::pair{0.5, 0.5}));
    // Without a definition-scale svg the coordinates stay as written and there is no scale to
    // report.
    const Located plain = locate("<svg viewBox=\"0 0 10 10\"><use id=\"t\" x=\"10\" y=\"20\"/></svg>");
    EXPECT_EQ(Service::_element_anchor_from_root(plain.root, plain.target), (Anchor{10.0, 20.0}));
    EXPECT_FALSE(Service::_definition_scale(plain.root).has_value());
}

TEST(ElementGeometry, AnchorRules) {
    // An element's own translate wins over the position of a child. With x alone, the translate
    // still serves; with an x that is no number, the answer comes from the child, (1, 2), and not
    // from the translate, (7, 8). Of several transforms the first translate with two readable
    // numbers counts, and a scale before it does not change it: scale(2) translate(-3, 4) gives
    // (-3, 4).
    const std::pair<std::string, Anchor> cases[] = {
        {"<g id=\"t\" transform=\"translate(100, 200)\"><use x=\"5\" y=\"6\"/></g>", {100.0, 200.0}},
        {"<g id=\"t\" x=\"abc\" y=\"3\" transform=\"translate(7 8)\"><use x=\"1\" y=\"2\"/></g>", {1.0, 2.0}},
        {"<g id=\"t\" x=\"4\" transform=\"rotate(30) translate(7 8)\"/>", {7.0, 8.0}},
        {"<g id=\"t\" transform=\"translate(5)\"><g transform=\"translate(1e3, 2)\"/></g>", NO_ANCHOR},
        {"<g id=\"t\" transform=\"scale(2) translate( -3 , 4 ) translate(9, 9)\"/>", {-3.0, 4.0}},
        {"<g id=\"t\" transform=\"translate(a, 2) translate(5,6)\"/>", {5.0, 6.0}},
        {"<g id=\"t\"><path d=\"M0 0\"/></g>", NO_ANCHOR},
    };
    for (const auto& [body, expected] : cases) {
        const Located page = locate("<svg>" + body + "</svg>");
        EXPECT_EQ(Service::_element_anchor_from_root(page.root, page.target), expected) << body;
    }
}

TEST(ElementGeometry, BoundsRules) {
    // A translate counts as one more position and does not move the children: translate(100, 200)
    // around (5, 6) spans 5 to 100, not 105. Width and height are left out, and a coordinate
    // without its partner, such as x="4" alone, adds nothing.
    const std::pair<std::string, std::optional<Box>> cases[] = {
        {"<g id=\"t\" transform=\"translate(100, 200)\"><use x=\"5\" y=\"6\"/></g>", Box{5.0, 6.0, 100.0, 200.0}},
        {"<line id=\"t\" x1=\"0\" y1=\"10\" x2=\"40\" y2=\"10\"/>", Box{0.0, 10.0, 40.0, 10.0}},
        {"<rect id=\"t\" x=\"2\" y=\"3\" width=\"50\" height=\"60\"/>", Box{2.0, 3.0, 2.0, 3.0}},
        {"<g id=\"t\"><circle cx=\"1\" cy=\"9\"/><use x=\"4\"/></g>", Box{1.0, 9.0, 1.0, 9.0}},
        {"<g id=\"t\" transform=\"translate(5)\"><path d=\"M0 0\"/></g>", std::nullopt},
        // A value that is no number costs its own pair only.
        {"<g id=\"t\"><circle cx=\"1\" cy=\"9\"/><use x=\"abc\" y=\"1\"/></g>", Box{1.0, 9.0, 1.0, 9.0}},
        {"<line id=\"t\" x1=\"0\" y1=\"wide\" x2=\"40\" y2=\"10\" transform=\"translate(7, 8)\"/>",
         Box{7.0, 8.0, 40.0, 10.0}},
        {"<use id=\"t\" x=\"\" y=\"1\"/>", std::nullopt},
    };
    for (const auto& [body, expected] : cases) {
        const Located page = locate("<svg>" + body + "</svg>");
        EXPECT_EQ(Service::_element_bounds_from_root(page.root, page.target), expected) << body;
    }
    // Unlike an attribute that is no number, which is passed over, a translate number with two
    // dots throws.
    const Located broken = locate("<svg><g id=\"t\" transform=\"translate(1.2.3, 4)\"/></svg>");
    EXPECT_THROW(Service::_element_bounds_from_root(broken.root, broken.target), std::invalid_argument);
}

// A measure spans its staff lines (paths right inside a staff), mapped through
// the viewport; other paths are not read, and a measure without staff lines
// spans the bounds of its drawing.
TEST(ElementGeometry, MeasureExtentFollowsTheStaffLines) {
    // The clef stands at x = 30, so 18 on the page, which is the extent expected when a staff has
    // no usable line.
    const std::string clef = "<g class=\"clef\"><use transform=\"translate(30, 40)\"/></g>";
    const auto measure = [&](const std::string& staves) {
        // The bar line at x = 95 would give 50.5; it lies outside the staves, so no expected
        // extent shows it.
        return "<g id=\"t\" class=\"measure\">" + staves +
               "<g class=\"barLine\"><path d=\"M95 0 L95 40\"/></g></g>";
    };
    const auto staff = [&](const std::string& lines) {
        return "<g class=\"staff\">" + lines + clef + "</g>";
    };
    using Extent = std::optional<std::pair<double, double>>;
    // The extent runs over the staves together: from 10 in the first to 94 in the second gives 8
    // to 50. Direction and separators of a line do not matter. In the third case the ledger line,
    // the path of two segments and the one in relative commands all reach 200, so reading one of
    // them would push the right end to 103.
    const std::pair<std::string, Extent> cases[] = {
        {measure(staff("<path d=\"M10 20 L90 20\"/>") +
                 staff("<path d=\"M12 60 L94 60\" stroke-width=\"13\"/>")),
         std::pair{8.0, 50.0}},
        {measure(staff("<path d=\"M10,20L90,20\"/><path d=\" M 90 30 L 10 30 \"/>")), std::pair{8.0, 48.0}},
        {measure(
             staff("<path d=\"M10 20 L90 20\"/><g class=\"ledgerLines above\"><path d=\"M0 5 L200 5\"/></g>"
                   "<path d=\"M50 0 L50 40\"/><path d=\"M0 20 L60 20 L200 20\"/><path d=\"m0 20 l200 0\"/>")),
         std::pair{8.0, 48.0}},
        {measure(staff("<path d=\"M50 0 L50 40\"/><path d=\"M0 x L9 x\"/>")), std::pair{18.0, 18.0}},
        {measure(""), std::nullopt},
    };
    for (const auto& [body, expected] : cases) {
        const Located page = locate(scaled_page(body));
        EXPECT_EQ(Service::_measure_extent_from_root(page.root, page.target), expected) << body;
    }
    // The measure has a staff line, but the id sought is not on the page, so the target is null.
    const Located page = locate(scaled_page(measure(staff("<path d=\"M10 20 L90 20\"/>"))), "missing");
    EXPECT_EQ(Service::_measure_extent_from_root(page.root, page.target), std::nullopt);
}

// What a target draws counts whole: path data and point lists by their
// points, glyphs by the box of the definition they use, placed by their
// transforms and mapped through the viewport; other elements by their
// positions, as in their bounds.
TEST(ElementGeometry, DrawingBoundsHoldLinesAndGlyphsWhole) {
    // The second point is relative, so the path runs from (0, -10) to (20, 10); flipped, the
    // glyph's box is still 0 to 20 across and -10 to 10 down.
    const std::string glyph = "<defs><g id=\"head\"><path transform=\"scale(1,-1)\" d=\"M0 -10 l20 20\"/></g></defs>";
    const auto page = [&](const std::string& body) {
        // The definitions stand outside the scaled svg and outside the target, so they can only be
        // found from the page's root.
        return "<svg viewBox=\"3 4 50 50\">" + glyph + "<svg class=\"definition-scale\" viewBox=\"0 0 100 100\">" +
               body + "</svg></svg>";
    };
    // Control points count as points: the curve's reach down to y = 40 gives 24, though the curve
    // itself turns at 37.5. For the glyph scaled by 0.5 at (40, 60), the box is 40 to 50 by 55 to
    // 65, on the page 23 to 28 by 31.5 to 36.5. Path data that breaks off keeps the points before
    // the break, here (12, 20).
    const std::pair<std::string, std::optional<Box>> cases[] = {
        {"<g id=\"t\"><path d=\"M10 20 L90 20\"/><path d=\"M40 30 c0 10 10 10 10 0\"/></g>",
         Box{8.0, 14.0, 48.0, 24.0}},
        {"<polygon id=\"t\" points=\"10,20 30,10 30,14\"/>", Box{8.0, 9.0, 18.0, 14.0}},
        {"<use id=\"t\" xlink:href=\"#head\" transform=\"translate(40, 60) scale(0.5, 0.5)\"/>",
         Box{23.0, 31.5, 28.0, 36.5}},
        {"<use id=\"t\" href=\"#head\" transform=\"translate(40, 60)\"/>", Box{23.0, 29.0, 33.0, 39.0}},
        // Placed where it is not known how: by its origin alone.
        {"<use id=\"t\" xlink:href=\"#head\" transform=\"translate(40, 60) rotate(90)\"/>",
         Box{23.0, 34.0, 23.0, 34.0}},
        {"<use id=\"t\" xlink:href=\"#other\" transform=\"translate(40, 60)\"/>", Box{23.0, 34.0, 23.0, 34.0}},
        {"<g id=\"t\"><text x=\"10\" y=\"20\">p</text><path d=\"M12 20 Lx 9\"/></g>", Box{8.0, 14.0, 9.0, 14.0}},
        {"<g id=\"t\"><path d=\"\"/></g>", std::nullopt},
    };
    for (const auto& [body, expected] : cases) {
        const Located located = locate(page(body));
        EXPECT_EQ(PageDrawing(located.root).bounds_of(located.target), expected) << body;
    }
    const Located located = locate(page("<path d=\"M10 20 L90 20\"/>"));
    EXPECT_EQ(PageDrawing(located.root).bounds_of(located.target), std::nullopt);
}

// The reach of a drawing holds its texts' letters: a font size above the
// baseline and under a third of it below, in the text's largest size; a text
// without a coordinate stands at 0 (a measure number).
TEST(ElementGeometry, TheReachHoldsTheLettersOfTexts) {
    // In the first case the size is 8, so the letters reach from 20 - 8 = 12 to 20 + 0.3 * 8 =
    // 22.4, on the page 10 to 15.2. The width of the letters is not counted. A missing or
    // unreadable font size leaves the text's position alone.
    const std::pair<std::string, std::optional<Box>> cases[] = {
        {"<text id=\"t\" x=\"10\" y=\"20\" font-size=\"0px\"><tspan font-size=\"8px\">5</tspan></text>",
         Box{8.0, 10.0, 8.0, 15.2}},
        {"<g id=\"t\"><text y=\"20\" font-size=\"4\"><tspan font-size=\"10px\">12</tspan></text></g>",
         Box{3.0, 9.0, 3.0, 15.5}},
        {"<g id=\"t\"><path d=\"M10 20 L90 20\"/><text x=\"10\" y=\"20\" font-size=\"wide\">p</text></g>",
         Box{8.0, 14.0, 48.0, 14.0}},
        {"<text id=\"t\" x=\"10\" y=\"20\">p</text>", Box{8.0, 14.0, 8.0, 14.0}},
    };
    for (const auto& [body, expected] : cases) {
        const Located located = locate(scaled_page(body));
        EXPECT_EQ(PageDrawing(located.root).extent_of(located.target).reach, expected) << body;
    }
    // The same text measured by bounds_of stays a point: only the reach takes in the letters.
    const Located number = locate(scaled_page(cases[0].first));
    EXPECT_EQ(PageDrawing(number.root).bounds_of(number.target), (Box{8.0, 14.0, 8.0, 14.0}));
}

TEST(ElementGeometry, AnchorFromTextFindsTheIdentifiedElement) {
    const std::string svg = "<svg id=\"root\" x=\"1\" y=\"2\"><use id=\"n\" x=\"3\" y=\"4\"/></svg>";
    EXPECT_EQ(Service::_element_anchor(svg, "n"), (Anchor{3.0, 4.0}));
    // Here the root itself can be the element sought, and its x and y do not shift the child's
    // anchor above.
    EXPECT_EQ(Service::_element_anchor(svg, "root"), (Anchor{1.0, 2.0}));
    // An unknown id is an ordinary empty answer, while text that is not well-formed XML throws.
    EXPECT_EQ(Service::_element_anchor(svg, "missing"), NO_ANCHOR);
    EXPECT_THROW(Service::_element_anchor("<svg", "n"), XmlSyntaxError);
}

}  // namespace
}  // namespace cantaro::score
