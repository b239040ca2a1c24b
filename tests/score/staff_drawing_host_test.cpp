// The staves the real engraving host draws: a staff with nothing in a
// system is left out of it (the first system keeps them all), the staff the
// lesson does not play is drawn grey as a whole, and an excerpt is drawn on
// every staff of its score with the clefs in force.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "score/host/verovio_host.hpp"
#include "score/input/played_staves.hpp"
#include "score/verovio_service.hpp"
#include "score/xml/xml_tree.hpp"
#include "score_test_support.hpp"
#include "support/scripted_host.hpp"

namespace cantaro::score {
namespace {

// Narrow enough for the score below to take several systems.
constexpr int NARROW_LAYOUT = 900;
constexpr int MEASURES = 24;
// Where staff 3 of the three-staff score changes to the treble clef.
constexpr int CLEF_CHANGE = 5;
constexpr const char* TREBLE_CLEF_GLYPH = "#E050";
constexpr const char* BASS_CLEF_GLYPH = "#E062";

std::string pitch(const char* step, int octave) {
    return std::string("<pitch><step>") + step + "</step><octave>" + std::to_string(octave) + "</octave></pitch>";
}

std::string whole(const char* step, int octave, int staff) {
    return "<note>" + pitch(step, octave) + "<duration>8</duration><voice>" + std::to_string(staff) +
           "</voice><type>whole</type><staff>" + std::to_string(staff) + "</staff></note>";
}

std::string measure_rest(int staff) {
    return "<note><rest/><duration>8</duration><voice>" + std::to_string(staff) + "</voice><staff>" +
           std::to_string(staff) + "</staff></note>";
}

std::string backup() { return "<backup><duration>8</duration></backup>"; }

// Staff 1's first measure: a chord with an accent and a slur to a beamed
// pair high above the staff (ledger lines), then a rest.
std::string top_staff_music() {
    const std::string staff = "<voice>1</voice>";
    return "<note>" + pitch("C", 6) + "<duration>2</duration>" + staff +
           "<type>quarter</type><stem>up</stem><staff>1</staff><notations><slur type=\"start\"/><articulations>"
           "<accent/></articulations></notations></note>"
           "<note><chord/>" + pitch("E", 6) + "<duration>2</duration>" + staff +
           "<type>quarter</type><stem>up</stem><staff>1</staff></note>"
           "<note>" + pitch("A", 6) + "<duration>1</duration>" + staff +
           "<type>eighth</type><stem>down</stem><staff>1</staff><beam number=\"1\">begin</beam></note>"
           "<note>" + pitch("C", 7) + "<duration>1</duration>" + staff +
           "<type>eighth</type><stem>down</stem><staff>1</staff><beam number=\"1\">end</beam><notations>"
           "<slur type=\"stop\"/></notations></note>"
           "<note><rest/><duration>4</duration>" + staff + "<type>half</type><staff>1</staff></note>";
}

// One part on three staves, as a learner's score has it: the two lower
// staves hold a note in every measure, the top one, an ossia the lesson does
// not play, only in measure 1.
std::string three_staff_score() {
    std::string measures;
    for (int number = 1; number <= MEASURES; ++number) {
        std::string attributes;
        if (number == 1) {
            attributes = "<attributes><divisions>2</divisions><key><fifths>0</fifths></key><time><beats>4</beats>"
                         "<beat-type>4</beat-type></time><staves>3</staves><clef number=\"1\"><sign>G</sign>"
                         "<line>2</line></clef><clef number=\"2\"><sign>G</sign><line>2</line></clef>"
                         "<clef number=\"3\"><sign>F</sign><line>4</line></clef><staff-details number=\"1\">"
                         "<staff-type>ossia</staff-type></staff-details></attributes>";
        } else if (number == CLEF_CHANGE) {
            attributes = "<attributes><clef number=\"3\"><sign>G</sign><line>2</line></clef></attributes>";
        }
        const std::string top = number == 1 ? top_staff_music() : measure_rest(1);
        measures += "<measure number=\"" + std::to_string(number) + "\">" + attributes + top + backup() +
                    whole("E", 5, 2) + backup() + whole(number < CLEF_CHANGE ? "C" : "G", number < CLEF_CHANGE ? 3 : 4, 3) +
                    "</measure>";
    }
    return "<score-partwise version=\"3.1\"><part-list><score-part id=\"P1\"><part-name>Piano</part-name>"
           "<score-instrument id=\"P1-I1\"><instrument-name>Piano</instrument-name></score-instrument>"
           "<midi-instrument id=\"P1-I1\"><midi-channel>1</midi-channel><midi-program>1</midi-program>"
           "</midi-instrument></score-part></part-list><part id=\"P1\">" +
           measures + "</part></score-partwise>";
}

// A piano score whose left hand rests after its first measure.
std::string resting_left_hand_score() {
    std::string measures;
    for (int number = 1; number <= MEASURES; ++number) {
        const std::string attributes =
            number == 1 ? "<attributes><divisions>2</divisions><time><beats>4</beats><beat-type>4</beat-type></time>"
                          "<staves>2</staves><clef number=\"1\"><sign>G</sign><line>2</line></clef><clef number=\"2\">"
                          "<sign>F</sign><line>4</line></clef></attributes>"
                        : "";
        measures += "<measure number=\"" + std::to_string(number) + "\">" + attributes + whole("E", 5, 1) + backup() +
                    (number == 1 ? whole("C", 3, 2) : measure_rest(2)) + "</measure>";
    }
    return "<score-partwise version=\"3.1\"><part-list><score-part id=\"P1\"><part-name>Piano</part-name>"
           "<midi-instrument id=\"P1-I1\"><midi-program>1</midi-program></midi-instrument></score-part></part-list>"
           "<part id=\"P1\">" + measures + "</part></score-partwise>";
}

std::vector<pugi::xml_node> with_class(const pugi::xml_node& top, std::string_view name) {
    std::vector<pugi::xml_node> found;
    for (const pugi::xml_node& element : elements_in_order(top)) {
        if (has_class_token(element, name)) {
            found.push_back(element);
        }
    }
    return found;
}

// The staves each system draws, as the staff groups of its first measure.
std::vector<std::size_t> staves_by_system(const pugi::xml_node& page) {
    std::vector<std::size_t> staves;
    for (const pugi::xml_node& system : with_class(page, "system")) {
        const std::vector<pugi::xml_node> measures = with_class(system, "measure");
        staves.push_back(measures.empty() ? 0 : with_class(measures.front(), "staff").size());
    }
    return staves;
}

std::optional<std::string> drawn(pugi::xml_node element, const char* property) {
    for (; element && element.type() == pugi::node_element; element = element.parent()) {
        if (const pugi::xml_attribute value = element.attribute(property)) {
            return value.value();
        }
    }
    return std::nullopt;
}

// What the engraving draws of a staff's music: its notes, rests, stems,
// beams, flags, accents and ledger lines.
std::vector<pugi::xml_node> shapes_of_staff(const pugi::xml_node& page, int staff) {
    std::vector<pugi::xml_node> shapes;
    for (const pugi::xml_node& group : with_class(page, "staff")) {
        if (group.attribute("data-n").as_int() != staff) {
            continue;
        }
        for (const pugi::xml_node& music : group.children()) {
            if (!has_class_token(music, "layer") && !has_class_token(music, "ledgerLines")) {
                continue;
            }
            for (const pugi::xml_node& element : elements_in_order(music)) {
                const std::string_view name = element.name();
                if (name == "path" || name == "polygon" || name == "use" || name == "rect") {
                    shapes.push_back(element);
                }
            }
        }
    }
    return shapes;
}

class RealHostStaves : public ::testing::Test {
protected:
    void SetUp() override {
        testing::ensure_gui_application();
        service.set_continuous_layout(NARROW_LAYOUT);
    }

    XmlDocument qt_page() { return parse_xml(service.render_qt_svg(1)); }

    testing::TempDir dir;
    VerovioScoreService service{std::make_shared<VerovioHostToolkit>(test_support::engraving_host_launch())};
};

TEST_F(RealHostStaves, AStaffWithNothingInASystemIsLeftOutOfItButTheFirst) {
    service.load(dir.write("three.musicxml", three_staff_score()));
    const std::vector<std::size_t> three = staves_by_system(qt_page()->document_element());
    ASSERT_GE(three.size(), 2U);
    EXPECT_EQ(three.front(), 3U);
    EXPECT_EQ(std::vector<std::size_t>(three.begin() + 1, three.end()), std::vector<std::size_t>(three.size() - 1, 2U));
    // A pianist's grand staff keeps both staves in every system.
    service.load(dir.write("piano.musicxml", resting_left_hand_score()));
    const std::vector<std::size_t> piano = staves_by_system(qt_page()->document_element());
    ASSERT_GE(piano.size(), 2U);
    EXPECT_EQ(piano, std::vector<std::size_t>(piano.size(), 2U));
}

TEST_F(RealHostStaves, TheStaffTheLessonDoesNotPlayIsGreyAsAWhole) {
    service.load(dir.write("three.musicxml", three_staff_score()));
    ASSERT_EQ(service.unplayed_staves(), std::set<int>{1});
    const XmlDocument page = qt_page();
    const std::vector<pugi::xml_node> unplayed = shapes_of_staff(page->document_element(), 1);
    // Note heads, accent, stems, flags, the beam, ledger lines, rests.
    ASSERT_GE(unplayed.size(), 10U);
    for (const pugi::xml_node& shape : unplayed) {
        EXPECT_EQ(drawn(shape, "fill"), UNPLAYED_NOTE_COLOR) << serialize_xml(shape);
        EXPECT_EQ(drawn(shape, "stroke"), UNPLAYED_NOTE_COLOR) << serialize_xml(shape);
    }
    for (const pugi::xml_node& slur : with_class(page->document_element(), "slur")) {
        EXPECT_EQ(drawn(slur, "fill"), UNPLAYED_NOTE_COLOR);
    }
    for (const int played : {2, 3}) {
        for (const pugi::xml_node& shape : shapes_of_staff(page->document_element(), played)) {
            EXPECT_NE(drawn(shape, "fill"), UNPLAYED_NOTE_COLOR) << serialize_xml(shape);
        }
    }
}

// An excerpt after the clef change stands on the three staves with their
// clefs, the lower one the clef in force, and its unplayed staff (measure
// rests only there) is grey as in the whole score.
TEST_F(RealHostStaves, AnExcerptIsDrawnOnEveryStaffWithTheClefsInForce) {
    const auto path = dir.write("three.musicxml", three_staff_score());
    service.load_section(path, 10, 12);
    const XmlDocument page = qt_page();
    const std::vector<pugi::xml_node> measures = with_class(page->document_element(), "measure");
    ASSERT_EQ(measures.size(), 3U);
    const std::vector<pugi::xml_node> staves = with_class(measures.front(), "staff");
    ASSERT_EQ(staves.size(), 3U);
    std::vector<std::string> clefs;
    for (const pugi::xml_node& staff : staves) {
        const std::vector<pugi::xml_node> clef = with_class(staff, "clef");
        ASSERT_EQ(clef.size(), 1U);
        clefs.emplace_back(clef.front().child("use").attribute("xlink:href").value());
    }
    for (const std::string& clef : clefs) {
        EXPECT_EQ(clef.substr(0, std::string(TREBLE_CLEF_GLYPH).size()), TREBLE_CLEF_GLYPH);
        EXPECT_EQ(clef.find(BASS_CLEF_GLYPH), std::string::npos);
    }
    EXPECT_EQ(service.unplayed_staves(), std::set<int>{1});
    for (const pugi::xml_node& shape : shapes_of_staff(page->document_element(), 1)) {
        EXPECT_EQ(drawn(shape, "fill"), UNPLAYED_NOTE_COLOR) << serialize_xml(shape);
    }
}

}  // namespace
}  // namespace cantaro::score
