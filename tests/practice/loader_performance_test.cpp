// Performance extraction and the note step, over small scores read from text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/exceptions.hpp"
#include "practice/loader_musicxml_fixtures.hpp"
#include "practice/midi_file_builder.hpp"
#include "practice/musicxml/parser.hpp"
#include "practice/musicxml/score_reader.hpp"
#include "practice/scoring.hpp"

namespace cantaro::practice::musicxml {
namespace {

using namespace practice::testing;  // NOLINT: the fixture vocabulary reads best unqualified

// Both fields are optional, and an absent field differs from an empty one. With spans absent, the
// score's own pedal marks decide. An empty vector of spans sets those marks aside and has the
// pedal inferred, and a vector with entries gives the pedal itself.
struct PedalArguments {
    std::optional<std::set<int>> measures;
    std::optional<std::vector<TimeSpan>> spans;
};

// Each test writes a tiny MusicXML score, runs it through the same reading and extraction steps,
// and checks the result against times worked out by hand. The scores carry no tempo mark, so a
// quarter lasts half a second. A 4/4 bar is eight duration units, which is why `backup(8)` goes
// back to its start.
class PerformanceExtractionTest : public ::testing::Test {
protected:
    // The metre is passed beside the score and is not taken from it, so a test in another metre
    // has to name it in both places. With the default of 4/4, a score written in 6/4 is still
    // given the beats of a 4/4 lesson.
    ParsedPerformance extract(const std::string& xml, TimeSignature time_signature = {4, 4},
                              const PedalArguments& pedal = {}) {
        const auto path = directory_.write("score.musicxml", xml);
        const auto [score, ornaments] = read_score_with_ornaments(path);
        // The timeline is built from the score before extraction, because the written positions
        // are turned into seconds through it.
        const ScoreTimeline timeline(*score, NOTATION_LIBRARY.tempo);
        return extract_performance(*score, ornaments, timeline, dynamic_profile(*score), expressive_text_profile(*score),
                                   time_signature, 0, NOTATION_LIBRARY, pedal.measures, pedal.spans);
    }

    // Calls within one test share this directory and the file name. The performance is returned by
    // value, so an earlier result stays valid when a later call writes its own score.
    TemporaryDirectory directory_;
};

// Keeps the order of the notes, so a comparison with its result checks the sorting as well as the
// pitches.
std::vector<int> pitches_of(const ParsedPerformance& performance) {
    std::vector<int> pitches;
    for (const auto& note : performance.notes) {
        pitches.push_back(note.pitch);
    }
    return pitches;
}

// Gives the first note of that pitch in list order, which matters where a pitch is struck twice.
// The pitch has to be present, and the reference points into the performance, which must outlive
// it.
const NoteEvent& note_with_pitch(const ParsedPerformance& performance, int pitch) {
    const auto found = std::find_if(performance.notes.begin(), performance.notes.end(),
                                    [&](const NoteEvent& note) { return note.pitch == pitch; });
    EXPECT_NE(found, performance.notes.end()) << pitch;
    return *found;
}

TEST_F(PerformanceExtractionTest, MeasureTableOfAThreeFourScore) {
    const int bar = 3 * QUARTER;
    const auto performance =
        extract(piano_score(two_hand_measure(1, "C5", "C3", attributes("3/4"), bar) +
                            two_hand_measure(2, "D5", "D3", "", bar) + two_hand_measure(3, "E5", "E3", "", bar)),
                {3, 4});

    // Three quarters of 0.5 s make 1.5 s a bar, so each span starts where the one before ends. The
    // keys count from 0, while the printed numbers checked below start at 1.
    EXPECT_EQ(performance.measure_spans, (std::map<int, TimeSpan>{{0, {0.0, 1.5}}, {1, {1.5, 3.0}}, {2, {3.0, 4.5}}}));
    EXPECT_EQ(performance.measure_beats, (std::map<int, std::vector<double>>{
                                             {0, {0.0, 0.5, 1.0}}, {1, {1.5, 2.0, 2.5}}, {2, {3.0, 3.5, 4.0}}}));
    EXPECT_EQ(performance.measure_numbers, (std::map<int, int>{{0, 1}, {1, 2}, {2, 3}}));
    EXPECT_EQ(performance.notes.size(), 6U);
}

TEST_F(PerformanceExtractionTest, BeatsFollowTheLessonMetreAndStopAtTheMeasureEnd) {
    // The pickup holds one quarter in each hand, with the backup returning to its start for the
    // second staff. It lasts 0.5 s, so it has room for beat 0.0 alone, and measure 1 starts at 0.5
    // and not at 2.0.
    const std::string pickup = "<measure number=\"0\" implicit=\"yes\">" + attributes("4/4") + note("G4", QUARTER) +
                               backup(QUARTER) + rest(QUARTER, 2) + "</measure>";
    const auto with_pickup = extract(piano_score(pickup + two_hand_measure(1, "C5", "C3")));
    EXPECT_EQ(with_pickup.measure_beats.at(0), (std::vector<double>{0.0}));
    EXPECT_EQ(with_pickup.measure_beats.at(1), (std::vector<double>{0.5, 1.0, 1.5, 2.0}));
    EXPECT_EQ(with_pickup.measure_numbers.at(0), 0);

    // The beat of 6/8 is an eighth: three quarters last 1.5 s, which gives six beats 0.25 s apart.
    const auto compound = extract(piano_score(two_hand_measure(1, "C5", "C3", attributes("6/8"), 3 * QUARTER)), {6, 8});
    EXPECT_EQ(compound.measure_beats.at(0), (std::vector<double>{0.0, 0.25, 0.5, 0.75, 1.0, 1.25}));

    // The score says 6/4 but the lesson metre stays 4/4. The beats stop after four, at 1.5,
    // although the measure itself runs on to 3.0.
    const auto long_measure = extract(piano_score(two_hand_measure(1, "C5", "C3", attributes("6/4"), 6 * QUARTER)));
    EXPECT_EQ(long_measure.measure_beats.at(0), (std::vector<double>{0.0, 0.5, 1.0, 1.5}));
    EXPECT_EQ(long_measure.measure_spans.at(0), (TimeSpan{0.0, 3.0}));
}

TEST_F(PerformanceExtractionTest, VelocitiesWithoutDynamicsFavourTheRightHandAndFollowAccents) {
    const std::string accent = "<notations><articulations><accent/></articulations></notations>";
    const std::string strong = "<notations><articulations><strong-accent/></articulations></notations>";
    const std::string both = "<notations><articulations><accent/><strong-accent/></articulations></notations>";
    // The four right-hand quarters differ only in their articulation, so each difference from C5
    // is the effect of the mark.
    const auto performance = extract(piano_score(measure(
        1, attributes("4/4") + note("C5", QUARTER) + note("D5", QUARTER, 1, accent) + note("E5", QUARTER, 1, strong) +
               note("F5", QUARTER, 1, both) + backup(8) + note("C3", 8, 2))));

    EXPECT_EQ(note_with_pitch(performance, 72).velocity, 79);
    EXPECT_EQ(note_with_pitch(performance, 74).velocity, 85);
    EXPECT_EQ(note_with_pitch(performance, 76).velocity, 89);
    // Accents do not add up. The accent gives 6 over the plain 79 and the strong accent 10, and a
    // note with both gets 89, the stronger one, and not 95.
    EXPECT_EQ(note_with_pitch(performance, 77).velocity, 89);
    EXPECT_EQ(note_with_pitch(performance, 48).velocity, 56);
    EXPECT_EQ(note_with_pitch(performance, 48).hand, "left");
    EXPECT_EQ(note_with_pitch(performance, 72).hand, "right");
}

// The direction stands once, before the right hand's note and without a staff, yet the left hand's
// velocity moves with it. Without a mark the level lies between p and mf, and the word Dolce plays
// softer than p.
TEST_F(PerformanceExtractionTest, WrittenDynamicsAndDolceTextSetTheVelocityOfBothHands) {
    struct Case {
        std::string direction;
        int right;
        int left;
    };
    const auto dynamics = [](const std::string& mark) {
        return "<direction><direction-type><dynamics><" + mark + "/></dynamics></direction-type></direction>";
    };
    const std::vector<Case> cases{
        {"", 79, 56},
        {dynamics("p"), 73, 51},
        {dynamics("mf"), 93, 67},
        {dynamics("f"), 108, 79},
        {"<direction><direction-type><words>Dolce</words></direction-type></direction>", 70, 49},
    };
    for (const auto& c : cases) {
        const auto performance = extract(
            piano_score(measure(1, attributes("4/4") + c.direction + note("C5", 8) + backup(8) + note("C3", 8, 2))));
        // The direction is printed with a failure because it is what tells one row of the table
        // from another.
        EXPECT_EQ(note_with_pitch(performance, 72).velocity, c.right) << c.direction;
        EXPECT_EQ(note_with_pitch(performance, 48).velocity, c.left) << c.direction;
    }
}

TEST_F(PerformanceExtractionTest, StaccatoShortensTheReleaseOfEveryPitch) {
    const auto articulation = [](const std::string& names) {
        return "<notations><articulations>" + names + "</articulations></notations>";
    };
    const auto performance = extract(piano_score(measure(
        1, attributes("4/4") + note("C5", QUARTER, 1, articulation("<staccato/>")) +
               note("D5", QUARTER, 1, articulation("<staccatissimo/>")) +
               note("E5", QUARTER, 1, articulation("<staccato/><staccatissimo/>")) + note("F5", QUARTER) +
               backup(8) + note("C3", 8, 2))));

    // A plain quarter lasts 0.5 s. Staccato keeps half of it, 0.25 s, and staccatissimo 0.15 s.
    // With both marks the shorter length holds, so E5 from 1.0 ends at 1.15, and the unmarked F5
    // keeps its full length up to 2.0.
    EXPECT_DOUBLE_EQ(*note_with_pitch(performance, 72).ended_at, 0.25);
    EXPECT_DOUBLE_EQ(*note_with_pitch(performance, 74).ended_at, 0.5 + 0.15);
    EXPECT_DOUBLE_EQ(*note_with_pitch(performance, 76).ended_at, 1.0 + 0.15);
    EXPECT_DOUBLE_EQ(*note_with_pitch(performance, 77).ended_at, 2.0);
}

TEST_F(PerformanceExtractionTest, ChordsGiveOneEventPerPitchAndSimultaneousNotesSortByPitch) {
    // A note with the chord element shares the onset of the note before it and does not move the
    // time on. A single backup of one bar therefore still leads to the start for the left hand.
    const auto performance = extract(piano_score(measure(
        1, attributes("4/4") + note("G4", 8) + note("E4", 8, 1, "", "<chord/>") + note("C5", 8, 1, "", "<chord/>") +
               backup(8) + note("C3", 8, 2))));

    // The file order is 67, 64, 72, 48. All four start at 0.0, so the pitch alone decides, across
    // both hands.
    EXPECT_EQ(pitches_of(performance), (std::vector<int>{48, 64, 67, 72}));
    for (const auto& note : performance.notes) {
        EXPECT_DOUBLE_EQ(note.started_at, 0.0);
        EXPECT_DOUBLE_EQ(*note.ended_at, 2.0);
    }
}

// A unison of two voices of a hand is one key struck once, held as long as its longer note up to the
// key's next strike; the same pitch in the other hand, or struck later in the voice, is a note of its
// own. A flawless play, each key released where it is struck again, scores 100.
TEST_F(PerformanceExtractionTest, AUnisonOfTwoVoicesOfAHandIsStruckOnce) {
    // The 16 is the length of the voice element being replaced. The note must be written in voice
    // 1, since `replace` throws when `find` comes back empty-handed.
    const auto second_voice = [](std::string xml) { return xml.replace(xml.find("<voice>1</voice>"), 16, "<voice>2</voice>"); };
    const auto performance = extract(piano_score(measure(
        1, attributes("4/4") + note("E4", 2) + note("E4", 2) + note("E4", 4) + backup(8) + second_voice(note("E4", 4)) +
               second_voice(note("E4", 4)) + backup(8) + note("E4", 8, 2))));

    std::vector<std::pair<double, double>> right;
    int left = 0;
    for (const auto& note : performance.notes) {
        if (note.hand == "right") {
            right.emplace_back(note.started_at, *note.ended_at);
        } else {
            ++left;
        }
    }
    // At 0.0 the voices hold E4 for 0.5 s and 1.0 s. The longer would last to 1.0, but the key is
    // struck again at 0.5 and so ends there. At 1.0 both voices hold to 2.0 and leave one note.
    EXPECT_EQ(right, (std::vector<std::pair<double, double>>{{0.0, 0.5}, {0.5, 1.0}, {1.0, 2.0}}));
    EXPECT_EQ(left, 1);
    // The keys as a keyboard plays the written notes: the right hand's E4 at 0, 0.5 and 1.0 s, each
    // up at the next, the last and the left hand's E4 to the end of the bar.
    std::vector<NoteEvent> played;
    for (const auto& note : performance.notes) {
        // The left hand's E4 also starts at 0.0, so the hand has to be checked too, or it would be
        // released at 0.5.
        const bool first_strike = note.hand == "right" && note.started_at == 0.0;
        played.push_back(note.with_ended_at(first_strike ? 0.5 : note.started_at == 0.5 ? 1.0 : 2.0));
    }
    EXPECT_EQ(PerformanceScorer{}.assess(performance.notes, played, LearnerLevel::ADVANCED).score, 100);
}

TEST_F(PerformanceExtractionTest, PrintedRestsAreKeptLeftHandFirst) {
    const auto performance = extract(piano_score(measure(
        1, attributes("4/4") + rest(QUARTER) + note("C5", 6) + backup(8) + rest(QUARTER, 2) +
               rest(QUARTER, 2, " print-object=\"no\"") + note("C3", 4, 2))));

    // The hidden rest from 0.5 to 1.0 is dropped. The other two share their times, and the left
    // one comes first although it is written later. Their measure is the printed number 1, not the
    // table index 0.
    ASSERT_EQ(performance.rests.size(), 2U);
    EXPECT_EQ(performance.rests[0], (RestEvent{0.0, 0.5, 1, "left"}));
    EXPECT_EQ(performance.rests[1], (RestEvent{0.0, 0.5, 1, "right"}));
}

TEST_F(PerformanceExtractionTest, PedalArgumentsDecideWhereThePedalComesFrom) {
    const std::string xml = piano_score(
        measure(1, attributes("4/4") + note("C5", 8) + backup(8) + pedal("start") + note("C3", 4, 2) +
                       note("E3", 4, 2) + pedal("stop")) +
        measure(2, note("D5", 8) + backup(8) + pedal("start") + note("C3", 4, 2) + note("E3", 4, 2) + pedal("stop")));

    // The marks win over the measures argument: the set holds 1 and 2, where the marks stand, and
    // the given 7 is ignored.
    const auto from_marks = extract(xml, {4, 4}, {std::set<int>{7}, std::nullopt});
    EXPECT_EQ(from_marks.pedal_measures, (std::set<int>{1, 2}));
    EXPECT_EQ(from_marks.pedal_spans, (std::vector<TimeSpan>{{0.0, 2.0}, {2.0, 4.0}}));

    // With the marks set aside, the measures come from the argument, and the spans follow the left
    // hand's half notes of one second each.
    const auto inferred = extract(xml, {4, 4}, {std::set<int>{7}, std::vector<TimeSpan>{}});
    EXPECT_EQ(inferred.pedal_measures, (std::set<int>{7}));
    EXPECT_EQ(inferred.pedal_spans, (std::vector<TimeSpan>{{0.0, 1.0}, {1.0, 2.0}, {2.0, 3.0}, {3.0, 4.0}}));

    // The given spans come back sorted and without the repeated one. Spans that only touch, here
    // at 1.0, stay separate.
    const auto given = extract(xml, {4, 4}, {std::set<int>{3}, std::vector<TimeSpan>{{1.0, 3.0}, {0.5, 1.0}, {1.0, 3.0}}});
    EXPECT_EQ(given.pedal_spans, (std::vector<TimeSpan>{{0.5, 1.0}, {1.0, 3.0}}));
    // C5 is released at 2.0, inside the span from 1.0 to 3.0, so it sounds until the pedal lifts.
    EXPECT_DOUBLE_EQ(*note_with_pitch(given, 72).sounding_ended_at, 3.0);
}

TEST_F(PerformanceExtractionTest, OrnamentsFindTheirWrittenNoteAndTiedNotesAreNotOrnamented) {
    const std::string turn = "<notations><ornaments><turn/></ornaments></notations>";
    const std::string tied_trill =
        "<tie type=\"start\"/><notations><tied type=\"start\"/><ornaments><trill-mark/></ornaments></notations>";
    // The turn stands on the second of two equal pitches, so it has to be matched by position as
    // well as by pitch. The trill stands on a note tied to the next one.
    const auto performance = extract(piano_score(
        measure(1, attributes("4/4") + note("C5", QUARTER) + note("C5", QUARTER, 1, turn) +
                       note("E5", QUARTER, 1, tied_trill) + note("E5", QUARTER, 1, "<tie type=\"stop\"/>") +
                       backup(8) + note("C3", 8, 2))));

    // An empty optional never equals 0.5, so plain notes are not counted. The realized notes are
    // recognised by the written onset they carry.
    const auto realized = std::count_if(performance.notes.begin(), performance.notes.end(), [](const NoteEvent& n) {
        return n.notation_started_at == 0.5;
    });
    EXPECT_GT(realized, 1);
    EXPECT_DOUBLE_EQ(note_with_pitch(performance, 72).started_at, 0.0);
    EXPECT_FALSE(note_with_pitch(performance, 72).notation_started_at);
    const auto& tied = note_with_pitch(performance, 76);
    EXPECT_DOUBLE_EQ(tied.started_at, 1.0);
    EXPECT_DOUBLE_EQ(*tied.ended_at, 2.0);
    // A realized trill would strike E5 again and again. A count of one shows that the tied pair
    // stayed a single held note.
    EXPECT_EQ(std::count_if(performance.notes.begin(), performance.notes.end(),
                            [](const NoteEvent& n) { return n.pitch == 76; }),
              1);
}

TEST_F(PerformanceExtractionTest, GraceNotesAreLaidOutBeforeTheirMainNote) {
    const auto performance = extract(piano_score(
        measure(1, attributes("4/4") + note("C5", 4) + note("E5", 0, 1, "", "<grace slash=\"yes\"/>") +
                       note("D5", 4) + backup(8) + note("C3", 8, 2))));

    const auto& grace = note_with_pitch(performance, 76);
    // The grace note keeps its main note's onset, 1.0, as its written start while it sounds
    // earlier. Its length is a thirty-second note: a quarter of 0.5 s divided by 8.
    EXPECT_EQ(grace.notation_started_at, 1.0);
    EXPECT_LT(grace.started_at, 1.0);
    EXPECT_DOUBLE_EQ(*grace.ended_at - grace.started_at, 0.5 / 8);
}

// Another instrument beside the piano contributes nothing; alone, its
// melody is the lesson's.
TEST_F(PerformanceExtractionTest, AnotherInstrumentBesideThePianoContributesNothing) {
    const std::string violin = measure(1, attributes("4/4", "", 1) + note("A4", 8));
    const std::string right = measure(1, attributes("4/4", "", 1) + note("C5", 8));
    const auto performance = extract(score_document({{"Violin", violin}, {"Right Hand", right}}));
    // The violin is the first part in both scores, so the order of the parts does not decide which
    // one is read.
    EXPECT_EQ(pitches_of(performance), (std::vector<int>{72}));
    EXPECT_EQ(pitches_of(extract(score_document({{"Violin", violin}}))), (std::vector<int>{69}));
}

}  // namespace
}  // namespace cantaro::practice::musicxml
