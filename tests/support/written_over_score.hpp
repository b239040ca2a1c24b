#pragma once

// A piano score (4/4 at 480 divisions) of the shapes real scores write
// where a voice runs over itself or its notes' durations are not their
// types, each in a measure of its own, the right hand in voice 1 over a
// whole note in voice 5 on staff 2: a held quarter under moving eighths of
// its voice; a cadenza of 48 cue sixteenths, each followed by a backup of
// half its length; an invisible rest under the
// voice's next note; a beamed arpeggio of one voice across both staves; and
// quarter-note triplets written with time modifications and no tuplet.

#include <string>

namespace cantaro::test_support {

namespace written_over_detail {

inline std::string note(const std::string& pitch, int duration, const char* type, int voice = 1,
                        int staff = 1, const std::string& lead = "", const std::string& tail = "",
                        const char* attributes = "") {
    return std::string("<note") + attributes + ">" + lead + "<pitch><step>" + pitch.substr(0, 1) +
           "</step><octave>" + pitch.substr(1) + "</octave></pitch><duration>" + std::to_string(duration) +
           "</duration><voice>" + std::to_string(voice) + "</voice><type>" + type + "</type>" +
           tail.substr(0, tail.find("<staff/>")) + "<staff>" + std::to_string(staff) + "</staff>" +
           (tail.find("<staff/>") == std::string::npos ? "" : tail.substr(tail.find("<staff/>") + 8)) +
           "</note>";
}

inline std::string move(const char* name, int duration) {
    return std::string("<") + name + "><duration>" + std::to_string(duration) + "</duration></" + name + ">";
}

inline std::string beam(int index, int count) {
    const char* type = index % count == 0 ? "begin" : index % count == count - 1 ? "end" : "continue";
    return std::string("<staff/><beam number=\"1\">") + type + "</beam>";
}

inline std::string left_hand(int backup) {
    return move("backup", backup) + note("C3", 1920, "whole", 5, 2);
}

}  // namespace written_over_detail

inline std::string written_over_score() {
    using namespace written_over_detail;
    const std::string held =
        note("C5", 480, "quarter") + move("backup", 240) + note("D5", 240, "eighth", 1, 1, "", beam(0, 4)) +
        note("E5", 240, "eighth", 1, 1, "", beam(1, 4)) + note("F5", 240, "eighth", 1, 1, "", beam(2, 4)) +
        note("G5", 240, "eighth", 1, 1, "", beam(3, 4)) + note("A5", 720, "quarter", 1, 1, "", "<dot/>") +
        left_hand(1920);
    std::string cadenza;
    const char* const steps[] = {"C6", "D6", "E6", "F6", "G6", "A6", "B6", "C7"};
    for (int index = 0; index < 48; ++index) {
        cadenza += note(steps[index % 8], 120, "16th", 1, 1, "<cue/>", beam(index, 4));
        cadenza += index < 47 ? move("backup", 60) : "";
    }
    cadenza += left_hand(48 * 60 + 60);
    const std::string hidden_rest =
        "<note "
        "print-object=\"no\"><rest/><duration>960</duration><voice>1</voice><type>half</type><staff>1</"
        "staff></note>" +
        move("backup", 480) + note("D5", 480, "quarter") + note("E5", 960, "half") + left_hand(1920);
    std::string arpeggio;
    const char* const rising[] = {"C3", "G3", "E4", "C5", "G5", "E6", "C6", "G5"};
    for (int index = 0; index < 8; ++index) {
        arpeggio += note(rising[index], 240, "eighth", 1, index < 3 ? 2 : 1, "", beam(index, 8));
    }
    arpeggio += move("backup", 1920) + note("C2", 1920, "whole", 5, 2);
    const std::string triplet =
        "<time-modification><actual-notes>3</actual-notes><normal-notes>2</normal-notes></time-modification>";
    const std::string triplets = note("F4", 480, "quarter") + note("G4", 480, "quarter") +
                                 note("A4", 320, "quarter", 1, 1, "", triplet) +
                                 note("B4", 320, "quarter", 1, 1, "", triplet) +
                                 note("C5", 320, "quarter", 1, 1, "", triplet) + left_hand(1920);
    const std::string without_duration = "<note><pitch><step>C</step><octave>5</octave></pitch><voice>1</voice>"
                                         "<type>quarter</type><staff>1</staff></note>" +
                                         note("D5", 480, "quarter") + note("E5", 960, "half") + left_hand(1920);
    const std::string grace_chord = note("C5", 480, "quarter") +
                                    "<note><grace/><chord/><pitch><step>E</step><octave>5</octave></pitch><voice>1</voice>"
                                    "<type>eighth</type><staff>1</staff></note>" +
                                    note("D5", 480, "quarter") + note("E5", 960, "half") + left_hand(1920);
    std::string measures;
    int number = 1;
    for (const std::string& content : {held, cadenza, hidden_rest, arpeggio, triplets, without_duration, grace_chord}) {
        const std::string head = number > 1
                                     ? ""
                                     : "<attributes><divisions>480</divisions><time><beats>4</beats>"
                                       "<beat-type>4</beat-type></time><staves>2</staves></attributes>";
        measures += "<measure number=\"" + std::to_string(number++) + "\">" + head + content + "</measure>";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><score-partwise version=\"4.0\"><part-list><score-part "
           "id=\"P1\"><part-name>Piano</part-name></score-part></part-list><part id=\"P1\">" +
           measures + "</part></score-partwise>";
}

}  // namespace cantaro::test_support
