/*
 * Checks how a rendered score page is rewritten into SVG for Qt, comparing the result text for
 * text in most cases. The fixture's tests hand a page to a fake toolkit, load a score and ask the
 * service for its Qt page, so the passes run together: sanitising, the nested viewport turned into
 * a group, colouring, toning and widening. The plain tests call single static passes on fragments,
 * where the effect of one pass shows without the others. Expected strings therefore depend on
 * attribute order and on where a pass inserts an attribute.
 */
#include <memory>

#include <gtest/gtest.h>

#include "practice/musicxml/xml_nesting.hpp"
#include "score/verovio_service.hpp"
#include "score_test_support.hpp"

namespace cantaro::score {
namespace {

using testing::FakeToolkit;
using testing::TempDir;
using Service = VerovioScoreService;

// A private-use code point, so its shape depends on the font: the tests put it in a Bravura span
// where it is to be redrawn and in a Leipzig span where it is to stay.
const std::string GLYPH = "\xEE\xB2\xA5";  // U+ECA5 in UTF-8

// `nested_start` must open an svg element and not be an empty-element tag, because the helper adds
// the closing tags of both the nested and the outer svg.
std::string page_with(const std::string& outer_view_box, const std::string& nested_start,
                      const std::string& body = "<g class=\"staff\"><path stroke-width=\"13\"/></g>") {
    return "<svg viewBox=\"" + outer_view_box + "\" xmlns=\"http://www.w3.org/2000/svg\">" + nested_start + body +
           "</svg></svg>";
}

// Each test gets a score file, fake toolkit and service of its own. The file holds only an empty
// root, since the page under test comes from the fake toolkit and not from the score.
class QtSvgTest : public ::testing::Test {
protected:
    QtSvgTest() { path = dir.write("score.musicxml", "<score-partwise/>"); }

    // The page is set before the load, and the load is repeated for each page. Several tests call
    // this repeatedly with the same path and a new page, so they also rely on a load replacing
    // what the service held of the page before.
    std::string rewrite(const std::string& page) {
        toolkit->pages = 1;
        toolkit->svg_by_page[1] = page;
        service.load(path);
        return service.render_qt_svg(1);
    }

    TempDir dir;
    std::filesystem::path path;
    std::shared_ptr<FakeToolkit> toolkit = std::make_shared<FakeToolkit>();
    // Declared after `toolkit` because members are initialised in declaration order and the
    // service takes the shared pointer when it is built. The test keeps its own pointer, so it can
    // still change the pages later.
    Service service{toolkit};
};

// The scale is the smaller of 1200/12000 = 0.1 and 400/3000 = 0.133, so the whole viewport fits.
// Its height becomes 300, and half of the 100 left over gives the 50 of the translation. The outer
// box then grows by 1.5% of its width on both sides: 18 each, from 1200 to 1236.
TEST_F(QtSvgTest, NestedViewportBecomesATransformedGroup) {
    const std::string page = page_with(
        "0 0 1200 400", "<svg class=\"definition-scale\" color=\"black\" viewBox=\"0 0 12000 3000\">",
        "<text font-size=\"0px\">a</text><path stroke-width=\"13\"/>");
    const std::string rewritten = rewrite(page);
    EXPECT_EQ(rewritten,
              "<svg viewBox=\"-18 0 1236 400\" xmlns=\"http://www.w3.org/2000/svg\">"
              "<g class=\"definition-scale\" color=\"#20252A\" fill=\"#20252A\" stroke=\"currentColor\" font-family=\"Times New Roman\" "
              "transform=\"translate(0.0,50.0) scale(0.1)\"><text fill=\"#353A40\" font-size=\"1px\">a</text>"
              "<path stroke=\"#747B83\" stroke-width=\"13\"/></g></svg>");
    const ViewBox expected{-18.0, 0.0, 1236.0, 400.0};
    EXPECT_EQ(service.page_view_box(1), expected);
    // A second request must give the same text, not a page rewritten or widened twice, and the
    // page for other uses must stay as the toolkit rendered it.
    EXPECT_EQ(service.render_qt_svg(1), rewritten);
    EXPECT_EQ(service.render_page(1), page);
}

// The nested viewports here have a zero width, a box of three numbers, and another class without a
// box. None yields a transform, so the nested svg is not turned into a group, but the later passes
// still run.
TEST_F(QtSvgTest, PagesWithoutTransformAreOnlyColouredTonedAndWidened) {
    for (const std::string& nested :
         {std::string("<svg class=\"definition-scale\" viewBox=\"0 0 0 3000\">"),
          std::string("<svg class=\"definition-scale\" viewBox=\"0 0 3000\">"), std::string("<svg class=\"other\">")}) {
        const std::string rewritten = rewrite(page_with("0 0 1200 400", nested,
                                                        "<g color=\"black\"><text font-size=\"0px\"/></g><g color=\"black\"/>"));
        // Only the first black colour on the page is replaced, so the second group stays black.
        // The font size stays 0px because sanitising is skipped along with the transform.
        EXPECT_NE(rewritten.find("<g color=\"#20252A\" fill=\"#20252A\"><text fill=\"#353A40\" font-size=\"0px\"/></g>"
                                 "<g color=\"black\"/>"),
                  std::string::npos)
            << rewritten;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(rewritten.rfind("<svg viewBox=\"-18 0 1236 400\"", 0), 0U) << rewritten;
    }
}

// Empty-element tags wherever the rewrite looks: each is the element it is,
// never the start of one, so the page stays well-formed.
TEST_F(QtSvgTest, EmptyElementTagsAreWholeElementsEverywhereTheRewriteLooks) {
    const std::string outer = "<svg viewBox=\"0 0 1200 400\" xmlns=\"http://www.w3.org/2000/svg\">";
    // The start tag expected in place of the nested viewport: 0.1 and 50 follow from fitting 12000
    // by 3000 into 1200 by 400. It ends in ">", which the empty-viewport check below cuts off.
    const std::string group =
        "<g class=\"definition-scale\" color=\"#20252A\" fill=\"#20252A\" stroke=\"currentColor\" "
        "font-family=\"Times New Roman\" transform=\"translate(0.0,50.0) scale(0.1)\">";
    const std::string widened = "<svg viewBox=\"-18 0 1236 400\" xmlns=\"http://www.w3.org/2000/svg\">";
    const std::string nested = "<svg class=\"definition-scale\" viewBox=\"0 0 12000 3000\">";
    // Enough of them that a sheet freed twice would upset the XML tree's memory.
    std::string nested_sheets;
    // Each round puts a sheet inside a sheet, both with a font face. Removing the outer one
    // already takes the inner one with it, so a pass that collected both beforehand would meet a
    // sheet that is gone.
    for (int sheet = 0; sheet < 100; ++sheet) {
        nested_sheets += "<style>@font-face {}<style>@font-face {}</style></style>";
    }
    struct Case {
        const char* where;
        std::string body;
        std::string expected;
    };
    // Each body is placed in the same nested viewport, and `expected` is only what remains of that
    // body. The metronome row starts with an empty text: if its tag were taken for an opening one,
    // the coordinates 5 and 6 could be used for the note, while the expected shapes are reckoned
    // from 10 and 20.
    const Case cases[] = {
        {"a line break closing a span of spans",
         "<text x=\"1\" y=\"2\">\n <tspan class=\"rend\"><tspan class=\"text\"> <tspan>Allegro</tspan>\n</tspan>"
         "<tspan class=\"lb\"/>\n </tspan><tspan class=\"text\"><tspan class=\"lb\"/></tspan></text>",
         "<text fill=\"#353A40\" x=\"1\" y=\"2\">\n <tspan>Allegro</tspan></text>"},
        {"empty text before the metronome note",
         "<text x=\"5\" y=\"6\"/><text x=\"10\" y=\"20\"><tspan font-family=\"Bravura\">" + GLYPH +
             "</tspan><tspan/><tspan> = 96</tspan></text>",
         "<text fill=\"#353A40\" x=\"5\" y=\"6\"/><ellipse cx=\"130\" cy=\"-25\" rx=\"115\" ry=\"76\" "
         "transform=\"rotate(-18 130 -25)\"/><line x1=\"228\" y1=\"-35\" x2=\"228\" y2=\"-590\" "
         "stroke=\"currentColor\" stroke-width=\"30\"/><text fill=\"#353A40\" x=\"400\" y=\"20\" font-size=\"1px\">"
         "<tspan> = 96</tspan></text>"},
        {"groups inside and as tempo marks",
         "<g id=\"t1\" class=\"tempo\"><g class=\"x\"><path d=\"M0 0\"/></g><g/><text>96</text></g>"
         "<g id=\"t2\" class=\"tempo\"/><g id=\"kept\"/>",
         "<g id=\"kept\"/>"},
        {"style sheets", "<style/><style>@font-face {src: url(a);}</style><style>g {}</style>",
         "<style/><style>g {}</style>"},
        {"sheets and tempo marks inside others of their kind",
         nested_sheets + "<g id=\"t1\" class=\"tempo\"><g id=\"t2\" class=\"tempo\"/></g><g id=\"kept\"/>",
         "<g id=\"kept\"/>"},
        {"staff lines and text", "<path stroke-width=\"13\"/><text/>",
         "<path stroke=\"#747B83\" stroke-width=\"13\"/><text fill=\"#353A40\"/>"},
    };
    for (const Case& test : cases) {
        const std::string rewritten = rewrite(outer + nested + test.body + "</svg></svg>");
        EXPECT_EQ(rewritten, widened + group + test.expected + "</g></svg>") << test.where;
        // Parsed again because an equal string proves only that the page matches the table; this
        // also catches an expected text that is itself not well-formed.
        EXPECT_NO_THROW(parse_xml(rewritten)) << test.where;
    }
    // An empty viewport must become an empty group. The page is put together by hand because
    // `page_with` would add a closing tag for the nested svg.
    EXPECT_EQ(rewrite(outer + "<svg class=\"definition-scale\" viewBox=\"0 0 12000 3000\"/></svg>"),
              widened + group.substr(0, group.size() - 1) + "/></svg>")
        << "an empty nested viewport";
}

// Pages nested as deep as the bound of every XML text are rewritten; one
// level deeper they are refused when read, before any pass works on them.
TEST_F(QtSvgTest, PagesNestedPastTheBoundAreRefusedAndUpToItRewritten) {
    const int bound = static_cast<int>(practice::musicxml::MAX_XML_NESTING_DEPTH);
    const std::string group =
        "<svg viewBox=\"-18 0 1236 300\" xmlns=\"http://www.w3.org/2000/svg\"><g class=\"definition-scale\" "
        "color=\"#20252A\" fill=\"#20252A\" stroke=\"currentColor\" font-family=\"Times New Roman\" "
        "transform=\"translate(0.0,0.0) scale(1.0)\">";
    // What each page of the table holds once rewritten.
    const std::string rewritten_bodies[] = {
        "", "", "<text fill=\"#353A40\" x=\"1\" y=\"2\"><tspan class=\"inner\">x</tspan></text>",
        testing::nested_systems(bound - testing::PAGE_LEVELS - 1)};
    const std::vector<practice::testing::NestedXml> at_the_bound = testing::deeply_nested_pages(bound);
    // The loop picks the expected body by the page's position, so a page added to the helper
    // without a row here stops the test before the table is read past its end. The order of both
    // lists must agree as well.
    ASSERT_EQ(at_the_bound.size(), std::size(rewritten_bodies));
    for (std::size_t index = 0; index < at_the_bound.size(); ++index) {
        const std::string& body = rewritten_bodies[index];
        // An empty row means that nothing inside the viewport survives the rewrite. The group is
        // then expected as one empty-element tag, not as a start tag followed by an end tag.
        const std::string expected =
            body.empty() ? group.substr(0, group.size() - 1) + "/></svg>" : group + body + "</g></svg>";
        EXPECT_EQ(rewrite(at_the_bound[index].xml), expected) << at_the_bound[index].name;
    }
    // One level more must be refused on both ways in: through the service, and when the sanitiser
    // is called directly on the text.
    for (const auto& [name, page] : testing::deeply_nested_pages(bound + 1)) {
        EXPECT_THROW(rewrite(page), XmlNestingError) << name;
        EXPECT_THROW(Service::_sanitize_qt_svg(page), XmlNestingError) << name;
    }
}

// A second class in the nested start tag stops the whole rewrite: the staff line is not toned and
// the outer box is not widened either. This differs from a page without a transform, which still
// gets both.
TEST_F(QtSvgTest, UnexpectedNestedStartTagLeavesThePageAsRendered) {
    const std::string page =
        page_with("0 0 1200 400", "<svg class=\"definition-scale extra\" viewBox=\"0 0 12000 3000\">");
    EXPECT_EQ(rewrite(page), page);
}

// The two readers of the outer box differ: the transform does not accept commas between the
// numbers, while the widening does and writes the box back with spaces.
TEST_F(QtSvgTest, CommasInTheOuterViewBoxGiveNoTransformButAreCropped) {
    const std::string rewritten =
        rewrite(page_with("0,0,1200,400", "<svg class=\"definition-scale\" viewBox=\"0 0 12000 3000\">"));
    EXPECT_EQ(rewritten.find("<g class=\"definition-scale\""), std::string::npos);
    EXPECT_EQ(rewritten.rfind("<svg viewBox=\"-18 0 1236 400\"", 0), 0U);
    const ViewBox expected{-18.0, 0.0, 1236.0, 400.0};
    EXPECT_EQ(service.page_view_box(1), expected);
}

// Without a box, the page counts as 0 0 1 1 and is widened, giving -0.015 and about 1.03, while
// the text gets no box added. With too few or too many numbers it also counts as 0 0 1 1, but is
// not widened.
TEST_F(QtSvgTest, PageViewBoxEdgeCases) {
    rewrite("<svg><g/></svg>");
    EXPECT_EQ(service.page_view_box(1), (ViewBox{-0.015, 0.0, 1.0299999999999998, 1.0}));
    EXPECT_EQ(Service::_crop_qt_view_box("<svg><g/></svg>"), "<svg><g/></svg>");
    for (const char* box : {"0 0 1", "0 0 1 1 1"}) {
        rewrite(std::string("<svg viewBox=\"") + box + "\"/>");
        EXPECT_EQ(service.page_view_box(1), (ViewBox{0.0, 0.0, 1.0, 1.0})) << box;
    }
    // 1.5% of 1234567 is 18518.505, which the service keeps in full. The text of the page carries
    // six significant digits, so -18518.505 becomes -18518.5 and 1271604.01 becomes 1.2716e+06.
    rewrite("<svg viewBox=\"0 0 1234567 400\"/>");
    EXPECT_EQ(service.page_view_box(1), (ViewBox{-18518.505, 0.0, 1271604.0099999998, 400.0}));
    EXPECT_EQ(service.render_qt_svg(1), "<svg viewBox=\"-18518.5 0 1.2716e+06 400\"/>");
}

// The width is compared as text, so 13.0 is not taken for 13. A text that already has a fill keeps
// it, and an element whose name merely begins with "text" is left alone.
TEST(QtSvgToning, OnlyExactStaffLineWidthsAndUnfilledTextAreToned) {
    EXPECT_EQ(Service::_tone_staff_lines("<a stroke-width=\"13\"/><b stroke-width=\"13.0\"/><c stroke-width=\"12\"/>"),
              "<a stroke=\"#747B83\" stroke-width=\"13\"/><b stroke-width=\"13.0\"/><c stroke-width=\"12\"/>");
    EXPECT_EQ(Service::_tone_score_text("<text x=\"1\" fill=\"red\">a</text><text>b</text><textPath/>"),
              "<text x=\"1\" fill=\"red\">a</text><text fill=\"#353A40\">b</text><textPath/>");
}

TEST(QtSvgDefinitionTransform, FitsTheNestedViewportIntoTheOuterBox) {
    const XmlDocument page = parse_xml(page_with("0 0 1200 400", "<svg class=\"definition-scale\" viewBox=\"0 0 12000 3000\">"));
    EXPECT_EQ(Service::_definition_transform(page->document_element()), (ViewportTransform{0.1, 0.0, 50.0}));
    // A case where both boxes have an origin. The scale is the smaller of 100/50 and 100/100, so
    // 1. Across, the outer origin 10 plus half the spare 50 minus the nested origin 5 gives 30;
    // down, 20 plus no spare minus 5 gives 15.
    const XmlDocument shifted = parse_xml(page_with("10 20 100 100", "<svg class=\"x definition-scale\" viewBox=\"5 5 50 100\">"));
    EXPECT_EQ(Service::_definition_transform(shifted->document_element()), (ViewportTransform{1.0, 30.0, 15.0}));
    // The nested viewport counts only as a direct child of the outer svg; inside a group it gives
    // no transform. A box with a word for a number, as below, throws instead of giving none.
    const XmlDocument deep = parse_xml("<svg viewBox=\"0 0 1 1\"><g><svg class=\"definition-scale\" viewBox=\"0 0 2 2\"/></g></svg>");
    EXPECT_FALSE(Service::_definition_transform(deep->document_element()).has_value());
    const XmlDocument bad = parse_xml(page_with("0 0 x 400", "<svg class=\"definition-scale\" viewBox=\"0 0 1 1\">"));
    EXPECT_THROW(Service::_definition_transform(bad->document_element()), std::invalid_argument);
}

// `attributes` must bring its own leading space, since it is joined straight to the tag name.
std::string text_with_glyph(const std::string& attributes, const std::string& spans) {
    return "<text" + attributes + ">" + spans + "</text>";
}

// The shapes are placed from the text's own x and y: the head at x + 120 and y - 45, the stem at x
// + 218 from y - 55 up to y - 610, and the remaining words at x + 390. So 1234.5 and 2000 give a
// head at 1354.5 and 1955 and words at 1624.5. The shapes come before the text, which keeps its y.
TEST(QtSvgSanitising, MetronomeNoteIsRedrawnAsEllipseAndStem) {
    const std::string svg = text_with_glyph(" x=\"1234.5\" y=\"2000\" font-size=\"0px\"",
                                            "<tspan font-family=\"Bravura\">" + GLYPH + "</tspan><tspan> = 96</tspan>");
    EXPECT_EQ(Service::_sanitize_qt_svg(svg),
              "<ellipse cx=\"1354.5\" cy=\"1955\" rx=\"115\" ry=\"76\" transform=\"rotate(-18 1354.5 1955)\"/>"
              "<line x1=\"1452.5\" y1=\"1945\" x2=\"1452.5\" y2=\"1390\" stroke=\"currentColor\" stroke-width=\"30\"/>"
              "<text x=\"1624.5\" y=\"2000\" font-size=\"1px\"><tspan> = 96</tspan></text>");
}

// The glyph is redrawn only when it is the whole content of a Bravura span. In the second case a
// letter shares the span, and replacing the span would lose it.
TEST(QtSvgSanitising, GlyphOutsideABravuraSpanOfItsOwnStays) {
    const std::string other_font = text_with_glyph(" x=\"0\" y=\"0\"", "<tspan font-family=\"Leipzig\">" + GLYPH + "</tspan>");
    EXPECT_NE(Service::_sanitize_qt_svg(other_font).find("<tspan font-family=\"Leipzig\">" + GLYPH + "</tspan>"),
              std::string::npos);
    const std::string beside = text_with_glyph(" x=\"0\" y=\"0\"", "<tspan font-family=\"Bravura\">" + GLYPH + "x</tspan>");
    EXPECT_NE(Service::_sanitize_qt_svg(beside).find(GLYPH + "x"), std::string::npos);
}

// Both coordinates are needed to place the shapes, and a minus sign is not accepted, so these
// texts come back unchanged with their glyph.
TEST(QtSvgSanitising, GlyphTextWithoutPlainCoordinatesIsUnchanged) {
    for (const std::string& attributes : {std::string(" x=\"10\""), std::string(" y=\"10\""),
                                          std::string(" x=\"-10\" y=\"5\"")}) {
        const std::string svg = text_with_glyph(attributes, "<tspan font-family=\"Bravura\">" + GLYPH + "</tspan>");
        EXPECT_EQ(Service::_sanitize_qt_svg(svg), svg) << attributes;
    }
    // Digits and dots pass as a coordinate before the value is converted, so 1.2.3 fails in the
    // conversion and throws. It does so although the glyph here stands in no span.
    EXPECT_THROW(Service::_sanitize_qt_svg(text_with_glyph(" x=\"1.2.3\" y=\"5\"", GLYPH)), std::invalid_argument);
}

// The group goes with all it holds, so the metronome note inside leaves no ellipse or stem behind.
// The same attributes in another order, or one more attribute, keep the group.
TEST(QtSvgSanitising, TempoGroupsAreRemovedOnlyWithTheExactStartTag) {
    const std::string note = text_with_glyph(" x=\"1\" y=\"2\"", "<tspan font-family=\"Bravura\">" + GLYPH + "</tspan>");
    EXPECT_EQ(Service::_sanitize_qt_svg("<g id=\"t1\" class=\"tempo\">" + note + "</g><g/>"), "<g/>");
    const std::string reordered = "<g class=\"tempo\" id=\"t1\"><text>96</text></g>";
    EXPECT_EQ(Service::_sanitize_qt_svg(reordered), reordered);
    const std::string extra = "<g id=\"t1\" class=\"tempo\" data-x=\"1\"><text>96</text></g>";
    EXPECT_EQ(Service::_sanitize_qt_svg(extra), extra);
}

// The renderer draws no span inside a span and places no span: every span
// ends directly in a text element, with the styles of the spans it was in,
// and a span placed of its own begins a text element there.
TEST(QtSvgSanitising, SpansAreFlattenedAndEmptyOnesDropped) {
    // Only styles and positions travel: `font-style` and `font-size` pass to the inner spans,
    // while `class` and attributes such as `a` and `b` on an outer span vanish with it. Inherited
    // styles are added after a span's own, and a span's own value wins, as `normal` does over
    // `italic`. A text begun by a placed span takes over the other attributes of the text it came
    // from, such as `text-anchor`.
    const std::pair<std::string, std::string> cases[] = {
        {"<text><tspan a=\"1\"><tspan b=\"2\"><tspan c=\"3\">x</tspan></tspan></tspan></text>",
         "<text><tspan c=\"3\">x</tspan></text>"},
        {"<text><tspan>  \n </tspan><tspan>y</tspan><tspan></tspan></text>", "<text><tspan>y</tspan></text>"},
        // Text of a span's own beside its spans.
        {"<text><tspan a=\"1\"><tspan>x</tspan>more</tspan></text><text><tspan>z</tspan></text>",
         "<text><tspan>x</tspan><tspan>more</tspan></text><text><tspan>z</tspan></text>"},
        // Words and a dynamic's sign, or a chord symbol's accidental, in one span.
        {"<text x=\"1\" y=\"2\"><tspan class=\"text\">\n <tspan font-size=\"405px\">più </tspan>\n "
         "<tspan font-family=\"Leipzig\" font-size=\"720px\">f</tspan>\n</tspan></text>",
         "<text x=\"1\" y=\"2\"><tspan font-size=\"405px\" xml:space=\"preserve\">più </tspan>"
         "<tspan font-family=\"Leipzig\" font-size=\"720px\">f</tspan></text>"},
        // Styles pass on to every span inside, where it sets none of its own.
        {"<text><tspan font-style=\"italic\" font-size=\"9px\"><tspan>a</tspan><tspan font-style=\"normal\">b"
         "</tspan></tspan></text>",
         "<text><tspan font-style=\"italic\" font-size=\"9px\">a</tspan><tspan font-style=\"normal\" "
         "font-size=\"9px\">b</tspan></text>"},
        // The lines of a name, and a sign set apart from its words.
        {"<text x=\"9\" y=\"6\" text-anchor=\"end\"><tspan class=\"text\"><tspan>Long</tspan></tspan>"
         "<tspan class=\"lb\"/><tspan class=\"text\" x=\"9\" y=\"10\"><tspan>Staff</tspan><tspan>Name</tspan>"
         "</tspan></text>",
         "<text x=\"9\" y=\"6\" text-anchor=\"end\"><tspan>Long</tspan></text><text x=\"9\" y=\"10\" "
         "text-anchor=\"end\"><tspan>Staff</tspan><tspan>Name</tspan></text>"},
        {"<text x=\"1\" y=\"2\"><tspan font-style=\"italic\"><tspan>molto </tspan></tspan>"
         "<tspan x=\"8\" y=\"2\"><tspan font-family=\"Leipzig\">f</tspan></tspan></text>",
         "<text x=\"1\" y=\"2\"><tspan font-style=\"italic\">molto </tspan></text><text x=\"8\" y=\"2\">"
         "<tspan font-family=\"Leipzig\">f</tspan></text>"},
        {"<text><tspan x=\"3\" y=\"4\">a</tspan></text>", "<text x=\"3\" y=\"4\"><tspan>a</tspan></text>"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(Service::_sanitize_qt_svg(input), expected) << input;
    }
}

// The renderer draws a text's spans one after the other on one line and
// drops the blanks at their ends: a later line of words becomes a text of
// its own where the library starts it, and spans that hold a blank at an
// end beside other spans keep it (a plain or a no-break space).
TEST(QtSvgSanitising, LinesOfATextAreTextsOfTheirOwnAndBlanksBetweenSpansStay) {
    // In the first row each line break ends a text, and the next starts at the x and y of the span
    // that follows, with the font size of the original text already raised from 0px to 1px. A span
    // that is alone in its text gets no `xml:space` even with blanks at its ends, and neither do
    // neighbouring spans without blanks.
    const std::pair<std::string, std::string> cases[] = {
        {"<text x=\"10\" y=\"20\" font-size=\"0px\"><tspan class=\"text\"><tspan font-size=\"405px\">one</tspan></tspan>"
         "<tspan class=\"lb\"/><tspan class=\"text\" x=\"10\" y=\"60\"><tspan font-size=\"405px\">two</tspan></tspan>"
         "<tspan class=\"lb\"/><tspan class=\"text\" x=\"10\" y=\"100\"><tspan font-size=\"405px\">three</tspan>"
         "</tspan></text>",
         "<text x=\"10\" y=\"20\" font-size=\"1px\"><tspan font-size=\"405px\">one</tspan></text>"
         "<text x=\"10\" y=\"60\" font-size=\"1px\"><tspan font-size=\"405px\">two</tspan></text>"
         "<text x=\"10\" y=\"100\" font-size=\"1px\"><tspan font-size=\"405px\">three</tspan></text>"},
        {"<text><tspan>poco </tspan><tspan font-weight=\"bold\">rit.</tspan><tspan> a tempo</tspan></text>",
         "<text><tspan xml:space=\"preserve\">poco </tspan><tspan font-weight=\"bold\">rit.</tspan>"
         "<tspan xml:space=\"preserve\"> a tempo</tspan></text>"},
        {"<text><tspan>D.S. segno\xC2\xA0</tspan><tspan font-style=\"italic\">al Fine</tspan></text>",
         "<text><tspan xml:space=\"preserve\">D.S. segno\xC2\xA0</tspan><tspan font-style=\"italic\">al Fine</tspan>"
         "</text>"},
        {"<text><tspan> alone </tspan></text>", "<text><tspan> alone </tspan></text>"},
        {"<text><tspan>do</tspan><tspan>lce</tspan></text>", "<text><tspan>do</tspan><tspan>lce</tspan></text>"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(Service::_sanitize_qt_svg(input), expected) << input;
    }
}

// A style sheet is dropped whole, other rules included, when a font face is the first thing in it
// after any blanks. The second sheet has its font face after another rule and stays untouched.
// Zero font sizes are raised on groups as well as on texts, and the family list on the group is
// replaced by a single name.
TEST(QtSvgSanitising, FontFacesSizesAndFamilies) {
    const std::string svg =
        "<style type=\"text/css\">\n @font-face { src: url(a); }\n g { }</style>"
        "<style>g.tempo {font-weight:bold;} @font-face {}</style>"
        "<g font-size=\"0px\" font-family=\"Times, serif\"/><text font-size=\"0px\"/>";
    EXPECT_EQ(Service::_sanitize_qt_svg(svg),
              "<style>g.tempo {font-weight:bold;} @font-face {}</style>"
              "<g font-size=\"1px\" font-family=\"Times New Roman\"/><text font-size=\"1px\"/>");
}

}  // namespace
}  // namespace cantaro::score
