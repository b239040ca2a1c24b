#include "score/input/engraving_text.hpp"

#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <string>
#include <vector>

namespace cantaro::score {
namespace {

// Eight divisions to the quarter, unless a case says otherwise.
constexpr int DIVISIONS = 8;

struct Written {
    const char* pitch;  // step and octave, "C5"; "R" for a rest
    int duration;
    const char* type;
    int voice = 1;
    int staff = 1;
    std::string tail = "";  // after the staff: beams, notations
    std::string lead = "";  // before the pitch: <chord/>, <cue/>
    const char* attributes = "";
};

// A note of the type "" is written without one.
std::string note(const Written& n) {
    const std::string pitch = n.pitch;
    const std::string sound = pitch == "R" ? "<rest/>"
                                           : "<pitch><step>" + pitch.substr(0, 1) + "</step><octave>" +
                                                 pitch.substr(1) + "</octave></pitch>";
    const std::string type = std::string(n.type).empty() ? "" : std::string("<type>") + n.type + "</type>";
    return std::string("<note") + n.attributes + ">" + n.lead + sound + "<duration>" +
           std::to_string(n.duration) + "</duration><voice>" + std::to_string(n.voice) + "</voice>" + type +
           "<staff>" + std::to_string(n.staff) + "</staff>" + n.tail + "</note>";
}

std::string move(const char* name, int duration) {
    return std::string("<") + name + "><duration>" + std::to_string(duration) + "</duration></" + name + ">";
}

std::string beam(const char* type) {
    return std::string("<beam number=\"1\">") + type + "</beam>";
}

// A measure's elements in order: "backup 8", "C5 8" with "/a:n" for a time
// modification and "*" for a tuplet drawn as nothing, "rest 8" ("hidden
// rest" when drawn as nothing), "direction".
std::vector<std::string> elements_of(const pugi::xml_node& measure) {
    std::vector<std::string> elements;
    for (const pugi::xml_node& element : measure.children()) {
        const std::string name = element.name();
        const std::string duration = element.child_value("duration");
        if (name == "backup" || name == "forward") {
            elements.push_back(name + " " + duration);
        } else if (name == "note") {
            std::string item = element.child("rest")
                                   ? std::string(element.attribute("print-object") ? "hidden " : "") + "rest"
                                   : std::string(element.child("pitch").child_value("step")) +
                                         element.child("pitch").child_value("octave");
            item += " " + duration;
            if (const pugi::xml_node modification = element.child("time-modification")) {
                item += std::string("/") + modification.child_value("actual-notes") + ":" +
                        modification.child_value("normal-notes");
            }
            if (element.child("notations").find_child_by_attribute("tuplet", "bracket", "no")) {
                item += "*";
            }
            elements.push_back(item);
        } else if (name == "direction") {
            elements.push_back(name);
        }
    }
    return elements;
}

// The measure's elements as the library is given them, or as written.
std::vector<std::string> given(const std::string& measure, bool rewrite = true, int divisions = DIVISIONS) {
    pugi::xml_document document;
    const std::string text = "<score-partwise><part id=\"P1\"><measure number=\"1\"><attributes><divisions>" +
                             std::to_string(divisions) + "</divisions><staves>2</staves></attributes>" +
                             measure + "</measure></part></score-partwise>";
    EXPECT_TRUE(document.load_string(text.c_str()));
    if (rewrite) {
        rewrite_for_engraving(document.document_element());
    }
    return elements_of(document.child("score-partwise").child("part").child("measure"));
}

std::vector<std::string> as_written(const std::string& measure) {
    return given(measure, false);
}

std::string time_modification(int actual, int normal) {
    return "<time-modification><actual-notes>" + std::to_string(actual) + "</actual-notes><normal-notes>" +
           std::to_string(normal) + "</normal-notes></time-modification>";
}

// Seven of `each` in one bracket, in the time of `normal`.
std::string septuplet_of(const Written& each, int normal) {
    std::string septuplet;
    for (int index = 0; index < 7; ++index) {
        const std::string tuplet = index == 0   ? "<notations><tuplet type=\"start\"/></notations>"
                                   : index == 6 ? "<notations><tuplet type=\"stop\"/></notations>"
                                                : "";
        Written one = each;
        one.tail = time_modification(7, normal) + tuplet;
        septuplet += note(one);
    }
    return septuplet;
}

// A measure the library lays out as the lesson reads it, or draws so and
// times otherwise, is given as written, whatever its shape: voices beside
// each other, a voice moving across staves inside a beam, a voice a
// division short of the bar whose next voice backs up a division past the
// start, a two-note tremolo, a gap the library times a little short.
TEST(EngravingText, MeasuresTheLibraryLaysOutAsWrittenAreGivenAsWritten) {
    const std::string septuplet = septuplet_of({"C6", 1, "32nd"}, 8);
    const std::string tremolo =
        "<notations><ornaments><tremolo type=\"start\">3</tremolo></ornaments></notations>";
    const struct {
        const char* what;
        std::string measure;
    } cases[] = {
        {"two voices", note({"C5", 32, "whole"}) + move("backup", 32) + note({"C3", 32, "whole", 5, 2})},
        {"a voice across staves inside a beam",
         note({"C5", 4, "eighth", 1, 1, beam("begin")}) + note({"C3", 4, "eighth", 1, 2, beam("continue")}) +
             note({"E5", 4, "eighth", 1, 1, beam("continue")}) +
             note({"E3", 4, "eighth", 1, 2, beam("end")}) + note({"G4", 16, "half"}) + move("backup", 32) +
             note({"C2", 32, "whole", 5, 2})},
        {"a septuplet's rounded durations, a division short of the bar, and a backup past the start",
         septuplet + note({"C5", 24, "half", 1, 1, "<dot/>"}) + move("backup", 32) +
             note({"C3", 32, "whole", 5, 2})},
        {"a two-note tremolo", note({"C5", 8, "half", 1, 1, time_modification(2, 1) + tremolo}) +
                                   move("backup", 8) + note({"C3", 8, "quarter", 5, 2})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(given(c.measure), as_written(c.measure)) << c.what;
    }
    // A triplet eighth's silence at 24 divisions to the quarter, which the
    // library times a 768th of a quarter short: a matter of timing alone,
    // since it draws every note in its column.
    const std::string after_a_gap = move("forward", 8) + note({"C5", 24, "quarter"}) + move("backup", 32) +
                                    note({"C3", 96, "whole", 5, 2});
    EXPECT_EQ(given(after_a_gap, true, 24), given(after_a_gap, false, 24));
}

// Where the library would lay a note elsewhere, its measure is mended with
// no move put inside a beam: a note its voice's next note follows before
// the note's written value is over, and a time modification without a
// tuplet, get a tuplet of their own that draws nothing; a gap the library
// cannot time becomes a rest that draws nothing (also where tuplets written
// in whole divisions leave it); a backup far past the start lands where the
// lesson starts the note after it.
TEST(EngravingText, MeasuresTheLibraryWouldLayElsewhereAreMended) {
    const struct {
        const char* what;
        std::string measure;
        std::vector<std::string> given;
    } cases[] = {
        {"a held quarter under moving eighths in its voice",
         note({"C5", 8, "quarter"}) + move("backup", 4) + note({"D5", 4, "eighth", 1, 1, beam("begin")}) +
             note({"E5", 4, "eighth", 1, 1, beam("end")}),
         {"C5 8/2:1*", "backup 4", "D5 4", "E5 4"}},
        {"cue sixteenths, each followed by a backup of half its length",
         note({"C6", 2, "16th", 1, 1, beam("begin"), "<cue/>"}) + move("backup", 1) +
             note({"D6", 2, "16th", 1, 1, beam("end"), "<cue/>"}) + move("forward", 1) +
             note({"E5", 28, "half", 1, 1, "<dot/><dot/>"}),
         {"C6 2/2:1*", "backup 1", "D6 2", "forward 1", "E5 28"}},
        {"triplets with a time modification and no tuplet",
         note({"C5", 16, "half"}) + note({"D5", 5, "quarter", 1, 1, time_modification(3, 2)}) +
             note({"E5", 5, "quarter", 1, 1, time_modification(3, 2)}) +
             note({"F5", 6, "quarter", 1, 1, time_modification(3, 2)}),
         {"C5 16", "D5 5/8:5*", "E5 5/8:5*", "F5 6/4:3*"}},
        {"cue notes behind a backup far past the start, and a forward back",
         note({"C5", 32, "whole"}) + move("backup", 800) + note({"G5", 4, "eighth", 2, 1, "", "<cue/>"}) +
             move("forward", 780) + note({"A5", 4, "eighth", 2, 1, "", "<cue/>"}),
         {"C5 32", "backup 32", "G5 4", "forward 12", "A5 4"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(given(c.measure), c.given) << c.what;
    }
    // A septuplet written in whole divisions leaves its voice three
    // divisions past the bar, and the next voice's first note (a direction
    // before it) as far after the start: a gap the library would time a
    // quarter long.
    const std::string after_a_septuplet =
        septuplet_of({"C6", 69, "16th"}, 4) + note({"C5", 1440, "half", 1, 1, "<dot/>"}) +
        move("backup", 1920) +
        "<direction><direction-type><words>cresc.</words></direction-type><staff>2</staff></direction>" +
        note({"C3", 1920, "whole", 5, 2});
    std::vector<std::string> mended(7, "C6 69/7:4");
    mended.insert(mended.end(), {"C5 1440", "backup 1923", "hidden rest 3/640:1*", "direction", "C3 1920"});
    EXPECT_EQ(given(after_a_septuplet, true, 480), mended);
}

// The beam and type the library is given of each note, in the measure's
// order: a letter ("b" begin, "e" end, "-" none) and the type.
std::vector<std::string> beams_and_types_given(const std::string& measure) {
    pugi::xml_document document;
    const std::string text = "<score-partwise><part id=\"P1\"><measure number=\"1\"><attributes><divisions>8"
                             "</divisions></attributes>" + measure + "</measure></part></score-partwise>";
    EXPECT_TRUE(document.load_string(text.c_str()));
    rewrite_for_engraving(document.document_element());
    std::vector<std::string> given;
    for (const pugi::xml_node& note : document.child("score-partwise").child("part").child("measure").children("note")) {
        given.push_back(std::string(1, note.child("beam") ? note.child_value("beam")[0] : '-') + " " +
                        note.child_value("type"));
    }
    return given;
}

// Cue notes written without a type (the library times them as quarters)
// or in a beam on one staff, behind a backup far past the start, are
// mended as typed ones are: a note without a type is given the type of its
// length where that is a note value, else a quarter's in a time
// modification. A beam of notes none of which is printed is taken out (the
// library would draw it), one with a printed note stays.
TEST(EngravingText, CueNotesWithoutATypeOrInABeamOnOneStaffAreMended) {
    const char* const invisible = " print-object=\"no\"";
    const auto cues = [&](const char* type, bool beamed, const char* second_attributes, int first = 4) {
        return note({"C5", 32, "whole"}) + move("backup", 800) +
               note({"G5", first, type, 2, 1, beamed ? beam("begin") : "", "<cue/>", invisible}) +
               move("forward", 780 + 4 - first) +
               note({"A5", 4, type, 2, 1, beamed ? beam("end") : "", "<cue/>", second_attributes});
    };
    const struct {
        const char* what;
        std::string measure;
        std::vector<std::string> given;
        std::vector<std::string> beams_and_types;
    } cases[] = {
        {"typed, beamed, the second printed", cues("eighth", true, ""),
         {"C5 32", "backup 32", "G5 4", "forward 12", "A5 4"}, {"- whole", "b eighth", "e eighth"}},
        {"typed, beamed, none printed", cues("eighth", true, invisible),
         {"C5 32", "backup 32", "G5 4", "forward 12", "A5 4"}, {"- whole", "- eighth", "- eighth"}},
        {"without a type", cues("", false, ""),
         {"C5 32", "backup 32", "G5 4", "forward 12", "A5 4"}, {"- whole", "- eighth", "- eighth"}},
        {"without a type, beamed, none printed", cues("", true, invisible),
         {"C5 32", "backup 32", "G5 4", "forward 12", "A5 4"}, {"- whole", "- eighth", "- eighth"}},
        {"without a type, of a length that is no note value", cues("", false, "", 3),
         {"C5 32", "backup 32", "G5 3/8:3*", "forward 13", "A5 4"}, {"- whole", "- quarter", "- eighth"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(given(c.measure), c.given) << c.what;
        EXPECT_EQ(beams_and_types_given(c.measure), c.beams_and_types) << c.what;
    }
}

// A run beamed across the staves whose notes carry zero-length backups, and
// invisible tuplet rests after it, is left as the library was given it
// however the rest of its measure is mended: the library ties the beam to
// its moves. The same measure without the backups in its beam is mended.
TEST(EngravingText, MovesInsideABeamStayAsWritten) {
    const auto quintuplet = [](bool backups) {
        const std::string modification = time_modification(5, 4);
        std::string run;
        const char* beams[] = {"begin", "continue", "continue", "continue", "end"};
        const int staves[] = {1, 1, 2, 2, 1};
        for (int index = 0; index < 5; ++index) {
            const std::string tuplet = index == 0   ? "<notations><tuplet type=\"start\"/></notations>"
                                       : index == 4 ? "<notations><tuplet type=\"stop\"/></notations>"
                                                    : "";
            if (backups && index > 0 && staves[index] != staves[index - 1]) {
                run += move("backup", 0);
            }
            run += note({"C5", 96, "16th", 1, staves[index], modification + beam(beams[index]) + tuplet});
        }
        for (int index = 0; index < 5; ++index) {
            const std::string tuplet = index == 0   ? "<notations><tuplet type=\"start\"/></notations>"
                                       : index == 4 ? "<notations><tuplet type=\"stop\"/></notations>"
                                                    : "";
            run += note({"R", 96, "16th", 1, 1, modification + tuplet, "", " print-object=\"no\""});
        }
        return run;
    };
    // The left hand starts three divisions late, which the library would draw a beat late.
    const auto measure = [&](bool backups) {
        return quintuplet(backups) + note({"C5", 960, "half"}) + move("backup", 1917) +
               note({"C3", 1917, "whole", 5, 2});
    };
    EXPECT_EQ(given(measure(true), true, 480), given(measure(true), false, 480));
    EXPECT_NE(given(measure(false), true, 480), given(measure(false), false, 480));
}

// A voice that goes back before one of its notes' start cannot be laid out
// by the library as written, nor can a held quarter be retimed whose chord
// note has no written duration (the lesson times that note by its type and
// time modification): their measures are left as they are.
TEST(EngravingText, AMeasureThatCannotBeMendedIsLeftAsWritten) {
    const std::string over_itself = note({"C5", 8, "quarter"}) + note({"D5", 8, "quarter"}) +
                                    move("backup", 12) + note({"E5", 4, "eighth"});
    EXPECT_EQ(given(over_itself), as_written(over_itself));
    const std::string chord_note_without_duration =
        "<note><chord/><pitch><step>E</step><octave>5</octave></pitch><voice>1</voice><type>quarter</type>"
        "<staff>1</staff></note>";
    const std::string held = note({"C5", 8, "quarter"}) + chord_note_without_duration + move("backup", 4) +
                             note({"D5", 4, "eighth", 1, 1, beam("begin")}) +
                             note({"E5", 4, "eighth", 1, 1, beam("end")});
    EXPECT_EQ(given(held), as_written(held));
}

}  // namespace
}  // namespace cantaro::score
