// Which staves the engraving leaves out of a system, and how it draws the
// staves the lesson does not play: on the text the library is given and on
// pages in the library's form.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "score/input/empty_staves.hpp"
#include "score/input/library_staves.hpp"
#include "score/input/played_staves.hpp"
#include "score/svg/staff_colours.hpp"
#include "score/xml/xml_tree.hpp"

namespace cantaro::score {
namespace {

// Differs from UNPLAYED_NOTE_COLOR only by its role: the colouring tests pass it to colour_staves
// as an argument, while note_on marks notes in score text with the library's own constant.
constexpr const char* GREY = "#9A9A9A";

// The id serves as the part's name too, and as the stem of the instrument id. The midi-instrument
// element at the end is the one piece that score_part_as_readied lacks, so comparing the two shows
// whether the sound settings were dropped.
std::string score_part(const std::string& id) {
    return "<score-part id=\"" + id + "\"><part-name>" + id + "</part-name><score-instrument id=\"" + id +
           "-I1\"><instrument-name>Piano</instrument-name></score-instrument><midi-instrument id=\"" + id +
           "-I1\"><midi-program>1</midi-program></midi-instrument></score-part>";
}

// A part of one measure on `staves` staves; `music` is the measure's notes.
std::string part(const std::string& id, int staves, const std::string& music = "") {
    // The id must equal the one given to score_part, as that is what ties the music to its entry
    // in the part list. The staff count is written as given and not checked against the notes in
    // `music`, which lets a case put a note on a staff the part does not declare.
    return "<part id=\"" + id + "\"><measure number=\"1\"><attributes><divisions>1</divisions><staves>" +
           std::to_string(staves) + "</staves></attributes>" + music + "</measure></part>";
}

// `staff` counts within the note's own part, so the second staff of a part is 2 here even when the
// parts listed before it shift its number in the whole score.
std::string note_on(int staff, bool grey) {
    return std::string("<note") + (grey ? std::string(" color=\"") + UNPLAYED_NOTE_COLOR + "\"" : "") +
           "><pitch><step>C</step><octave>4</octave></pitch><duration>4</duration><staff>" +
           std::to_string(staff) + "</staff></note>";
}

// let_empty_staves_go edits the tree in place, so the document returned is the one parsed here
// with its part list already changed.
XmlDocument readied(const std::string& text) {
    XmlDocument document = parse_xml(text);
    let_empty_staves_go(document->document_element());
    return document;
}

std::string score_part_as_readied(const std::string& id) {
    return "<score-part id=\"" + id + "\"><part-name>" + id + "</part-name><score-instrument id=\"" + id +
           "-I1\"><instrument-name>Piano</instrument-name></score-instrument></score-part>";
}

// Expected part lists are compared as serialized text, so the order of the attributes and the
// absence of white space here are part of what the tests check.
std::string group_start(const std::string& number, const std::string& symbol) {
    return "<part-group type=\"start\" number=\"" + number + "\"><group-symbol>" + symbol +
           "</group-symbol></part-group>";
}

std::string group_stop(const std::string& number) { return "<part-group type=\"stop\" number=\"" + number + "\"/>"; }

// A score of more than two staves goes whole in a group without a symbol,
// numbered apart from its own groups, a part of several staves outside any
// group gets the brace it has anyway as a group, and the parts lose their
// instruments' sound settings (their names stay). A pianist's two staves,
// however written, stay as they are.
TEST(EmptyStaves, OnlyScoresOfMoreThanTwoStavesAreReadiedToLeaveThemOut) {
    struct Case {
        const char* name;
        std::string part_list;
        std::string parts;
        std::string readied;  // empty: unchanged
    };
    // The groups already here are numbered 3 and x. The new outer group is expected as 4, one
    // above the highest number, and a group number that is not numeric must not upset that. P2 has
    // two staves but gets no brace, since it already stands in a group.
    const std::string grouped = "<part-group type=\"start\" number=\"3\"/>%P1<part-group type=\"stop\" number=\"3\"/>"
                                "<part-group type=\"start\" number=\"x\"/>%P2<part-group type=\"stop\" number=\"x\"/>";
    // Takes the text by value, so `grouped` stays intact for building both the input and the
    // expected list. Each marker must occur in the text: find would otherwise give npos and
    // replace would throw.
    const auto with_parts = [&](std::string text, const std::string& first, const std::string& second) {
        text.replace(text.find("%P1"), 3, first);
        text.replace(text.find("%P2"), 3, second);
        return text;
    };
    // The staff count is summed over the parts: two parts of one staff make 2 and stay unchanged,
    // while an ossia of one staff beside a part of two makes 3 and is readied. There only P gets a
    // brace, as O has a single staff. The brace takes number 1 and the group round the whole score
    // 2, opened first and closed last so that the two nest.
    const Case cases[] = {
        {"one part on two staves", score_part("P1"), part("P1", 2), ""},
        {"two parts of one staff", score_part("P1") + score_part("P2"), part("P1", 1) + part("P2", 1), ""},
        {"one part on three staves", score_part("P1"), part("P1", 3),
         group_start("2", "none") + group_start("1", "brace") + score_part_as_readied("P1") + group_stop("1") +
             group_stop("2")},
        {"grouped parts", with_parts(grouped, score_part("P1"), score_part("P2")), part("P1", 1) + part("P2", 2),
         group_start("4", "none") + with_parts(grouped, score_part_as_readied("P1"), score_part_as_readied("P2")) +
             group_stop("4")},
        {"an ossia beside two staves", score_part("O") + score_part("P"), part("O", 1) + part("P", 2),
         group_start("2", "none") + score_part_as_readied("O") + group_start("1", "brace") +
             score_part_as_readied("P") + group_stop("1") + group_stop("2")},
    };
    for (const Case& test : cases) {
        const std::string text =
            "<score-partwise><part-list>" + test.part_list + "</part-list>" + test.parts + "</score-partwise>";
        const XmlDocument document = readied(text);
        const std::string part_list = serialize_xml(document->document_element().child("part-list"));
        // An empty `readied` compares against the input list itself, so an unchanged score must
        // also keep its midi-instrument elements.
        EXPECT_EQ(part_list, test.readied.empty() ? "<part-list>" + test.part_list + "</part-list>"
                                                  : "<part-list>" + test.readied + "</part-list>")
            << test.name;
    }
}

TEST(EmptyStaves, ANamespacedPartListGetsItsGroupsInItsNamespace) {
    // One part on three staves, so both groups are due. The elements added must carry the mx
    // prefix, and the prefixed midi-instrument must be recognised and removed, which leaves the
    // score-part as an empty element.
    const XmlDocument document = readied(
        "<mx:score-partwise xmlns:mx=\"urn:x\"><mx:part-list><mx:score-part id=\"P1\"><mx:midi-instrument/>"
        "</mx:score-part></mx:part-list><mx:part id=\"P1\"><mx:measure number=\"1\"><mx:attributes>"
        "<mx:staves>3</mx:staves></mx:attributes></mx:measure></mx:part></mx:score-partwise>");
    const std::string part_list = serialize_xml(document->document_element().first_child());
    EXPECT_EQ(part_list,
              "<mx:part-list><mx:part-group type=\"start\" number=\"2\"><mx:group-symbol>none</mx:group-symbol>"
              "</mx:part-group><mx:part-group type=\"start\" number=\"1\"><mx:group-symbol>brace</mx:group-symbol>"
              "</mx:part-group><mx:score-part id=\"P1\"/><mx:part-group type=\"stop\" number=\"1\"/>"
              "<mx:part-group type=\"stop\" number=\"2\"/></mx:part-list>");
}

// The library numbers staves through the parts in the part list's order;
// a staff is unplayed when every note and rest on it is drawn so.
TEST(LibraryStaves, UnplayedStavesAreNumberedAsTheLibraryNumbersThem) {
    struct Case {
        const char* name;
        std::string part_list;
        std::string parts;
        std::set<int> expected;
    };
    const std::string ossia = note_on(1, true) + note_on(1, true);
    const std::string piano = note_on(1, false) + note_on(2, false);
    // In the first two cases the parts stand in the opposite order to the part list, so numbering
    // by their place in the file would fail. With P listed first its staves are 1 and 2 and the
    // ossia is 3. A listed part with no music, such as X, takes up no number, so O after it is
    // still 1.
    const Case cases[] = {
        {"ossia first", score_part("O") + score_part("P"), part("P", 2, piano) + part("O", 1, ossia), {1}},
        {"ossia listed last", score_part("P") + score_part("O"), part("O", 1, ossia) + part("P", 2, piano), {3}},
        {"top staff of three", score_part("P"), part("P", 3, note_on(1, true) + note_on(2, false) + note_on(3, false)),
         {1}},
        {"a staff partly grey", score_part("P"),
         part("P", 3, note_on(1, true) + note_on(1, false) + note_on(2, false) + note_on(3, false)), {}},
        {"no notes is not unplayed", score_part("P"), part("P", 3, note_on(2, false)), {}},
        {"a staff the part does not have", score_part("P"), part("P", 2, piano + note_on(3, true)), {}},
        {"a part without music", score_part("X") + score_part("O"), part("O", 1, ossia), {1}},
    };
    for (const Case& test : cases) {
        const std::string text =
            "<score-partwise><part-list>" + test.part_list + "</part-list>" + test.parts + "</score-partwise>";
        EXPECT_EQ(unplayed_library_staves(std::string_view(text)), test.expected) << test.name;
    }
    // The text holds the unplayed colour but its element is never closed. Text that does not parse
    // must give an empty set, not an exception.
    EXPECT_EQ(unplayed_library_staves(std::string_view(std::string("<a color=\"") + UNPLAYED_NOTE_COLOR + "\">")),
              std::set<int>{});
}

// The colour an element is drawn with: its own, else its nearest group's.
std::optional<std::string> drawn(pugi::xml_node element, const char* property) {
    // The climb ends at the document node, which is not an element. A null node gives nullopt at
    // once, so an id that by_id does not find fails the colour checks instead of passing them.
    for (; element && element.type() == pugi::node_element; element = element.parent()) {
        if (const pugi::xml_attribute value = element.attribute(property)) {
            return value.value();
        }
    }
    return std::nullopt;
}

pugi::xml_node by_id(const XmlDocument& page, const char* id) {
    // The node returned is only a handle into the page's tree, so the page must outlive it.
    for (const pugi::xml_node& element : elements_in_order(page->document_element())) {
        if (std::string_view(element.attribute("id").value()) == id) {
            return element;
        }
    }
    return {};
}

// A measure as the library draws it: staff 1 with a beamed chord and a
// ledger line, staff 2 with a note, and the marks beside them.
const char* const LIBRARY_MEASURE =
    "<svg><g class=\"measure\" stroke=\"currentColor\" fill=\"black\">"
    "<g class=\"staff\" data-n=\"1\"><path id=\"line1\" d=\"M0 0 L9 0\"/><g id=\"clef1\" class=\"clef\"/>"
    "<g class=\"ledgerLines above\"><path id=\"ledger\" d=\"M0 0 L1 0\"/></g>"
    "<g id=\"layer1\" class=\"layer\"><g id=\"beam\" class=\"beam\"><polygon id=\"beamline\"/>"
    "<g id=\"chord\" class=\"chord\"><g id=\"stem\" class=\"stem\"><path id=\"stemline\"/></g>"
    "<g id=\"n1\" class=\"note\"/></g></g><g id=\"rest\" class=\"mRest\"><use id=\"restglyph\"/></g></g></g>"
    "<g class=\"staff\" data-n=\"2\"><path id=\"line2\"/><g id=\"layer2\" class=\"layer\">"
    "<g id=\"n2\" class=\"note\"><g class=\"stem\"><path id=\"stem2\"/></g></g></g></g>"
    "<g id=\"slur1\" class=\"slur\" data-startid=\"#n1\"><path/></g>"
    "<g id=\"slur2\" class=\"slur\" data-startid=\"#n2\"><path/></g>"
    "<g id=\"fermata1\" class=\"fermata\" data-staff=\"1\"/>"
    "<g id=\"between\" class=\"dynam\" data-staff=\"1 2\"/>"
    "<g id=\"words\" class=\"dir\" data-staff=\"1\"/>"
    "</g></svg>";

TEST(StaffColours, AnUnplayedStaffsMusicIsColouredAsAWhole) {
    const XmlDocument page = parse_xml(LIBRARY_MEASURE);
    qt_svg::colour_staves(page->document_element(), {1}, GREY);
    // The slur stands outside the staff's group and is tied to it by its start: data-startid #n1
    // names a note on staff 1. The fermata is tied by its data-staff of 1. Both fill and stroke
    // must change, since the measure sets both.
    for (const char* id : {"ledger", "beamline", "stemline", "n1", "restglyph", "slur1", "fermata1"}) {
        EXPECT_EQ(drawn(by_id(page, id), "fill"), GREY) << id;
        EXPECT_EQ(drawn(by_id(page, id), "stroke"), GREY) << id;
    }
    // The staff itself, the other staff and what speaks for both stay.
    for (const char* id : {"line1", "clef1", "line2", "stem2", "n2", "slur2", "between", "words"}) {
        // These still take the measure's own values, found by climbing. The slur from n2 belongs
        // to staff 2, the dynamic names staves 1 and 2 of which only 1 is unplayed, and the words
        // stay although their data-staff is 1 alone.
        EXPECT_EQ(drawn(by_id(page, id), "stroke"), "currentColor") << id;
        EXPECT_EQ(drawn(by_id(page, id), "fill"), "black") << id;
    }
}

TEST(StaffColours, NoStavesOrAPageWithoutStaffNumbersChangeNothing) {
    // The page has staves 1 and 2, so asking for staff 3 matches nothing and must leave it as
    // untouched as asking for none.
    for (const std::set<int>& staves : {std::set<int>{}, std::set<int>{3}}) {
        const XmlDocument page = parse_xml(LIBRARY_MEASURE);
        qt_svg::colour_staves(page->document_element(), staves, GREY);
        // The constant goes through the same parser and serializer, so the formatting cancels out
        // and a single added attribute would show.
        EXPECT_EQ(serialize_xml(page->document_element()), serialize_xml(parse_xml(LIBRARY_MEASURE)->document_element()));
    }
    const std::vector<std::string> requests = qt_svg::staff_attribute_requests();
    EXPECT_EQ(requests.front(), "staff@n");
    // Each request names an element and an attribute. The page above carries such attributes as
    // data-n, data-startid and data-staff, which are what tie a mark to its staff. Only the first
    // request has a fixed place; these may stand anywhere in the list.
    for (const char* request : {"slur@startid", "tie@startid", "fermata@staff", "dynam@staff"}) {
        EXPECT_NE(std::find(requests.begin(), requests.end(), request), requests.end()) << request;
    }
}

}  // namespace
}  // namespace cantaro::score
