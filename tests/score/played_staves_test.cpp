#include "score/input/played_staves.hpp"

#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <string>

#include "score/xml/xml_tree.hpp"

namespace cantaro::score {
namespace {

// A whole note of a voice of its staff's number, shown on `shown` (its own staff unless given).
std::string note(const char* step, int octave, int staff, const char* lead = "", int shown = 0) {
    return std::string("<note>") + lead + "<pitch><step>" + step + "</step><octave>" +
           std::to_string(octave) + "</octave></pitch><duration>4</duration><voice>" + std::to_string(staff) +
           "</voice><type>whole</type><staff>" + std::to_string(shown > 0 ? shown : staff) +
           "</staff></note>";
}

// A grace eighth of voice 1 on `staff`.
std::string grace(const char* step, int octave, int staff, const char* lead = "") {
    return std::string("<note><grace/>") + lead + "<pitch><step>" + step + "</step><octave>" +
           std::to_string(octave) + "</octave></pitch><voice>1</voice><type>eighth</type><staff>" +
           std::to_string(staff) + "</staff></note>";
}

std::string rest(int staff) {
    return "<note><rest/><duration>4</duration><voice>" + std::to_string(staff) +
           "</voice><type>whole</type><staff>" + std::to_string(staff) + "</staff></note>";
}

std::string direction(int staff) {
    return "<direction><direction-type><words>dolce</words></direction-type><staff>" + std::to_string(staff) +
           "</staff></direction>";
}

// One measure of a piano part on `staves` staves: a whole note or rest on each.
std::string piano(int staves, const std::string& music) {
    std::string clefs;
    for (int staff = 1; staff <= staves; ++staff) {
        clefs += "<clef number=\"" + std::to_string(staff) + "\"><sign>" + (staff % 2 == 1 ? "G" : "F") +
                 "</sign></clef>";
    }
    return "<score-partwise><part-list><score-part "
           "id=\"P1\"><part-name>Piano</part-name></score-part></part-list>"
           "<part id=\"P1\"><measure number=\"1\"><attributes><divisions>1</divisions><staves>" +
           std::to_string(staves) + "</staves>" + clefs + "</attributes>" + music +
           "</measure></part></score-partwise>";
}

std::string kept(const std::string& score) {
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(score.c_str()));
    keep_played_staves(document.document_element());
    return serialize_xml(document.document_element());
}

std::string written(const std::string& score) {
    pugi::xml_document document;
    document.load_string(score.c_str());
    return serialize_xml(document.document_element());
}

std::string backup() {
    return "<backup><duration>4</duration></backup>";
}

// A part the lesson plays whole (two staves, or one) is engraved as written;
// of a part on four staves whose first two carry a short ossia, the two the
// lesson plays are engraved, numbered anew from the top (their clefs too):
// the ossia's notes keep their time as forwards, its chord notes,
// directions and clefs go.
TEST(PlayedStaves, TheEngravingShowsTheStavesTheLessonPlays) {
    const std::string two_staves = piano(2, note("C", 5, 1) + backup() + note("C", 3, 2));
    EXPECT_EQ(kept(two_staves), written(two_staves));
    const std::string forward = "<forward><duration>4</duration></forward>";
    const std::string ossia =
        piano(4, direction(1) + note("E", 5, 1) + backup() + rest(2) + backup() + note("C", 4, 3) +
                     note("E", 4, 3, "<chord/>") + note("G", 4, 3, "<chord/>") + backup() + direction(4) +
                     note("C", 3, 4) + note("G", 3, 4, "<chord/>"));
    const std::string shown =
        piano(2, forward + backup() + forward + backup() + note("C", 4, 3, "", 1) +
                     note("E", 4, 3, "<chord/>", 1) + note("G", 4, 3, "<chord/>", 1) + backup() +
                     direction(2) + note("C", 3, 4, "", 2) + note("G", 3, 4, "<chord/>", 2));
    EXPECT_EQ(kept(ossia), written(shown));
}

// A chord of one voice across three staves, written from the staff the
// lesson leaves out, keeps its time: its first note kept starts it, for a
// grace chord too.
TEST(PlayedStaves, AChordWrittenFromALeftOutStaffStartsAtItsFirstNoteKept) {
    const std::string across =
        piano(3, grace("D", 3, 3) + grace("D", 5, 1, "<chord/>") + note("C", 3, 1, "", 3) +
                     note("E", 4, 1, "<chord/>", 2) + note("C", 5, 1, "<chord/>", 1) + backup() +
                     note("G", 5, 3, "", 1) + backup() + note("G", 4, 2) + backup() + note("B", 3, 4, "", 2));
    const std::string shown =
        piano(2, grace("D", 5, 1) + note("E", 4, 1, "", 2) + note("C", 5, 1, "<chord/>", 1) + backup() +
                     note("G", 5, 3, "", 1) + backup() + note("G", 4, 2) + backup() + note("B", 3, 4, "", 2));
    EXPECT_EQ(kept(across), written(shown));
}

}  // namespace
}  // namespace cantaro::score
