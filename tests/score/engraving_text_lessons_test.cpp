// The text the engraving library is given leaves the lesson as the file
// gives it: fixtures of the shapes that once changed it, and seeded scores
// of three staves around them.
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "score/input/played_staves.hpp"
#include "support/cue_notes_score.hpp"
#include "support/engraving_text_lessons.hpp"
#include "support/temporary_directory.hpp"

namespace cantaro::test_support {
namespace {

// Expects the same lesson from the file and its engraving text; returns the text.
std::string expect_same_lesson(const TemporaryDirectory& directory, const std::string& name, const std::string& score) {
    const auto file = directory.write(name + ".musicxml", score);
    const auto lessons = engraving_text_lessons(file, directory.path() / "text");
    EXPECT_TRUE(lessons.has_value()) << name;
    if (!lessons) {
        return "";
    }
    EXPECT_TRUE(lessons->from_file == lessons->from_text)
        << name << ": " << first_difference(lessons->from_file, lessons->from_text);
    return score::VerovioScoreService::_musicxml_with_page_breaks(file, std::nullopt);
}

// A seeded piano part of three staves (now and then two or four), 4/4 at
// 480 or 8 divisions to the quarter: each staff a voice of notes, rests and
// chords whose notes stand on any staff, grace notes, triplets written in
// rounded divisions, a voice that starts a few divisions late; an ossia
// staff (marked "Ossia") that falls silent; words, dynamics and a Fine and D.C. al Fine on
// any staff.
class ThreeStaffScore {
public:
    explicit ThreeStaffScore(std::uint64_t seed) : random_(seed) {
        divisions_ = chance(0.5) ? 480 : 8;
        staves_ = chance(0.2) ? pick(2, 4) : 3;
        measures_ = pick(2, 5);
        ossia_ = chance(0.5);
        jumps_ = chance(0.5);
    }

    std::string text() {
        std::string part;
        for (int measure = 1; measure <= measures_; ++measure) {
            part += "<measure number=\"" + std::to_string(measure) + "\">";
            if (measure == 1) {
                part += attributes();
            }
            for (int staff = 1; staff <= staves_; ++staff) {
                part += staff > 1 ? move("backup", 4 * divisions_) : "";
                part += marks(measure, staff);
                part += voice(measure, staff);
            }
            part += "</measure>";
        }
        return "<score-partwise><part-list><score-part id=\"P1\"><part-name>Piano</part-name></score-part>"
               "</part-list><part id=\"P1\">" + part + "</part></score-partwise>";
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool chance(double probability) { return std::bernoulli_distribution(probability)(random_); }

    static std::string move(const char* name, int duration) {
        return std::string("<") + name + "><duration>" + std::to_string(duration) + "</duration></" + name + ">";
    }

    std::string attributes() const {
        std::string clefs;
        for (int staff = 1; staff <= staves_; ++staff) {
            const bool treble = staff < staves_;
            clefs += "<clef number=\"" + std::to_string(staff) + "\"><sign>" + (treble ? "G" : "F") +
                     "</sign><line>" + (treble ? "2" : "4") + "</line></clef>";
        }
        return "<attributes><divisions>" + std::to_string(divisions_) +
               "</divisions><key><fifths>0</fifths></key><time><beats>4</beats><beat-type>4</beat-type></time>"
               "<staves>" + std::to_string(staves_) + "</staves>" + clefs + "</attributes>";
    }

    std::string direction(int staff, const std::string& type, const std::string& sound = "") const {
        return "<direction><direction-type>" + type + "</direction-type><staff>" + std::to_string(staff) +
               "</staff>" + sound + "</direction>";
    }

    std::string marks(int measure, int staff) {
        std::string marks;
        const int jump_staff = 1 + static_cast<int>(random_() % static_cast<unsigned>(staves_));
        if (ossia_ && measure == 1 && staff == 1) {
            marks += direction(staff, "<words>Ossia</words>");
        }
        if (jumps_ && measure == 1 && jump_staff == staff) {
            marks += direction(staff, "<words>Fine</words>", "<sound fine=\"yes\"/>");
        }
        if (jumps_ && measure == measures_ && staff == 1) {
            marks += direction(staff, "<words>D.C. al Fine</words>", "<sound dacapo=\"yes\"/>");
        }
        if (chance(0.3)) {
            marks += direction(staff, chance(0.5) ? "<words>dolce</words>" : "<dynamics><f/></dynamics>");
        }
        return marks;
    }

    std::string pitch(int staff) {
        static constexpr const char* STEPS = "CDEFGAB";
        const int octave = staff == staves_ ? pick(2, 3) : pick(4, 6);
        return "<pitch><step>" + std::string(1, STEPS[pick(0, 6)]) + "</step><octave>" + std::to_string(octave) +
               "</octave></pitch>";
    }

    std::string note(int voice, int staff, int duration, const char* type, const std::string& lead = "",
                     const std::string& tail = "", bool rest = false) {
        return "<note>" + lead + (rest ? std::string("<rest/>") : pitch(staff)) +
               (duration > 0 ? "<duration>" + std::to_string(duration) + "</duration>" : "") + "<voice>" +
               std::to_string(voice) + "</voice><type>" + type + "</type>" + tail + "<staff>" +
               std::to_string(staff) + "</staff></note>";
    }

    // A chord's further notes, each on a staff of its own choosing.
    std::string chord_members(int voice, int duration, const char* type) {
        std::string members;
        for (int member = pick(0, 2); member > 0; --member) {
            members += note(voice, pick(1, staves_), duration, type, "<chord/>");
        }
        return members;
    }

    std::string triplet(int voice, int staff) {
        const int whole = divisions_;  // a quarter of three triplet eighths
        const int first = whole / 3 + (whole % 3 > 0 ? 1 : 0);
        const int second = whole / 3 + (whole % 3 > 1 ? 1 : 0);
        const int lengths[] = {first, second, whole - first - second};
        const std::string modification =
            "<time-modification><actual-notes>3</actual-notes><normal-notes>2</normal-notes></time-modification>";
        std::string notes;
        for (int index = 0; index < 3; ++index) {
            const std::string tuplet = index == 0   ? "<notations><tuplet type=\"start\"/></notations>"
                                       : index == 2 ? "<notations><tuplet type=\"stop\"/></notations>"
                                                    : "";
            notes += note(voice, staff, lengths[index], "eighth", "", modification) ;
            notes.insert(notes.size() - std::string("</note>").size(), tuplet);
        }
        return notes;
    }

    // Four quarters of one voice, beat by beat.
    std::string voice(int measure, int staff) {
        const int voice = staff;
        if (ossia_ && staff == 1 && measure > 1) {
            return note(voice, staff, 4 * divisions_, "whole", "", "", true);
        }
        std::string notes;
        int late = 0;
        if (chance(0.15)) {
            late = std::max(1, divisions_ / 160);
            notes += move("forward", late);
        }
        for (int beat = 0; beat < 4;) {
            const int choice = pick(0, 9);
            if (choice == 0 && beat % 2 == 0 && beat + 2 <= 4) {
                notes += note(voice, staff, 2 * divisions_ - (beat == 0 ? late : 0), "half") +
                         chord_members(voice, 2 * divisions_, "half");
                beat += 2;
                continue;
            }
            const int length = divisions_ - (beat == 0 ? late : 0);
            if (choice == 1 && beat > 0) {
                notes += triplet(voice, staff);
            } else if (choice == 2) {
                notes += note(voice, staff, length, "quarter", "", "", true);
            } else {
                if (choice == 3) {
                    notes += note(voice, staff, 0, "eighth", "<grace/>");
                }
                notes += note(voice, staff, length, "quarter") + chord_members(voice, length, "quarter");
            }
            ++beat;
        }
        return notes;
    }

    std::mt19937_64 random_;
    int divisions_ = 480;
    int staves_ = 3;
    int measures_ = 2;
    bool ossia_ = false;
    bool jumps_ = false;
};

constexpr std::uint64_t SEEDS = 60;

std::string note_text(const std::string& pitch, int staff, const std::string& lead = "", int voice = 1) {
    return "<note>" + lead + "<pitch><step>" + pitch.substr(0, 1) + "</step><octave>" + pitch.substr(1) +
           "</octave></pitch><duration>4</duration><voice>" + std::to_string(voice) +
           "</voice><type>whole</type><staff>" + std::to_string(staff) + "</staff></note>";
}

std::string three_staves(const std::string& measures) {
    return "<score-partwise><part-list><score-part id=\"P1\"><part-name>Piano</part-name></score-part></part-list>"
           "<part id=\"P1\">" + measures + "</part></score-partwise>";
}

// A measure of three staves; the first also says which staff is an ossia,
// which no hand plays.
std::string measure(int number, const std::string& music, int ossia_staff = 0) {
    const std::string ossia = "<staff-details number=\"" + std::to_string(ossia_staff) +
                              "\"><staff-type>ossia</staff-type></staff-details>";
    const std::string attributes =
        number == 1
            ? "<attributes><divisions>1</divisions><time><beats>4</beats><beat-type>4</beat-type></time>"
              "<staves>3</staves><clef number=\"1\"><sign>G</sign></clef><clef number=\"2\"><sign>G</sign>"
              "</clef><clef number=\"3\"><sign>F</sign></clef>" +
                  (ossia_staff > 0 ? ossia : "") + "</attributes>"
            : "";
    return "<measure number=\"" + std::to_string(number) + "\">" + attributes + music + "</measure>";
}

const std::string BACKUP = "<backup><duration>4</duration></backup>";

// A chord of C5 and G4 on staff 1 with G3 on staff 3, written from staff 3,
// which no hand plays: the chord stays one, and the part after it stands.
TEST(EngravingTextLessons, AChordWrittenFromAStaffNoHandPlaysKeepsTheLesson) {
    const TemporaryDirectory directory;
    const std::string chord = note_text("G3", 3) + note_text("C5", 1, "<chord/>") + note_text("G4", 1, "<chord/>");
    const std::string hands = BACKUP + note_text("E5", 1, "", 2) + BACKUP + note_text("C4", 2, "", 3) + BACKUP +
                              note_text("C3", 2, "", 4) + note_text("E3", 2, "<chord/>", 4);
    const std::string text = expect_same_lesson(
        directory, "chord", three_staves(measure(1, chord + hands, 3) + measure(2, chord + hands)));
    EXPECT_NE(text.find("<chord/><pitch><step>C</step><octave>5</octave>"), std::string::npos) << text;
    EXPECT_NE(text.find(score::UNPLAYED_NOTE_COLOR), std::string::npos) << text;
}

// "Fine" and "D.C. al Fine" on the staff no hand plays, holding notes or
// only rests: the lesson goes back and ends where the file says.
TEST(EngravingTextLessons, JumpsOnAStaffNoHandPlaysKeepTheLesson) {
    const TemporaryDirectory directory;
    const auto direction = [](const char* words, const char* sound) {
        return std::string("<direction><direction-type><words>") + words +
               "</words></direction-type><staff>1</staff><sound " + sound + "=\"yes\"/></direction>";
    };
    const std::string hands = BACKUP + note_text("C5", 2, "", 2) + note_text("E5", 2, "<chord/>", 2) + BACKUP +
                              note_text("C3", 3, "", 3) + note_text("G3", 3, "<chord/>", 3);
    for (const std::string& top : {note_text("G6", 1), std::string("<note><rest/><duration>4</duration><voice>1</voice>"
                                                                   "<type>whole</type><staff>1</staff></note>")}) {
        const std::string text = expect_same_lesson(
            directory, "jumps",
            three_staves(measure(1, top + hands, 1) + measure(2, top + direction("Fine", "fine") + hands) +
                         measure(3, top + direction("D.C. al Fine", "dacapo") + hands)));
        EXPECT_NE(text.find("<sound dacapo=\"yes\"/>"), std::string::npos);
        EXPECT_NE(text.find("<sound fine=\"yes\"/>"), std::string::npos);
    }
}

// Words whose markup the page splits into a words element per style read
// as the file's do: "D.C. al <i>Fine</i>" gives no Fine of its own, and
// "do<b>lce</b>" is still dolce.
TEST(EngravingTextLessons, WordsSplitByTheirStylesKeepTheLesson) {
    const TemporaryDirectory directory;
    const auto words = [](const std::string& text) {
        return "<direction><direction-type><words>" + text + "</words></direction-type><staff>1</staff></direction>";
    };
    const std::string hands = BACKUP + note_text("C5", 2, "", 2) + BACKUP + note_text("C3", 3, "", 3);
    const std::string top = note_text("G5", 1);
    for (const std::string& jump : {std::string("D.C. al &lt;i&gt;Fine&lt;/i&gt;"),
                                    std::string("&lt;b&gt;D.C.&lt;/b&gt; al &lt;i&gt;Fine"),
                                    std::string("&lt;i&gt;D.C.&lt;/i&gt;&lt;sym&gt;&lt;/sym&gt; al &lt;b&gt;Fine&lt;/b&gt;")}) {
        const std::string score = three_staves(measure(1, words("do&lt;b&gt;lce&lt;/b&gt;") + top + hands) +
                                               measure(2, top + hands) + measure(3, words(jump) + top + hands));
        const std::string text = expect_same_lesson(directory, "words", score);
        EXPECT_NE(text.find("font-"), std::string::npos) << jump;
        const MidiLesson lesson = practice::MusicXmlLessonLoader().load(directory.write("words.musicxml", score));
        // Played through once and back from the start, no Fine: six measures.
        EXPECT_EQ(lesson.measure_spans.size(), 6U) << jump;
    }
}

// The sonata's cue measures, their cue notes written in every way, are
// rewritten for the library and still give the file's lesson.
TEST(EngravingTextLessons, CueMeasuresWrittenInEveryWayKeepTheLesson) {
    const TemporaryDirectory directory;
    for (const CueWriting& writing : cue_writings()) {
        for (const auto& [shape, score] : {std::pair{"sonata", sonata_cue_measure_score(writing)},
                                           std::pair{"written-first", cue_notes_score(writing)},
                                           std::pair{"cue-first", cue_voice_first_score(writing)},
                                           std::pair{"two-forwards", two_forwards_score(writing)}}) {
            const std::string text = expect_same_lesson(directory, shape, score);
            EXPECT_NE(text.find("show-number=\"none\""), std::string::npos) << shape << cue_writing_name(writing);
        }
    }
}

// Marks written after a backup far past the measure's start stand where
// the lesson starts the notes around them, in the file and in the text
// that lands the backup for the library: a pedal mark after notes the
// lesson starts later than written goes on with them, one written between
// the backup and the note after it goes with that note, also where its
// voice has sounded before, and also after a move that stays in the measure.
TEST(EngravingTextLessons, MarksAfterABackupFarPastTheStartStandWithTheirNotes) {
    const TemporaryDirectory directory;
    const auto pitched = [](const char* pitch, int duration, int voice, int staff) {
        const std::string name(pitch);
        return "<note><pitch><step>" + name.substr(0, 1) + "</step><octave>" + name.substr(1) +
               "</octave></pitch><duration>" + std::to_string(duration) + "</duration><voice>" +
               std::to_string(voice) + "</voice><type>" + (duration == 8 ? "half" : duration == 4 ? "quarter" : "eighth") +
               "</type><staff>" + std::to_string(staff) + "</staff></note>";
    };
    const auto move = [](const char* name, int duration) {
        return std::string("<") + name + "><duration>" + std::to_string(duration) + "</duration></" + name + ">";
    };
    const auto pedal = [](const char* type) {
        return std::string("<direction placement=\"below\"><direction-type><pedal type=\"") + type +
               "\" line=\"yes\"/></direction-type><staff>2</staff></direction>";
    };
    const std::string eighths = pitched("C5", 2, 1, 1) + pitched("D5", 2, 1, 1) + pitched("E5", 2, 1, 1) +
                                pitched("F5", 2, 1, 1);
    const std::string head =
        "<attributes><divisions>4</divisions><time><beats>4</beats><beat-type>4</beat-type></time>"
        "<staves>2</staves></attributes>";
    // Each measure, its pedal's span in the lesson, and its far backup as
    // written (followed by what comes after it), which the text lands.
    const struct {
        const char* what;
        std::string measure;
        TimeSpan pedal;
        std::string far_backup;
    } cases[] = {
        {"a pedal after the notes a far backup leads to",
         eighths + move("backup", 16) + pedal("start") + pitched("C3", 8, 5, 2) + pitched("D3", 8, 5, 2) +
             pedal("stop") + move("backup", 16) + pitched("C2", 8, 6, 2),
         {0.0, 2.0}, move("backup", 16) + "<direction"},
        {"a pedal between a far backup and a voice that has sounded before",
         pitched("C3", 4, 5, 2) + move("backup", 4) + eighths + move("backup", 16) + pedal("start") +
             pitched("D3", 8, 5, 2) + pitched("E3", 4, 5, 2) + pedal("stop") + move("forward", 12),
         {0.5, 2.0}, move("backup", 16) + "<direction"},
        {"a pedal after a move that stays in the measure, then a far backup",
         pitched("C3", 4, 5, 2) + move("backup", 4) + eighths + move("backup", 4) + pedal("start") +
             move("backup", 12) + pitched("D3", 8, 5, 2) + pitched("E3", 4, 5, 2) + pedal("stop") + move("forward", 12),
         {0.5, 2.0}, move("backup", 12) + "<note"},
    };
    for (const auto& c : cases) {
        const std::string measures = "<measure number=\"1\">" + head + c.measure + "</measure><measure number=\"2\">" +
                                     pitched("G4", 16 - 8, 1, 1) + pitched("G4", 8, 1, 1) + move("backup", 16) +
                                     pitched("G2", 8, 5, 2) + pitched("G2", 8, 5, 2) + "</measure>";
        const std::string score = "<score-partwise><part-list><score-part id=\"P1\"><part-name>Piano</part-name>"
                                  "</score-part></part-list><part id=\"P1\">" + measures + "</part></score-partwise>";
        const std::string text = expect_same_lesson(directory, "pedal", score);
        const MidiLesson lesson = practice::MusicXmlLessonLoader().load(directory.write("pedal.musicxml", score));
        EXPECT_EQ(lesson.pedal_spans, std::vector<TimeSpan>{c.pedal}) << c.what;
        EXPECT_EQ(text.find(c.far_backup), std::string::npos) << c.what;
    }
}

// A part named by an identifier that holds a byte of no UTF-8 character (as
// the engraving text, which travels as UTF-8, gives it as U+FFFD): the lesson
// reads it the same from the file and the text, and tells parts apart by
// their identifiers read so.
TEST(EngravingTextLessons, APartLeftOutUnderANameOfNoUtf8IsNamedAlike) {
    const TemporaryDirectory directory;
    const std::string two_hands = "<attributes><divisions>1</divisions><staves>2</staves></attributes>" +
                                  note_text("C5", 1) + BACKUP + note_text("C3", 2);
    const std::string other = note_text("G4", 1);
    const std::string score =
        "<score-partwise><part-list><score-part id=\"P1\"><part-name>Piano</part-name></score-part>"
        "<score-part id=\"P\xE6" "2\"/></part-list><part id=\"P1\"><measure number=\"1\">" + two_hands +
        "</measure></part><part id=\"P\xE6" "2\"><measure number=\"1\"><attributes><divisions>1</divisions>"
        "</attributes>" + other + "</measure></part></score-partwise>";
    expect_same_lesson(directory, "named", score);
    const MidiLesson lesson = practice::MusicXmlLessonLoader().load(directory.write("named.musicxml", score));
    // The unnamed part is read as the piano's third staff by both.
    EXPECT_EQ(lesson.notes.size(), 3U);
    EXPECT_TRUE(lesson.unplayed_music.empty());
    // Identifiers that differ in such bytes alone are one part to both readers.
    const std::string hands =
        "<score-partwise><part-list><score-part id=\"P\xC7" "2\"><part-name>Left Hand</part-name></score-part>"
        "<score-part id=\"P1\"><part-name>Right Hand</part-name></score-part></part-list><part id=\"P1\">"
        "<measure number=\"1\"><attributes><divisions>1</divisions></attributes>" + note_text("C5", 1) +
        "</measure></part><part id=\"P\xE6" "2\"><measure number=\"1\"><attributes><divisions>1</divisions>"
        "</attributes>" + note_text("C3", 1) + "</measure></part></score-partwise>";
    expect_same_lesson(directory, "hands", hands);
    EXPECT_EQ(practice::MusicXmlLessonLoader().load(directory.write("hands.musicxml", hands)).notes.size(), 2U);
}

// A forward or backup of a negative duration moves nothing for the lesson,
// nor for the text that mends the measure for the library: cue notes after
// one, beside a note without a type (which the library would time as a
// quarter), keep their place in both.
TEST(EngravingTextLessons, MovesOfANegativeDurationMoveNothingInEitherReading) {
    const TemporaryDirectory directory;
    // A note: what leads its pitch (<cue/>), then its pitch, then the rest of it.
    const auto pitched = [](const char* lead, const char* step, int octave, const std::string& rest) {
        return std::string("<note>") + lead + "<pitch><step>" + step + "</step><octave>" + std::to_string(octave) +
               "</octave></pitch>" + rest + "</note>";
    };
    for (const char* move : {"forward", "backup"}) {
        std::string measure =
            "<attributes><divisions>480</divisions><staves>2</staves></attributes>" +
            pitched("", "C", 4, "<duration>720</duration><voice>1</voice><type>quarter</type><dot/>") +
            pitched("", "D", 4, "<duration>720</duration><voice>1</voice>") + "<" + move +
            "><duration>-18811</duration></" + move + ">";
        for (const char* step : {"C", "D", "E", "F"}) {
            measure += pitched("<cue/>", step, 6, "<duration>80</duration><voice>2</voice><type>32nd</type>");
        }
        measure += "<backup><duration>1760</duration></backup>" +
                   pitched("", "C", 3, "<duration>1440</duration><voice>5</voice><type>half</type><dot/><staff>2</staff>");
        const std::string score = "<score-partwise><part-list><score-part id=\"P1\"><part-name>Piano</part-name>"
                                  "</score-part></part-list><part id=\"P1\"><measure number=\"1\">" + measure +
                                  "</measure></part></score-partwise>";
        expect_same_lesson(directory, move, score);
    }
}

TEST(EngravingTextLessons, SeededThreeStaffScoresKeepTheirLesson) {
    const TemporaryDirectory directory;
    int marked = 0;
    int rewritten = 0;
    for (std::uint64_t seed = 1; seed <= SEEDS; ++seed) {
        const std::string score = ThreeStaffScore(seed).text();
        EXPECT_EQ(score, ThreeStaffScore(seed).text());
        const std::string text = expect_same_lesson(directory, "seed-" + std::to_string(seed), score);
        marked += text.find(score::UNPLAYED_NOTE_COLOR) != std::string::npos;
        rewritten += text.find("show-number=\"none\"") != std::string::npos;
    }
    // The seeds reach the staves no hand plays and the measures rewritten for the library.
    EXPECT_GT(marked, 0);
    EXPECT_GT(rewritten, 0) << marked;
}

}  // namespace
}  // namespace cantaro::test_support
