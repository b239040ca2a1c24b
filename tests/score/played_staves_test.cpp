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

// A note or rest as drawn for a staff the lesson does not play.
std::string unplayed(const std::string& note) {
    return "<note color=\"" + std::string(UNPLAYED_NOTE_COLOR) + "\">" + note.substr(std::string("<note>").size());
}

std::string direction(int staff, const std::string& type = "<words>dolce</words>", const std::string& sound = "") {
    return "<direction><direction-type>" + type + "</direction-type><staff>" + std::to_string(staff) +
           "</staff>" + sound + "</direction>";
}

std::string backup() { return "<backup><duration>4</duration></backup>"; }

// A measure of a piano part with a clef of each sign given ("GF" for two
// staves), the staff `ossia` (if any) an ossia staff.
std::string piano_measure(int number, const std::string& clefs, const std::string& music, int ossia = 0) {
    std::string attributes;
    if (!clefs.empty()) {
        attributes = "<attributes><divisions>1</divisions><staves>" + std::to_string(clefs.size()) + "</staves>";
        for (std::size_t staff = 1; staff <= clefs.size(); ++staff) {
            attributes += "<clef number=\"" + std::to_string(staff) + "\"><sign>" + clefs[staff - 1] +
                          "</sign></clef>";
        }
        if (ossia > 0) {
            attributes += "<staff-details number=\"" + std::to_string(ossia) +
                          "\"><staff-type>ossia</staff-type></staff-details>";
        }
        attributes += "</attributes>";
    }
    return "<measure number=\"" + std::to_string(number) + "\">" + attributes + music + "</measure>";
}

std::string score(const std::string& piano_measures, const std::string& other_part = "",
                  const std::string& other_name = "Voice") {
    return "<score-partwise><part-list><score-part id=\"P1\"><part-name>Piano</part-name></score-part>" +
           std::string(other_part.empty()
                           ? ""
                           : "<score-part id=\"P2\"><part-name>" + other_name + "</part-name></score-part>") +
           "</part-list><part id=\"P1\">" + piano_measures + "</part>" +
           (other_part.empty() ? "" : "<part id=\"P2\">" + other_part + "</part>") + "</score-partwise>";
}

std::string piano(const std::string& clefs, const std::string& music, int ossia = 0) {
    return score(piano_measure(1, clefs, music, ossia));
}

std::string two_staves_measure() { return piano_measure(1, "GF", note("C", 5, 1) + backup() + note("C", 3, 2)); }

std::string marked(const std::string& text) {
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(text.c_str()));
    mark_unplayed_staves(document.document_element());
    return serialize_xml(document.document_element());
}

std::string written(const std::string& text) {
    pugi::xml_document document;
    document.load_string(text.c_str());
    return serialize_xml(document.document_element());
}

// Every staff stays on the page as written with every mark on it, its notes
// and rests drawn apart where no hand plays them (a staff marked "Ossia",
// another instrument's part); what the lesson plays is as written, a third
// staff of the piano too.
TEST(PlayedStaves, EveryStaffStaysAndWhatNoHandPlaysIsDrawnApart) {
    const std::string two_staves = score(two_staves_measure());
    EXPECT_EQ(marked(two_staves), written(two_staves));
    const auto three = [](const std::string& top_words, const std::string& top) {
        return piano("GGF", direction(1, top_words) + top + backup() + note("C", 5, 2) +
                                note("E", 5, 2, "<chord/>") + backup() + direction(3) + note("C", 3, 3) +
                                note("G", 3, 3, "<chord/>"));
    };
    const std::string three_staves = three("<words>dolce</words>", note("E", 6, 1));
    EXPECT_EQ(marked(three_staves), written(three_staves));
    EXPECT_EQ(marked(three("<words>Ossia</words>", note("E", 6, 1))),
              written(three("<words>Ossia</words>", unplayed(note("E", 6, 1)))));
    // Another instrument's part, on one staff, is no hand's either.
    const auto voice = [](const std::string& music) {
        return "<measure number=\"1\"><attributes><divisions>1</divisions></attributes>" + music + "</measure>";
    };
    EXPECT_EQ(marked(score(two_staves_measure(), voice(note("A", 4, 1)))),
              written(score(two_staves_measure(), voice(unplayed(note("A", 4, 1))))));
    // A piano written as two parts of one staff each plays both.
    const std::string two_parts = score(voice(note("C", 5, 1)), voice(note("C", 3, 1)), "Piano");
    EXPECT_EQ(marked(two_parts), written(two_parts));
}

// A chord of one voice across three staves, written from the ossia staff
// the lesson leaves out, stays one chord: only its note on that staff is
// drawn apart, for a grace chord too.
TEST(PlayedStaves, AChordWrittenFromAStaffNoHandPlaysStaysOneChord) {
    const std::string across =
        piano("GFF",
              grace("D", 3, 3) + grace("D", 5, 1, "<chord/>") + note("C", 3, 1, "", 3) +
                  note("E", 4, 1, "<chord/>", 2) + note("C", 5, 1, "<chord/>", 1) + backup() +
                  note("G", 5, 3, "", 1) + backup() + note("G", 4, 2) + backup() + note("B", 3, 4, "", 2),
              3);
    const std::string shown =
        piano("GFF",
              unplayed(grace("D", 3, 3)) + grace("D", 5, 1, "<chord/>") + unplayed(note("C", 3, 1, "", 3)) +
                  note("E", 4, 1, "<chord/>", 2) + note("C", 5, 1, "<chord/>", 1) + backup() +
                  note("G", 5, 3, "", 1) + backup() + note("G", 4, 2) + backup() + note("B", 3, 4, "", 2),
              3);
    EXPECT_EQ(marked(across), written(shown));
}

// "Fine" and "D.C. al Fine" written on an ossia staff, which no hand
// plays, stay on the page with their sound, whether that staff holds notes
// or only rests.
TEST(PlayedStaves, JumpsWrittenOnAStaffNoHandPlaysStay) {
    const std::string fine = direction(1, "<words>Fine</words>", "<sound fine=\"yes\"/>");
    const std::string da_capo = direction(1, "<words>D.C. al Fine</words>", "<sound dacapo=\"yes\"/>");
    const std::string hands = backup() + note("C", 5, 2) + note("E", 5, 2, "<chord/>") + backup() +
                              note("C", 3, 3) + note("G", 3, 3, "<chord/>");
    for (const std::string& top : {note("G", 6, 1), rest(1)}) {
        const auto jumps = [&](const std::string& first) {
            return score(piano_measure(1, "GGF", first + fine + hands, 1) +
                         piano_measure(2, "", first + da_capo + hands));
        };
        EXPECT_EQ(marked(jumps(top)), written(jumps(unplayed(top))));
    }
}

}  // namespace
}  // namespace cantaro::score
