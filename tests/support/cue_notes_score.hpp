#pragma once

// A piano score whose first measure is written as an engraving program wrote
// the measures of a real sonata (12/8 at 480 divisions): voice 1 fills the
// measure; a backup far past the measure's start, two invisible cue notes, a
// forward that comes back into the measure and cue notes up to 2,514
// divisions with small backups and a forward between them; a backup from
// there to the start, and voice 5 on staff 2 in two dotted halves of
// three-note chords. Counted as written, the first forward lands at 1,440
// and the last backup at the measure's start. The second measure is plain.

#include <string>
#include <vector>

namespace cantaro::test_support {

inline constexpr int CUE_SCORE_DIVISIONS = 480;
inline constexpr int CUE_MEASURE_DIVISIONS = 2880;
// Where the cue notes after the forward begin and end, as written; they are
// the score's notes from C6 up. The invisible ones are G5 and A5, voice 1
// plays C4 to F4, voice 5 the chords of C3, E3 and G3.
inline constexpr int CUE_NOTES_START = 1440;
inline constexpr int CUE_NOTES_END = 2514;
// The small backups go back into the cue voice's own notes, which are read
// as written: the last starts a 64th before the end.
inline constexpr int CUE_NOTES_LAST_START = CUE_NOTES_END - 40;
inline constexpr int CUE_NOTES_LOWEST_PITCH = 84;

// How the cue notes are written: the sonata's own are invisible (every one
// of them, not only the first two), carry no type and are beamed from their
// first to their last; the project's first fixture gave them a type and no
// beam, and only the first two invisible.
struct CueWriting {
    bool typed = true;
    bool beamed = false;
    bool all_invisible = false;
};

// Every way of writing them, the sonata's last.
inline std::vector<CueWriting> cue_writings() {
    std::vector<CueWriting> writings;
    for (const bool typed : {true, false}) {
        for (const bool beamed : {false, true}) {
            for (const bool all_invisible : {false, true}) {
                writings.push_back({typed, beamed, all_invisible});
            }
        }
    }
    return writings;
}

inline std::string cue_writing_name(const CueWriting& writing) {
    return std::string(writing.typed ? "typed" : "without type") + (writing.beamed ? ", beamed" : "") +
           (writing.all_invisible ? ", all invisible" : "");
}

namespace cue_score_detail {

struct Written {
    const char* pitch;  // step and octave, "C5"
    int duration;
    int voice;
    int staff;
    const char* type;
    const char* lead = "";  // before the pitch: <chord/>, <cue/>
    const char* attributes = "";
    bool dotted = false;
};

inline std::string note(const Written& n, const std::string& beam = "") {
    const std::string pitch = n.pitch;
    const std::string type = std::string(n.type).empty() ? "" : std::string("<type>") + n.type + "</type>";
    return std::string("<note") + n.attributes + ">" + n.lead + "<pitch><step>" + pitch.substr(0, 1) +
           "</step><octave>" + pitch.substr(1) + "</octave></pitch><duration>" + std::to_string(n.duration) +
           "</duration><voice>" + std::to_string(n.voice) + "</voice>" + type + (n.dotted ? "<dot/>" : "") +
           "<staff>" + std::to_string(n.staff) + "</staff>" +
           (beam.empty() ? "" : "<beam number=\"1\">" + beam + "</beam>") + "</note>";
}

constexpr const char* INVISIBLE = " print-object=\"no\"";

// The cue notes of one measure, written one by one and then as the writing says.
class CueRun {
public:
    explicit CueRun(const CueWriting& writing) : writing_(writing) {}

    CueRun& cue(const char* pitch, int duration, const char* type, bool invisible = false) {
        parts_.push_back({pitch, duration, type, invisible || writing_.all_invisible, ""});
        return *this;
    }

    CueRun& move(const char* name, int duration) {
        parts_.push_back({"", duration, name, false, name});
        return *this;
    }

    std::string text() const {
        std::size_t cues = 0;
        for (const Part& part : parts_) {
            cues += part.move.empty() ? 1 : 0;
        }
        std::string xml;
        std::size_t index = 0;
        for (const Part& part : parts_) {
            if (!part.move.empty()) {
                xml += std::string("<") + part.move + "><duration>" + std::to_string(part.duration) + "</duration></" +
                       part.move + ">";
                continue;
            }
            const std::string beam = !writing_.beamed ? "" : index == 0 ? "begin" : index + 1 == cues ? "end" : "continue";
            xml += note({part.pitch, part.duration, 2, 1, writing_.typed ? part.type : "", "<cue/>",
                         part.invisible ? INVISIBLE : ""},
                        beam);
            ++index;
        }
        return xml;
    }

private:
    struct Part {
        const char* pitch;
        int duration;
        const char* type;
        bool invisible;
        std::string move;
    };

    CueWriting writing_;
    std::vector<Part> parts_;
};

inline std::string move(const char* name, int duration) {
    return std::string("<") + name + "><duration>" + std::to_string(duration) + "</duration></" + name + ">";
}

inline std::string upper_voice(const char* first, const char* second, const char* third, const char* fourth) {
    std::string xml;
    for (const char* pitch : {first, second, third, fourth}) {
        xml += note({pitch, 720, 1, 1, "quarter", "", "", true});
    }
    return xml;
}

inline std::string dotted_half_chords(int count) {
    std::string xml;
    for (int chord = 0; chord < count; ++chord) {
        xml += note({"C3", 1440, 5, 2, "half", "", "", true}) + note({"E3", 1440, 5, 2, "half", "<chord/>", "", true}) +
               note({"G3", 1440, 5, 2, "half", "<chord/>", "", true});
    }
    return xml;
}

inline std::string eighths(int count) {
    std::string xml;
    for (int eighth = 0; eighth < count; ++eighth) {
        xml += note({"C2", 240, 5, 2, "eighth"});
    }
    return xml;
}

inline std::string score_of(const std::string& first, const std::string& second) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><score-partwise version=\"4.0\"><part-list>"
           "<score-part id=\"P1\"><part-name>Piano</part-name></score-part></part-list><part id=\"P1\">"
           "<measure number=\"1\">" + first + "</measure><measure number=\"2\">" + second +
           "</measure></part></score-partwise>";
}

inline std::string head() {
    return "<attributes><divisions>" + std::to_string(CUE_SCORE_DIVISIONS) +
           "</divisions><time><beats>12</beats><beat-type>8</beat-type></time><staves>2</staves></attributes>";
}

// The cue voice of the sonata's measure: a backup of 320,389, two invisible
// cue notes of 69, a forward of 318,811, six of 80 and two of 69, a forward
// of 134, two of 69, a backup of 2, one of 69, a backup of 3 and three of 40.
inline std::string cue_run(const CueWriting& writing) {
    CueRun cues(writing);
    cues.move("backup", 320389).cue("G5", 69, "32nd", true).cue("A5", 69, "32nd", true).move("forward", 318811);
    for (const char* pitch : {"C6", "D6", "E6", "F6", "G6", "A6"}) {
        cues.cue(pitch, 80, "32nd");
    }
    cues.cue("B6", 69, "32nd").cue("C7", 69, "32nd").move("forward", 134).cue("D7", 69, "32nd").cue("E7", 69, "32nd");
    cues.move("backup", 2).cue("F7", 69, "32nd").move("backup", 3);
    for (const char* pitch : {"G7", "A7", "B7"}) {
        cues.cue(pitch, 40, "64th");
    }
    return cues.text();
}

}  // namespace cue_score_detail

inline std::string cue_notes_score(const CueWriting& writing = {}) {
    using namespace cue_score_detail;
    const std::string first = head() + upper_voice("C4", "D4", "E4", "F4") + cue_run(writing) +
                              move("backup", CUE_NOTES_END) + dotted_half_chords(2);
    const std::string second =
        upper_voice("G4", "A4", "B4", "C5") + move("backup", CUE_MEASURE_DIVISIONS) + dotted_half_chords(2);
    return score_of(first, second);
}

// The measure exactly as the sonata writes it (12/8 at 480 divisions):
// voice 1 in eight notes of 720, 480, 240, 720, 360, 120, 120 and 120
// divisions; a backup of 320,389; its invisible cue notes without a type,
// beamed from the first to the last: two of 69, a forward of 318,811, six
// of 80 and two of 69, a forward of 134, two of 69, a backup of 2, one of
// 69, a backup of 3 and three of 40; a backup of 2,514 and staff 2's two
// three-note chords of 1,440. The second measure holds a whole note in each
// staff.
inline std::string sonata_cue_measure_score(const CueWriting& writing = {false, true, true}) {
    using namespace cue_score_detail;
    std::string voice_one;
    const Written written[] = {{"C4", 720, 1, 1, "quarter", "", "", true}, {"D4", 480, 1, 1, "quarter"},
                               {"E4", 240, 1, 1, "eighth"},              {"F4", 720, 1, 1, "quarter", "", "", true},
                               {"G4", 360, 1, 1, "eighth", "", "", true}, {"A4", 120, 1, 1, "16th"},
                               {"B4", 120, 1, 1, "16th"},                {"C5", 120, 1, 1, "16th"}};
    for (const Written& one : written) {
        voice_one += note(one);
    }
    const std::string first =
        head() + voice_one + cue_run(writing) + move("backup", CUE_NOTES_END) + dotted_half_chords(2);
    const std::string second = note({"C5", CUE_MEASURE_DIVISIONS, 1, 1, "whole", "", "", true}) +
                               move("backup", CUE_MEASURE_DIVISIONS) +
                               note({"C3", CUE_MEASURE_DIVISIONS, 5, 2, "whole", "", "", true});
    return score_of(first, second);
}

// A measure of the sonata that begins with its cue voice (12/8 at 480
// divisions): a backup of 320,389 divisions from the start, two invisible
// cue notes, a forward of 318,811 that lands three quarters before the
// start, a dynamic mark, voice 1 in four dotted quarters, a backup to the
// start and voice 5 on staff 2 in two dotted halves of chords. The lesson
// starts voice 1 at the measure's start. The second measure is plain.
inline std::string cue_voice_first_score(const CueWriting& writing = {}) {
    using namespace cue_score_detail;
    const std::string dynamic =
        "<direction placement=\"below\"><direction-type><dynamics><p/></dynamics></direction-type>"
        "<staff>1</staff></direction>";
    CueRun cues(writing);
    cues.move("backup", 320389).cue("G5", 69, "32nd", true).cue("A5", 69, "32nd", true).move("forward", 318811);
    const std::string first = head() + cues.text() + dynamic + upper_voice("C4", "D4", "E4", "F4") +
                              move("backup", CUE_MEASURE_DIVISIONS) + dotted_half_chords(2);
    const std::string second =
        upper_voice("G4", "A4", "B4", "C5") + move("backup", CUE_MEASURE_DIVISIONS) + dotted_half_chords(2);
    return score_of(first, second);
}

// Two more measures of the sonata (12/8 at 480 divisions, every note of
// voice 2 an invisible cue note on staff 1), each with two long forwards:
// voice 1 fills the measure; a backup of 639,819 divisions, two cue notes, a
// forward of 319,291 that still ends before the start, two cue notes, a
// forward of 318,812 that reaches 1,440, eight cue notes, a forward, one
// more and three after a backup of 3, all ending at 2,514 as written. Then,
// in the first measure, voice 4 on staff 1 from the start in two dotted
// halves with a chord note and voice 5 on staff 2 in twelve eighths; in the
// second, voice 4 in one dotted half from 1,434 and voice 5 in two dotted
// halves of chords.
inline constexpr int TWO_FORWARDS_VOICE_FOUR_START = 1434;

inline std::string two_forwards_score(const CueWriting& writing = {true, false, true}) {
    using namespace cue_score_detail;
    const auto cue_run = [&] {
        CueRun cues(writing);
        cues.move("backup", 639819).cue("G5", 69, "32nd", true).cue("A5", 69, "32nd", true).move("forward", 319291);
        cues.cue("B5", 69, "32nd", true).cue("C6", 69, "32nd", true).move("forward", 318812);
        for (const char* pitch : {"D6", "E6", "F6", "G6", "A6", "B6"}) {
            cues.cue(pitch, 80, "32nd", true);
        }
        cues.cue("C7", 69, "32nd", true).cue("D7", 69, "32nd", true).move("forward", 270).cue("E7", 69, "32nd", true);
        cues.move("backup", 3);
        for (const char* pitch : {"F7", "G7", "A7"}) {
            cues.cue(pitch, 40, "64th", true);
        }
        return cues.text();
    };
    const std::string direction =
        "<direction placement=\"below\"><direction-type><dynamics><p/></dynamics></direction-type>"
        "<staff>1</staff></direction>";
    const std::string voice_one = note({"C4", 720, 1, 1, "quarter", "", "", true}) + note({"D4", 480, 1, 1, "quarter"}) +
                                  note({"E4", 240, 1, 1, "eighth"}) + direction +
                                  note({"F4", 720, 1, 1, "quarter", "", "", true}) +
                                  note({"G4", 360, 1, 1, "eighth", "", "", true}) + note({"A4", 120, 1, 1, "16th"}) +
                                  note({"B4", 120, 1, 1, "16th"}) + note({"C5", 120, 1, 1, "16th"});
    std::string first = head() + voice_one + cue_run() + move("backup", CUE_NOTES_END);
    for (const char* pitches : {"D3F3", "E3G3"}) {
        const std::string chord(pitches);
        first += note({chord.substr(0, 2).c_str(), 1440, 4, 1, "half", "", "", true}) +
                 note({chord.substr(2, 2).c_str(), 1440, 4, 1, "half", "<chord/>", "", true});
    }
    first += move("backup", CUE_MEASURE_DIVISIONS) + eighths(12);
    const std::string second = voice_one + cue_run() + move("backup", CUE_NOTES_END - TWO_FORWARDS_VOICE_FOUR_START) +
                               note({"B3", 1440, 4, 1, "half", "", "", true}) +
                               move("backup", TWO_FORWARDS_VOICE_FOUR_START + 1440) + dotted_half_chords(2);
    return score_of(first, second);
}

}  // namespace cantaro::test_support
