// Dynamics, expressive text and accompaniment shaping read from small MusicXML
// scores through the score model's reader.
#include <gtest/gtest.h>

#include <string>

#include "foundation/log_capture.hpp"
#include "practice/musicxml/dynamics.hpp"
#include "practice/musicxml/expressive_text.hpp"
#include "practice/musicxml/repeat_unfolding.hpp"
#include "practice/musicxml/score_reader.hpp"

namespace cantaro::practice {
namespace {

using musicxml::GeneralNote;
using musicxml::Score;

// The attributes go right behind the first '>' in measures, so that string must begin with the
// opening tag of a measure. With two divisions to a quarter, a quarter lasts 2 and an eighth 1,
// the durations the note helpers below write.
std::string musicxml_score(const std::string& attributes, const std::string& measures) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<score-partwise version="3.1">
  <part-list><score-part id="P1"><part-name>Piano</part-name></score-part></part-list>
  <part id="P1">)" + measures.substr(0, measures.find('>') + 1) +
           "<attributes><divisions>2</divisions>" + attributes + "</attributes>" +
           measures.substr(measures.find('>') + 1) + R"(</part>
</score-partwise>)";
}

const std::string FOUR_FOUR = "<time><beats>4</beats><beat-type>4</beat-type></time>";

std::string quarter(const char* step = "C", int octave = 4) {
    return std::string("<note><pitch><step>") + step + "</step><octave>" + std::to_string(octave) +
           "</octave></pitch><duration>2</duration><voice>1</voice><type>quarter</type></note>";
}

std::string eighth(const char* step = "C", int octave = 3) {
    return std::string("<note><pitch><step>") + step + "</step><octave>" + std::to_string(octave) +
           "</octave></pitch><duration>1</duration><voice>1</voice><type>eighth</type></note>";
}

// A direction takes effect at the point where it stands among the notes, so the order in which
// callers join the strings sets its offset.
std::string direction(const std::string& type) {
    return "<direction><direction-type>" + type + "</direction-type></direction>";
}

std::string dynamics(const char* kind) { return direction(std::string("<dynamics><") + kind + "/></dynamics>"); }

std::string measure(int number, const std::string& content) {
    return "<measure number=\"" + std::to_string(number) + "\">" + content + "</measure>";
}

std::string four_quarters() { return quarter() + quarter("D") + quarter("E") + quarter("F"); }

std::shared_ptr<const Score> read(const std::string& text) { return musicxml::read_score_from_bytes(text); }

// The pointers refer into the score and do not own the notes, so callers must keep the score alive
// while using them.
std::vector<const GeneralNote*> notes_of(const Score& score) { return musicxml::notes_and_chords(score); }

// p, a crescendo from the first note to the first note of measure 2 (a wedge
// stop closes on the note before it), where f stands; free-text dynamics in
// measure 3 count for nothing.
std::shared_ptr<const Score> crescendo_score() {
    return read(musicxml_score(
        FOUR_FOUR,
        measure(1, dynamics("p") + direction(R"(<wedge type="crescendo"/>)") + four_quarters()) +
            measure(2, dynamics("f") + quarter() + direction(R"(<wedge type="stop"/>)") + quarter("D") +
                           quarter("E") + quarter("F")) +
            measure(3, direction("<dynamics><other-dynamics>piu f</other-dynamics></dynamics>") + four_quarters())));
}

TEST(DynamicProfileScoreTest, CollectsMarksAndHairpinsOfTheWrittenScore) {
    const auto score = crescendo_score();
    const auto profile = dynamic_profile(*score);
    // Offsets count quarters from the start of the score, so measure 2 begins at 4.0. That offset
    // appears twice because the f stands there and the hairpin ends there too. The free text in
    // measure 3 adds no point at 8.0.
    EXPECT_EQ(profile.points, (std::vector<ScorePoint>{{0.0, 0.35}, {4.0, 0.7}, {4.0, 0.7}}));
    EXPECT_EQ(profile.wedges, (std::vector<DynamicWedge>{{0.0, 4.0, 0.35, 0.7}}));
    EXPECT_EQ(profile.measure_offsets, (MeasureOffsets{{1, 0.0}, {2, 4.0}, {3, 8.0}}));
}

TEST(DynamicProfileScoreTest, EveryNoteGetsTheLevelAtItsWrittenPosition) {
    const auto score = crescendo_score();
    const auto profile = dynamic_profile(*score);
    // Inside the hairpin the level rises in a straight line with the offset: at 1.0 it is 0.35 +
    // 0.35 * 1 / 4 = 0.4375, at 2.0 it is 0.525. From 4.0 on, the f holds to the end.
    const std::vector<double> expected{0.35,   0.4375, 0.525, 0.6125, 0.7, 0.7, 0.7, 0.7,
                                       0.7,    0.7,    0.7,   0.7};
    const auto notes = notes_of(*score);
    ASSERT_EQ(notes.size(), expected.size());
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const auto level = dynamic_scalar_at(*notes[i], notes[i]->measure(), profile);
        // The level is optional and is dereferenced next, so an empty one has to stop the test
        // here.
        ASSERT_TRUE(level) << "note " << i;
        EXPECT_NEAR(*level, expected[i], 1e-12 /* interpolation rounding */) << "note " << i;
    }
}

TEST(DynamicProfileScoreTest, RepeatedPassagesGetTheirWrittenLevelsAndTouchOnEveryPass) {
    const auto written = read(musicxml_score(
        FOUR_FOUR,
        measure(1, R"(<barline location="left"><repeat direction="forward"/></barline>)" + dynamics("p") +
                       four_quarters()) +
            measure(2, dynamics("f") + direction("<words>dolce</words>") + four_quarters() +
                           R"(<barline location="right"><repeat direction="backward"/></barline>)") +
            measure(3, four_quarters())));
    // Both profiles come from the written score, while the notes looked up below come from the
    // unfolded one. The lookup therefore has to go by the printed measure and the place within it;
    // by playing time, the second pass of measure 1 would start at 8.0 and get the level of
    // measure 3.
    const auto profile = dynamic_profile(*written);
    const auto touch = expressive_text_profile(*written);
    const auto performed = musicxml::unfold_repeats(*written);
    // Measures 1 and 2 are played twice. Each holds four quarters, so note i belongs to printed[i
    // / 4]; note 9, for example, falls in the second pass of measure 1.
    const std::vector<int> printed{1, 2, 1, 2, 3};
    const auto notes = notes_of(*performed);
    ASSERT_EQ(notes.size(), 4 * printed.size());
    for (std::size_t i = 0; i < notes.size(); ++i) {
        EXPECT_EQ(notes[i]->measure()->number(), printed[i / 4]);
        // On the second pass measure 1 must drop back to p, although the f of measure 2 has
        // already been played.
        EXPECT_EQ(dynamic_scalar_at(*notes[i], notes[i]->measure(), profile), printed[i / 4] == 1 ? 0.35 : 0.7)
            << "note " << i;
        // The touch returns to 1.0 in the same way, since the dolce is written at measure 2.
        EXPECT_EQ(expressive_text_scale_at(*notes[i], notes[i]->measure(), touch), printed[i / 4] == 1 ? 1.0 : 0.88)
            << "note " << i;
    }
}

TEST(DynamicProfileScoreTest, ScoreWithoutDynamicsGivesNoLevel) {
    const auto score = read(musicxml_score(FOUR_FOUR, measure(1, four_quarters())));
    const auto profile = dynamic_profile(*score);
    // The measure offsets are filled in even when there are no marks, and the level stays empty
    // instead of falling back to a default.
    EXPECT_EQ(profile, (DynamicProfile{{}, {}, {{1, 0.0}}}));
    EXPECT_EQ(dynamic_scalar_at(*notes_of(*score).front(), notes_of(*score).front()->measure(), profile), std::nullopt);
}

TEST(DynamicProfileScoreTest, UnterminatedHairpinIsSkipped) {
    // The wedge has a start but no stop, so it has no end offset to interpolate to. The mf before
    // it must still be recorded.
    const auto score = read(musicxml_score(
        FOUR_FOUR, measure(1, dynamics("mf") + direction(R"(<wedge type="diminuendo"/>)") + four_quarters())));
    const auto profile = dynamic_profile(*score);
    EXPECT_EQ(profile.points, (std::vector<ScorePoint>{{0.0, 0.55}}));
    EXPECT_TRUE(profile.wedges.empty());
}

TEST(DynamicProfileScoreTest, HairpinOnAnUnplacedNoteIsSkippedWithADebugLog) {
    Score score;
    auto& part = score.add_part("P1", std::nullopt);
    auto& bar = part.add_measure(musicxml::MeasureInfo{1, "1", false, musicxml::Rational(4), {}});
    musicxml::NoteAttributes quarter_note;
    quarter_note.duration = musicxml::Rational(1);
    const auto& placed = bar.add_element(std::make_unique<musicxml::Note>(
        musicxml::Placement{musicxml::Rational(0), "1"}, quarter_note, musicxml::Pitch{'C', 0.0, 4}, std::nullopt));
    // This note is never added to a measure, so no offset in the score can be found for it as the
    // end of the hairpin.
    const musicxml::Note unplaced(musicxml::Placement{musicxml::Rational(2), "1"}, quarter_note,
                                  musicxml::Pitch{'D', 0.0, 4}, std::nullopt);
    part.add_spanner(musicxml::SpannerKind::CRESCENDO, musicxml::as_note_or_chord(&placed), &unplaced);

    // The capture has to exist before dynamic_profile runs, or the record checked below would be
    // missed.
    test_support::LogCapture log;
    EXPECT_EQ(dynamic_profile(score), (DynamicProfile{{}, {}, {{1, 0.0}}}));
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].level, spdlog::level::debug);
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // prefix and leaves the rest of the message free.
    EXPECT_EQ(records[0].message.rfind("Could not resolve dynamic wedge offsets", 0), 0U);
}

TEST(DynamicProfileScoreTest, ChordsArePlacedLikeNotes) {
    // The chord element makes the second note share the onset of the first, so the pair takes up
    // one quarter and the reader yields a single chord.
    const std::string chord = "<note><pitch><step>C</step><octave>4</octave></pitch><duration>2</duration><voice>1</voice></note>"
                              "<note><chord/><pitch><step>E</step><octave>4</octave></pitch><duration>2</duration><voice>1</voice></note>";
    const auto score = read(musicxml_score(FOUR_FOUR, measure(1, quarter() + dynamics("ff") + chord + quarter() + quarter())));
    const auto notes = notes_of(*score);
    ASSERT_EQ(notes[1]->kind(), musicxml::ElementKind::CHORD);
    const auto profile = dynamic_profile(*score);
    // Once a score has a dynamic mark, notes before the first one get 0.5. This differs from a
    // score without marks, where the level is empty.
    EXPECT_EQ(dynamic_scalar_at(*notes[0], notes[0]->measure(), profile), 0.5);
    EXPECT_EQ(dynamic_scalar_at(*notes[1], notes[1]->measure(), profile), 0.85);
}

TEST(DynamicProfileScoreTest, UnplaceableNotesGetNoLevel) {
    const auto score = crescendo_score();
    const auto profile = dynamic_profile(*score);
    const auto* note = notes_of(*score).front();
    // Number 9 does not occur in the measure offsets of the profile. The score is kept in a
    // variable because unknown_measure points into it.
    const auto elsewhere = read(musicxml_score(FOUR_FOUR, measure(9, four_quarters())));
    const auto* unknown_measure = notes_of(*elsewhere).front();

    EXPECT_EQ(dynamic_scalar_at(*note, nullptr, profile), std::nullopt);
    EXPECT_EQ(dynamic_scalar_at(*unknown_measure, unknown_measure->measure(), profile), std::nullopt);

    // The capture starts after the two lookups above, so the single record belongs to the next
    // call, where the measure given is not the one that holds the note.
    test_support::LogCapture log;
    EXPECT_EQ(dynamic_scalar_at(*note, notes_of(*score).back()->measure(), profile), std::nullopt);
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].level, spdlog::level::debug);
    EXPECT_EQ(records[0].message.rfind("Could not resolve a score element offset", 0), 0U);
}

// Dolce in the lower staff of a two-staff piano part, on the third beat of measure 2.
std::shared_ptr<const Score> dolce_score(const char* text) {
    const std::string two_staves = "<staves>2</staves>" + FOUR_FOUR;
    // Eight divisions are a full 4/4 measure, so this moves back to the barline and the lower
    // voice starts together with the upper one.
    const std::string lower_voice = "<backup><duration>8</duration></backup>";
    // A half note lasts 4 divisions, so the second one in a measure starts on the third beat. In
    // measure 2 that is offset 4.0 + 2.0 = 6.0.
    const auto lower = [](const char* step) {
        return std::string("<note><pitch><step>") + step +
               "</step><octave>3</octave></pitch><duration>4</duration><voice>2</voice><type>half</type><staff>2</staff></note>";
    };
    return read(musicxml_score(
        two_staves,
        measure(1, four_quarters() + lower_voice + lower("C") + lower("G")) +
            measure(2, four_quarters() + lower_voice + lower("C") +
                           "<direction><direction-type><words>" + text + "</words></direction-type><staff>2</staff></direction>" +
                           lower("G"))));
}

TEST(ExpressiveTextScoreTest, DolceScalesEveryPartFromItsPositionOn) {
    const auto score = dolce_score("DOLCE e legato");
    const auto profile = expressive_text_profile(*score);
    // Letter case does not matter, and the word is found inside a longer text.
    EXPECT_EQ(profile.points, (std::vector<ScorePoint>{{6.0, DOLCE_TOUCH_SCALE}}));
    // The reader splits the two staves into separate parts. The loop below relies on this to show
    // that a mark in the lower staff also scales the upper one.
    ASSERT_EQ(score->parts().size(), 2U);
    for (const auto* note : notes_of(*score)) {
        const double offset = note->score_offset().to_double();
        // The scale applies from the mark's own offset onwards, so a note exactly at 6.0 already
        // gets 0.88 and one at 5.0 keeps 1.0.
        EXPECT_EQ(expressive_text_scale_at(*note, note->measure(), profile), offset >= 6.0 ? 0.88 : 1.0)
            << note->measure()->part()->id() << " at " << offset;
    }
}

TEST(ExpressiveTextScoreTest, OtherTextsChangeNothing) {
    // A text without dolce leaves no point in the profile, and the scale is then the neutral 1.0
    // throughout.
    const auto score = dolce_score("espressivo");
    const auto profile = expressive_text_profile(*score);
    EXPECT_TRUE(profile.points.empty());
    for (const auto* note : notes_of(*score)) {
        EXPECT_EQ(expressive_text_scale_at(*note, note->measure(), profile), 1.0);
    }
}

TEST(ExpressiveTextScoreTest, UnplaceableNotesKeepTheirTouch) {
    const auto score = dolce_score("dolce");
    const auto profile = expressive_text_profile(*score);
    const auto notes = notes_of(*score);
    // Where the dynamics lookup returns an empty value, this one returns the neutral 1.0, so
    // callers can multiply by it without a check. A null measure is tried before the log capture
    // begins.
    EXPECT_EQ(expressive_text_scale_at(*notes.back(), nullptr, profile), 1.0);

    test_support::LogCapture log;
    // The measure given is not the one that holds the note, so its place cannot be worked out. The
    // result is still 1.0, but a debug record is written.
    EXPECT_EQ(expressive_text_scale_at(*notes.back(), notes.front()->measure(), profile), 1.0);
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].level, spdlog::level::debug);
    EXPECT_EQ(records[0].message.rfind("Could not resolve expressive text position", 0), 0U);
}

TEST(ShapeCompoundAccompanimentScoreTest, ShapesTheEighthsOfATwelveEightMeasure) {
    const std::string twelve_eight = "<time><beats>12</beats><beat-type>8</beat-type></time>";
    std::string content;
    // Ten eighths and the closing quarter add up to the twelve eighths of the measure.
    for (int i = 0; i < 10; ++i) {
        content += eighth();
    }
    content += "<note><pitch><step>C</step><octave>3</octave></pitch><duration>2</duration><voice>1</voice><type>quarter</type></note>";
    const auto score = read(musicxml_score(twelve_eight, measure(1, content)));
    // From a base of 70, each group of three eighths is shifted by +7, -5 and -2, and the four
    // groups add a further 0, 1, 2 and 1. The third group thus gives 70 + 7 + 2 = 79, then 67 and
    // 70. The last entry is the quarter, which keeps 70 because it is not an eighth.
    const std::vector<int> expected{77, 65, 68, 78, 66, 69, 79, 67, 70, 78, 70};
    const auto notes = notes_of(*score);
    ASSERT_EQ(notes.size(), expected.size());
    for (std::size_t i = 0; i < notes.size(); ++i) {
        EXPECT_EQ(shape_compound_accompaniment(70, *notes[i], notes[i]->measure(), {12, 8}), expected[i]) << i;
        // The metre passed in decides, not the one written in the score: with 6/8 the same notes
        // stay at 70.
        EXPECT_EQ(shape_compound_accompaniment(70, *notes[i], notes[i]->measure(), {6, 8}), 70) << i;
        // Without a measure the position in the bar is unknown, so the velocity comes back
        // unchanged.
        EXPECT_EQ(shape_compound_accompaniment(70, *notes[i], nullptr, {12, 8}), 70) << i;
    }
}

}  // namespace
}  // namespace cantaro::practice
