#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/exceptions.hpp"
#include "practice/loader_musicxml_fixtures.hpp"
#include "practice/loaders/musicxml.hpp"
#include "practice/midi_file_builder.hpp"
#include "practice/musicxml/xml_nesting.hpp"
#include "support/cue_notes_score.hpp"

namespace cantaro::practice {
namespace {

using namespace testing;  // NOLINT: the fixture vocabulary reads best unqualified
namespace fs = std::filesystem;

class MusicXmlLessonLoaderTest : public ::testing::Test {
protected:
    MidiLesson load(const std::string& xml, const std::string& name = "lesson.musicxml", int section_measures = 4) {
        return MusicXmlLessonLoader().load(directory_.write(name, xml), section_measures);
    }

    // The pitch and start of every note of one 4/4 piano measure, by pitch.
    std::vector<std::pair<int, double>> note_starts(const std::string& music) {
        const MidiLesson lesson = load(piano_score(measure(1, attributes("4/4") + music)));
        std::vector<std::pair<int, double>> starts;
        for (const NoteEvent& note : lesson.notes) {
            starts.emplace_back(note.pitch, note.started_at);
        }
        std::ranges::sort(starts);
        return starts;
    }

    TemporaryDirectory directory_;
};

// Measures 1..count in 4/4, a C5 over a C3 each.
std::string plain_measures(int count, const std::string& first_head = attributes("4/4")) {
    std::string measures;
    for (int number = 1; number <= count; ++number) {
        measures += two_hand_measure(number, "C5", "C3", number == 1 ? first_head : "");
    }
    return measures;
}

TEST_F(MusicXmlLessonLoaderTest, TitleIsTheFileNameWithoutItsLastExtension) {
    const std::string xml = piano_score(plain_measures(1));
    EXPECT_EQ(load(xml, "Prelude.op28.musicxml").title, "Prelude.op28");
    write_archive(directory_.path() / "Nocturne.mxl", {{"score.xml", xml}});
    const MidiLesson compressed = MusicXmlLessonLoader().load(directory_.path() / "Nocturne.mxl");
    EXPECT_EQ(compressed.title, "Nocturne");
    EXPECT_EQ(compressed.source_path, directory_.path() / "Nocturne.mxl");
    EXPECT_EQ(compressed.notes.size(), 2U);
}

// The score and its ornaments come from one reading of the file, which the
// content, not the name, says is compressed or plain.
TEST_F(MusicXmlLessonLoaderTest, OrnamentsAreReadFromTheSameDocumentWhateverTheFileIsCalled) {
    const std::string turn = "<notations><ornaments><turn/></ornaments></notations>";
    const std::string xml = piano_score(measure(
        1, attributes("4/4") + note("C5", QUARTER, 1, turn) + note("D5", 6) + backup(8) + note("C3", 8, 2)));
    const fs::path compressed = directory_.path() / "compressed.musicxml";
    write_archive(compressed, {{"score.xml", xml}});

    for (const fs::path& path : {compressed, directory_.write("plain.mxl", xml)}) {
        const MidiLesson lesson = MusicXmlLessonLoader().load(path);
        const auto realized = std::count_if(lesson.notes.begin(), lesson.notes.end(),
                                            [](const NoteEvent& n) { return n.notation_started_at == 0.0; });
        EXPECT_EQ(realized, 5) << path;
    }
}

TEST_F(MusicXmlLessonLoaderTest, TenMeasuresMakeSectionsOfFourMeasures) {
    const MidiLesson lesson = load(piano_score(plain_measures(10)));

    ASSERT_EQ(lesson.sections.size(), 3U);
    EXPECT_EQ(lesson.sections[0].index, 0);
    EXPECT_EQ(lesson.sections[1].index, 1);
    EXPECT_EQ(lesson.sections[2].index, 2);
    EXPECT_EQ(std::make_pair(lesson.sections[0].start_measure, lesson.sections[0].end_measure), std::make_pair(1, 4));
    EXPECT_EQ(std::make_pair(lesson.sections[1].start_measure, lesson.sections[1].end_measure), std::make_pair(5, 8));
    EXPECT_EQ(std::make_pair(lesson.sections[2].start_measure, lesson.sections[2].end_measure), std::make_pair(9, 10));
    EXPECT_DOUBLE_EQ(lesson.sections[1].start_time, 8.0);
    EXPECT_EQ(lesson.notes.size(), 20U);
    EXPECT_DOUBLE_EQ(lesson.tempo_bpm, 120.0);
}

TEST_F(MusicXmlLessonLoaderTest, MetreKeyAndTempoComeFromTheFirstMarks) {
    struct Case {
        std::string first_head;
        std::string second_head;
        TimeSignature time_signature;
        int key_signature;
        double tempo_bpm;
    };
    const std::vector<Case> cases{
        {attributes("3/4", "-3") + tempo(90), attributes("4/4", "2") + tempo(60), {3, 4}, -3, 90.0},
        {attributes("", "2"), tempo(72), {4, 4}, 2, 72.0},
    };
    for (const auto& c : cases) {
        const int first_length = c.time_signature.first * QUARTER;
        const MidiLesson lesson = load(piano_score(two_hand_measure(1, "C5", "C3", c.first_head, first_length) +
                                                   two_hand_measure(2, "D5", "D3", c.second_head)));
        EXPECT_EQ(lesson.time_signature, c.time_signature);
        EXPECT_EQ(lesson.key_signature, c.key_signature);
        EXPECT_DOUBLE_EQ(lesson.tempo_bpm, c.tempo_bpm);
    }
}

TEST_F(MusicXmlLessonLoaderTest, WithoutKeySignatureTheKeyIsEstimatedFromTheNotes) {
    const auto quarters = [](std::initializer_list<const char*> names) {
        std::string xml;
        for (const char* name : names) {
            xml += note(name, QUARTER, 1);
        }
        return xml;
    };
    const std::string xml = piano_score(
        measure(1, attributes("4/4") + quarters({"G4", "A4", "B4", "C5"}) + backup(8) + note("G2", 8, 2)) +
        measure(2, quarters({"D5", "E5", "F#5", "G5"}) + backup(8) + note("D3", 4, 2) + note("G2", 4, 2)));
    EXPECT_EQ(load(xml).key_signature, 1);
}

TEST_F(MusicXmlLessonLoaderTest, RepeatsArePerformedAndTheWrittenPedalIsIgnoredThen) {
    const std::string forward = "<barline location=\"left\"><repeat direction=\"forward\"/></barline>";
    const std::string backward = "<barline location=\"right\"><repeat direction=\"backward\"/></barline>";
    const std::string xml = piano_score(
        measure(1, forward + attributes("4/4") + note("C5", 8, 1) + backup(8) + pedal("start") + note("C3", 8, 2)) +
        measure(2, note("D5", 8, 1) + backup(8) + note("D3", 8, 2) + pedal("stop") + backward));

    const MidiLesson lesson = load(xml);

    EXPECT_EQ(lesson.measure_numbers, (std::map<int, int>{{0, 1}, {1, 2}, {2, 1}, {3, 2}}));
    ASSERT_EQ(lesson.measure_spans.size(), 4U);
    EXPECT_EQ(lesson.measure_spans.at(2), (TimeSpan{4.0, 6.0}));
    EXPECT_EQ(lesson.notes.size(), 8U);
    ASSERT_EQ(lesson.sections.size(), 2U);
    EXPECT_EQ(lesson.sections[1].start_time, 4.0);
}

TEST_F(MusicXmlLessonLoaderTest, EveryRepetitionOfAMeasureFindsItsWrittenOrnament) {
    const std::string forward = "<barline location=\"left\"><repeat direction=\"forward\"/></barline>";
    const std::string backward = "<barline location=\"right\"><repeat direction=\"backward\"/></barline>";
    const std::string turn = "<notations><ornaments><turn/></ornaments></notations>";
    const std::string xml = piano_score(measure(
        1, forward + attributes("4/4") + note("C5", QUARTER) + note("C5", QUARTER, 1, turn) + note("D5", 4) +
               backup(8) + note("C3", 8, 2) + backward));

    const MidiLesson lesson = load(xml);

    for (const double pass_start : {0.0, 2.0}) {
        const auto realized = std::count_if(lesson.notes.begin(), lesson.notes.end(), [&](const NoteEvent& n) {
            return n.notation_started_at == pass_start + 0.5;
        });
        EXPECT_GT(realized, 1) << pass_start;
        const auto plain = std::find_if(lesson.notes.begin(), lesson.notes.end(), [&](const NoteEvent& n) {
            return n.pitch == 72 && n.started_at == pass_start;
        });
        ASSERT_NE(plain, lesson.notes.end()) << pass_start;
        EXPECT_FALSE(plain->notation_started_at) << pass_start;
    }
}

TEST_F(MusicXmlLessonLoaderTest, FailedRepeatExpansionKeepsTheWrittenOrderAndItsPedal) {
    // Hand parts of different lengths cannot be unfolded together.
    const std::string backward = "<barline location=\"right\"><repeat direction=\"backward\"/></barline>";
    const std::string right = measure(1, attributes("4/4", "", 1) + note("C5", 8)) +
                              measure(2, note("D5", 8) + backward);
    const std::string left = measure(1, attributes("4/4", "", 1) + pedal("start") + note("C3", 8, 1) + pedal("stop"));

    const MidiLesson lesson = load(score_document({{"Right Hand", right}, {"Left Hand", left}}));

    EXPECT_EQ(lesson.measure_numbers, (std::map<int, int>{{0, 1}, {1, 2}}));
    EXPECT_EQ(lesson.notes.size(), 3U);
    EXPECT_EQ(lesson.pedal_measures, (std::set<int>{1}));
    EXPECT_EQ(lesson.pedal_spans, (std::vector<TimeSpan>{{0.0, 2.0}}));
}

TEST_F(MusicXmlLessonLoaderTest, WrittenPedalMarksAreTakenWithoutRepeats) {
    const std::string xml = piano_score(
        measure(1, attributes("4/4") + note("C5", 8, 1) + backup(8) + pedal("start") + note("C3", 4, 2) +
                       note("G3", 4, 2) + pedal("stop")) +
        measure(2, note("D5", 8, 1) + backup(8) + note("D4", 8, 2)));

    const MidiLesson lesson = load(xml);

    EXPECT_EQ(lesson.pedal_measures, (std::set<int>{1}));
    ASSERT_EQ(lesson.pedal_spans.size(), 1U);
    EXPECT_DOUBLE_EQ(lesson.pedal_spans[0].first, 0.0);
    EXPECT_DOUBLE_EQ(lesson.pedal_spans[0].second, 2.0);
}

// A measure lasts as long as its notes and rests reach; a forward after the
// last note is silence and lengthens it only up to its written length. A
// backup may take the position before the measure's start, and a forward
// counts on from there; a note begins where the position stands, also over
// its own voice, unless that is before the measure's start. The first cases
// are how an engraving file places cue notes: behind a backup far before the
// measure's start, left by a forward almost as long.
TEST_F(MusicXmlLessonLoaderTest, AForwardAfterTheLastNoteLengthensAMeasureNoFurtherThanItsWrittenLength) {
    const auto forward = [](int duration) {
        return "<forward><duration>" + std::to_string(duration) + "</duration></forward>";
    };
    const std::string cue_voice =
        "<note><cue/><pitch><step>E</step><octave>5</octave></pitch><duration>2</duration><voice>2</voice>"
        "<staff>1</staff></note>";
    const std::string second_voice =
        "<note><pitch><step>E</step><octave>5</octave></pitch><duration>6</duration><voice>2</voice>"
        "<staff>1</staff></note>";
    const struct {
        const char* what;
        std::string music;
        double end;
    } cases[] = {
        {"cue notes of their own voice behind a long backup",
         note("C5", 12) + backup(1335) + cue_voice + forward(1328), 3.0},
        {"a cue note behind a long backup in the voice of the measure's notes, which it follows",
         note("C5", 12) + backup(1335) + note("E5", 2, 1, "", "<cue/>") + forward(1328), 3.5},
        {"a forward back from before the start", note("C5", 12) + backup(24) + forward(20) + second_voice,
         3.5},
        {"a note of the measure's voice after a forward back from before the start, written over the voice",
         note("C5", 12) + backup(24) + forward(20) + note("E5", 6), 3.5},
        {"a measure of one forward", forward(12), 3.0},
        {"a pickup with a silent voice", note("C5", 2) + backup(2) + forward(2), 0.5},
        {"a note after a forward past the written length",
         note("C5", 12) + backup(12) + forward(20) + note("E5", 4), 6.0},
    };
    for (const auto& c : cases) {
        const MidiLesson lesson = load(piano_score(measure(1, attributes("12/8") + c.music) +
                                                   measure(2, note("D5", 12) + backup(12) + note("D3", 12, 2))));
        EXPECT_EQ(lesson.measure_spans.at(0), (TimeSpan{0.0, c.end})) << c.what;
        EXPECT_EQ(lesson.measure_spans.at(1), (TimeSpan{c.end, c.end + 3.0})) << c.what;
    }
}

// A note before the measure's start starts where its voice has got to, and
// the notes after it up to the next backup or forward follow on from it,
// also once the position climbs back over the start; a note without a voice
// is in the first voice. A backup a division or two past the start (a voice
// that the tuplets' rounded durations left short) so starts the next voice
// on the measure's beats.
TEST_F(MusicXmlLessonLoaderTest, NotesBehindALongBackupFollowTheirVoiceBackOverTheMeasureStart) {
    const auto in_voice = [](const std::string& pitch, int duration, const std::string& voice) {
        return "<note><pitch><step>" + pitch.substr(0, 1) + "</step><octave>" + pitch.substr(1) +
               "</octave></pitch><duration>" + std::to_string(duration) + "</duration>" +
               (voice.empty() ? "" : "<voice>" + voice + "</voice>") + "<staff>1</staff></note>";
    };
    constexpr int WHOLE = 4 * QUARTER;
    std::string climbing = in_voice("C5", 2 * QUARTER, "1") + backup(WHOLE);
    for (const char* pitch : {"E4", "F4", "G4", "A4"}) {
        climbing += in_voice(pitch, QUARTER, "2");
    }
    const struct {
        const char* what;
        std::string music;
        std::vector<std::pair<int, double>> starts;  // pitch and start, by pitch
    } cases[] = {
        {"four quarters behind a backup of a whole measure from a half note",
         climbing + backup(WHOLE) + note("C3", WHOLE, 2),
         {{48, 0.0}, {64, 0.0}, {65, 0.5}, {67, 1.0}, {69, 1.5}, {72, 0.0}}},
        {"a note of voice 1 after one without a voice, behind a backup past the start",
         in_voice("C5", 2 * QUARTER, "") + backup(WHOLE) + in_voice("D5", QUARTER, "1"),
         {{72, 0.0}, {74, 1.0}}},
        {"a half and a quarter of another voice behind a backup a division past the start",
         in_voice("C5", 3 * QUARTER, "1") + in_voice("D5", QUARTER - 1, "1") + backup(WHOLE) +
             in_voice("C3", 2 * QUARTER, "5") + in_voice("D3", QUARTER, "5"),
         {{48, 0.0}, {50, 1.0}, {72, 0.0}, {74, 1.5}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(note_starts(c.music), c.starts) << c.what;
    }
}

// A voice written over itself inside its measure is read as written, as real
// scores write a held note under moving ones, realised ornaments and
// cadenzas of cue notes each longer than its step, and invisible rests under
// the voice's next note: the rhythm keeps its written speed.
TEST_F(MusicXmlLessonLoaderTest, AVoiceWrittenOverItselfIsReadAsWritten) {
    const auto cue = [](const char* pitch, int duration) { return note(pitch, duration, 1, "", "<cue/>"); };
    const auto hidden_rest = [](int duration) { return rest(duration, 1, " print-object=\"no\""); };
    constexpr int EIGHTH = QUARTER / 2;
    std::string cadenza;
    for (const char* pitch : {"C6", "D6", "E6", "F6"}) {
        cadenza += cue(pitch, QUARTER) + backup(EIGHTH);
    }
    const struct {
        const char* what;
        std::string music;
        std::vector<std::pair<int, double>> starts;  // pitch and start, by pitch
    } cases[] = {
        {"a held quarter, a backup of an eighth and moving eighths in the same voice",
         note("C5", QUARTER) + backup(EIGHTH) + note("D5", EIGHTH) + note("E5", EIGHTH),
         {{72, 0.0}, {74, 0.25}, {76, 0.5}}},
        {"cue quarters, each followed by a backup of an eighth",
         cadenza + note("G5", QUARTER),
         {{79, 1.0}, {84, 0.0}, {86, 0.25}, {88, 0.5}, {89, 0.75}}},
        {"an invisible rest under the voice's next note",
         hidden_rest(QUARTER) + backup(EIGHTH) + note("D5", EIGHTH),
         {{74, 0.25}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(note_starts(c.music), c.starts) << c.what;
    }
}

// The whole measure as a real sonata writes it: 12/8 long as its writer
// meant, the cue notes where the forward back into the measure puts them,
// the invisible ones before the start at its start one after the other,
// and the bass chords on the beats.
TEST_F(MusicXmlLessonLoaderTest, CueNotesBehindABackupPastTheMeasureStartSitWhereTheirWriterMeant) {
    const MidiLesson lesson = load(test_support::cue_notes_score());
    const double seconds_per_division = 0.5 / test_support::CUE_SCORE_DIVISIONS;
    EXPECT_EQ(lesson.measure_spans.at(0), (TimeSpan{0.0, 3.0}));
    EXPECT_EQ(lesson.measure_spans.at(1), (TimeSpan{3.0, 6.0}));
    std::vector<double> cue_starts;
    std::vector<std::pair<int, double>> first_measure;
    for (const NoteEvent& note : lesson.notes) {
        if (note.pitch >= test_support::CUE_NOTES_LOWEST_PITCH) {
            cue_starts.push_back(note.started_at);
        } else if (note.started_at < 3.0) {
            first_measure.emplace_back(note.pitch, note.started_at);
        }
    }
    ASSERT_EQ(cue_starts.size(), 14U);
    EXPECT_DOUBLE_EQ(*std::ranges::min_element(cue_starts), test_support::CUE_NOTES_START * seconds_per_division);
    EXPECT_DOUBLE_EQ(*std::ranges::max_element(cue_starts), test_support::CUE_NOTES_LAST_START * seconds_per_division);
    std::ranges::sort(first_measure);
    const std::vector<std::pair<int, double>> others{
        {48, 0.0}, {48, 1.5}, {52, 0.0}, {52, 1.5}, {55, 0.0}, {55, 1.5},  // the bass chords
        {60, 0.0}, {62, 0.75}, {64, 1.5}, {65, 2.25},                      // voice 1
        {79, 0.0}, {81, 69 * seconds_per_division}};                       // the invisible cue notes
    EXPECT_EQ(first_measure, others);
}

// A score with nothing a piano plays is refused in the learner's words: one
// whose notes are all unpitched (a drum part), and one without a note.
TEST_F(MusicXmlLessonLoaderTest, AScoreWithNothingAPianoPlaysIsRefusedSayingWhy) {
    const std::string drum =
        "<note><unpitched><display-step>C</display-step><display-octave>5</display-octave>"
        "</unpitched><duration>8</duration><voice>1</voice></note>";
    const std::string drums = measure(1, attributes("4/4", "", 1) + drum);
    const std::string silent_piano = measure(1, attributes("4/4") + rest(8, 1) + backup(8) + rest(8, 2));
    for (const auto& [xml, message] : std::vector<std::pair<std::string, std::string>>{
             {score_document({{"Drums", drums}}),
              "The score has no notes to play on a piano: its notes are for percussion, without pitches. "
              "Choose "
              "another score."},
             {piano_score(silent_piano),
              "The score has no notes to play: its staves hold only rests. Choose another "
              "score."}}) {
        try {
            load(xml);
            ADD_FAILURE() << "no error: " << message;
        } catch (const ResourceError& error) {
            EXPECT_EQ(error.message(), message);
        }
    }
}

// A piano part on four staves in treble, treble, bass and bass clefs, with
// a whole note on each staff in `played` (C6, C5, C4 and C3 from the top), a
// whole rest on the others; `top` goes before the first staff's music.
std::string four_staff_piano(const std::set<int>& played, const std::string& top = "",
                             const std::string& details = "") {
    constexpr int WHOLE = 4 * QUARTER;
    const std::string pitches[] = {"C6", "C5", "C4", "C3"};
    std::string head = attributes("4/4", "", 4);
    head.insert(head.size() - std::string("</attributes>").size(),
                "<clef number=\"1\"><sign>G</sign></clef><clef number=\"2\"><sign>G</sign></clef>"
                "<clef number=\"3\"><sign>F</sign></clef><clef number=\"4\"><sign>F</sign></clef>" +
                    details);
    std::string content = head + top;
    for (int staff = 1; staff <= 4; ++staff) {
        content += (staff > 1 ? backup(WHOLE) : "") +
                   (played.contains(staff) ? note(pitches[staff - 1], WHOLE, staff) : rest(WHOLE, staff));
    }
    return piano_score(measure(1, content));
}

// Every staff of a piano is played. Two staves holding notes are the two
// hands, the upper the right; of three or more, the upper is the right hand,
// the lowest the left and those between play by their clefs; a staff alone
// plays by its clef.
TEST_F(MusicXmlLessonLoaderTest, EveryStaffOfAPianoIsPlayedThoseBetweenByTheirClefs) {
    struct Case {
        std::set<int> played;
        std::set<int> right;  // MIDI pitches
        std::set<int> left;
    };
    const Case cases[] = {{{3, 4}, {60}, {48}},
                          {{2, 4}, {72}, {48}},
                          {{1, 3}, {84}, {60}},
                          {{1, 3, 4}, {84}, {60, 48}},
                          {{1, 2, 4}, {84, 72}, {48}},
                          {{1, 2, 3, 4}, {84, 72}, {60, 48}},
                          {{2, 3, 4}, {72}, {60, 48}},
                          {{2}, {72}, {}},
                          {{3}, {}, {60}}};
    for (const auto& c : cases) {
        const MidiLesson lesson = load(four_staff_piano(c.played));
        std::map<std::string, std::set<int>> hands;
        for (const NoteEvent& note : lesson.notes) {
            hands[*note.hand].insert(note.pitch);
        }
        const std::string played = ::testing::PrintToString(c.played);
        EXPECT_EQ(hands["right"], c.right) << played;
        EXPECT_EQ(hands["left"], c.left) << played;
        EXPECT_EQ(lesson.notes.size(), c.played.size()) << played;
        EXPECT_TRUE(lesson.unplayed_music.empty()) << played;
    }
}

// A piano on three staves, measure by measure: where the staves hold notes
// they change from measure to measure, the middle staff plays the hand its
// clef gives between the other two, and a staff alone in its measure plays
// as it stands among the piano's staves (the lowest, in a treble clef after
// an arpeggio that climbed into it, still the left hand).
TEST_F(MusicXmlLessonLoaderTest, AThirdStaffGoesMeasureByMeasureToTheHandOfItsClefOrPlace) {
    constexpr int WHOLE = 4 * QUARTER;
    const auto clefs = [](const std::string& signs) {
        std::string xml = "<attributes>";
        for (std::size_t staff = 0; staff < signs.size(); ++staff) {
            xml +=
                "<clef number=\"" + std::to_string(staff + 1) + "\"><sign>" + signs[staff] + "</sign></clef>";
        }
        return xml + "</attributes>";
    };
    // The music of one measure: a whole note on each staff whose pitch is given, a rest on the others.
    const auto music = [&](const std::vector<std::string>& pitches) {
        std::string xml;
        for (int staff = 1; staff <= 3; ++staff) {
            const std::string& pitch = pitches[static_cast<std::size_t>(staff - 1)];
            xml += (staff > 1 ? backup(WHOLE) : "") +
                   (pitch.empty() ? rest(WHOLE, staff) : note(pitch, WHOLE, staff));
        }
        return xml;
    };
    const std::string xml = piano_score(
        measure(1, attributes("4/4", "", 3) + clefs("GGF") + music({"C6", "C5", "C3"})) +  // all three
        measure(2, clefs("GFF") + music({"D6", "D4", "D3"})) +  // the middle in bass clef
        measure(3, music({"", "E4", ""})) +                     // the middle alone, bass clef
        measure(4, clefs("GGG") + music({"", "F5", ""})) +      // the middle alone, treble
        measure(5, music({"", "", "G5"})) +                     // the lowest alone, treble
        measure(6, music({"A6", "", ""})));                     // the upper alone
    const MidiLesson lesson = load(xml);
    std::map<int, std::string> hands;
    for (const NoteEvent& note : lesson.notes) {
        hands[note.pitch] = *note.hand;
    }
    EXPECT_EQ(hands, (std::map<int, std::string>{{84, "right"},
                                                 {72, "right"},
                                                 {48, "left"},
                                                 {86, "right"},
                                                 {62, "left"},
                                                 {50, "left"},
                                                 {64, "left"},
                                                 {77, "right"},
                                                 {79, "left"},
                                                 {93, "right"}}));
}

std::string words_on(int staff, const std::string& words) {
    return "<direction><direction-type><words>" + words + "</words></direction-type><staff>" +
           std::to_string(staff) + "</staff></direction>";
}

// Staves the score marks as an alternative are not played and named as what
// they are: "Ossia" written on them (by a rhapsody on its two top staves), an
// ossia or cue staff type. Unmarked, every staff is played; the word written
// over a staff's own music marks a passage, not the staff.
TEST_F(MusicXmlLessonLoaderTest, StavesMarkedAsAnAlternativeAreLeftOutAndNamed) {
    const auto staff_type = [](int staff, const std::string& type) {
        return "<staff-details number=\"" + std::to_string(staff) + "\"><staff-type>" + type +
               "</staff-type></staff-details>";
    };
    const UnplayedMusic staff_1{"staff 1", UnplayedReason::OSSIA, 1, true};
    const UnplayedMusic staff_2{"staff 2", UnplayedReason::OSSIA, 1, true};
    struct Case {
        const char* what;
        std::string score;
        std::vector<UnplayedMusic> unplayed;
        std::size_t notes;
    };
    const std::set<int> all = {1, 2, 3, 4};
    const Case cases[] = {
        {"unmarked", four_staff_piano(all), {}, 4},
        {"\"Ossia\" on the two top staves",
         four_staff_piano(all, words_on(1, "Ossia") + words_on(2, "ossia:")),
         {staff_1, staff_2},
         2},
        {"ossia staff types",
         four_staff_piano(all, "", staff_type(1, "ossia") + staff_type(2, "ossia")),
         {staff_1, staff_2},
         2},
        {"a cue staff",
         four_staff_piano(all, "", staff_type(2, "cue")),
         {{"staff 2", UnplayedReason::CUE, 1, false}},
         3},
        {"\"Ossia\" on the third staff",
         four_staff_piano(all, words_on(3, "Ossia")),
         {{"staff 3", UnplayedReason::OSSIA, 1, false}},
         3},
    };
    for (const Case& c : cases) {
        const MidiLesson lesson = load(c.score);
        EXPECT_EQ(lesson.unplayed_music, c.unplayed) << c.what;
        EXPECT_EQ(lesson.notes.size(), c.notes) << c.what;
    }
    // "Ossia" written after a staff's first note marks a passage on it.
    const std::string passage =
        piano_score(two_hand_measure(1, "C5", "C3", attributes("4/4")) +
                    measure(2, words_on(1, "ossia") + note("D5", 8) + backup(8) + note("D3", 8, 2)));
    EXPECT_TRUE(load(passage).unplayed_music.empty());
    EXPECT_EQ(load(passage).notes.size(), 4U);
}

// Another instrument's part is not played and is named with its notes, a
// measure played again counted once; the piano beside it plays every staff.
TEST_F(MusicXmlLessonLoaderTest, AnotherInstrumentIsLeftOutAndItsNotesCountedOnce) {
    constexpr int WHOLE = 4 * QUARTER;
    const std::string hands = note("C5", WHOLE / 2, 1) + note("D5", WHOLE / 2, 1) + backup(WHOLE) +
                              note("C3", WHOLE / 2, 2) + note("D3", WHOLE / 2, 2);
    const std::string beyond = note("E4", WHOLE, 3) + note("G4", WHOLE, 3, "", "<chord/>") + backup(WHOLE) +
                               note("C2", WHOLE, 4);
    const std::string piano = measure(1, attributes("4/4", "", 4) + hands + backup(WHOLE) + beyond);
    const std::string violin =
        measure(1, attributes("4/4", "", 1) + note("A4", WHOLE) + note("B4", 0, 1, "", "<grace/>"));
    const MidiLesson lesson = load(score_document({{"Piano", piano}, {"Violin", violin}}));
    EXPECT_EQ(lesson.notes.size(), 7U);
    EXPECT_EQ(lesson.unplayed_music,
              (std::vector<UnplayedMusic>{{"Violin", UnplayedReason::OTHER_INSTRUMENT, 2, false}}));
    EXPECT_TRUE(load(piano_score(plain_measures(2))).unplayed_music.empty());
    // Played twice, the violin's measure still holds its two notes.
    const std::string repeat_start = "<barline location=\"left\"><repeat direction=\"forward\"/></barline>";
    const std::string repeat_end = "<barline location=\"right\"><repeat direction=\"backward\"/></barline>";
    const std::string repeated_piano =
        measure(1, attributes("4/4", "", 4) + repeat_start + hands + backup(WHOLE) + beyond + repeat_end);
    const std::string repeated_violin =
        measure(1, attributes("4/4", "", 1) + repeat_start + note("A4", WHOLE) +
                       note("B4", 0, 1, "", "<grace/>") + repeat_end);
    const MidiLesson twice = load(score_document({{"Piano", repeated_piano}, {"Violin", repeated_violin}}));
    EXPECT_EQ(twice.notes.size(), 14U);
    EXPECT_EQ(twice.unplayed_music.at(0).notes, 2);
}

// Elements below a note load like any other markup as deep as a score may
// nest; deeper, the file is refused before anything is read from it.
TEST_F(MusicXmlLessonLoaderTest, ElementsNestedBelowANoteLoadLikeAnyOtherMarkupUpToTheBound) {
    const auto load_nesting = [&](int depth) {
        const fs::path path = directory_.path() / "deep.mxl";
        const std::string deep = nested_elements("other-notation", depth);
        write_archive(path, {{"score.xml", piano_score(measure(1, attributes("4/4") + note("C5", 8, 1, deep) +
                                                                      backup(8) + note("C3", 8, 2)))}});
        return MusicXmlLessonLoader().load(path);
    };
    // Below the measure's note.
    const int at_the_bound = static_cast<int>(musicxml::MAX_XML_NESTING_DEPTH) - MEASURE_LEVELS - 1;
    const MidiLesson lesson = load_nesting(at_the_bound);
    ASSERT_EQ(lesson.notes.size(), 2U);
    EXPECT_EQ(lesson.notes[0].pitch, 48);
    EXPECT_EQ(lesson.notes[1].pitch, 72);
    for (const int depth : {at_the_bound + 1, HOSTILE_NESTING_DEPTH}) {
        try {
            (void)load_nesting(depth);
            ADD_FAILURE() << depth << ": no error";
        } catch (const ResourceError& error) {
            EXPECT_EQ(error.message(),
                      "The score deep.mxl is damaged: its content nests more than 64 levels deep, as no "
                      "score does.")
                << depth;
        }
    }
}

// A reading no longer wanted ends with a state error, not with a lesson.
TEST_F(MusicXmlLessonLoaderTest, AStoppedReadingEndsWithoutALesson) {
    std::stop_source stop;
    stop.request_stop();
    const auto path = directory_.write("stopped.musicxml", piano_score(plain_measures(1)));
    EXPECT_THROW(MusicXmlLessonLoader().load(path, DEFAULT_SECTION_MEASURES, stop.get_token()), StateError);
}

TEST_F(MusicXmlLessonLoaderTest, UnreadableFilesFailWithResourceErrors) {
    EXPECT_THROW(MusicXmlLessonLoader().load(directory_.path() / "missing.musicxml"), ResourceError);
    EXPECT_THROW(load("<score-partwise><part>"), ResourceError);
}

}  // namespace
}  // namespace cantaro::practice
