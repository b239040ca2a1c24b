/*
 * Checks the notation rules that work on single notes and on whole scores. The ornament tests
 * build pitches and notes directly and look at the neighbours, order and lengths that realize
 * returns; the key, signature and loudness tests parse short documents made with the fixtures.
 * Lengths are in quarters and pitches are mostly compared as MIDI numbers.
 */
#include <gtest/gtest.h>

#include "foundation/exceptions.hpp"
#include "practice/musicxml/key_analysis.hpp"
#include "practice/musicxml/notation_library.hpp"
#include "score_model_fixtures.hpp"

namespace cantaro::practice::musicxml {
namespace {

using namespace fixtures;

// Flattens a realization into playing order: ornament notes before, the principal if one is left,
// then those after. An absent principal adds nothing, so tests that care check it separately.
std::vector<int> midi_of(const OrnamentRealization& realization) {
    std::vector<int> pitches;
    for (const auto& note : realization.before) {
        pitches.push_back(note.midi());
    }
    if (realization.principal) {
        pitches.push_back(realization.principal->midi());
    }
    for (const auto& note : realization.after) {
        pitches.push_back(note.midi());
    }
    return pitches;
}

// MIDI 64, the reference for the numbers expected below.
const Pitch E4{'E', 0.0, 4};

TEST(ScoreModelOrnaments, NeighboursTakeTheKeySignatureAccidental) {
    // The arguments are the pitch, the direction and the sharps of the key, negative for flats.
    // With two sharps F is raised, so E5 goes up to F sharp. The note's own accidental is not
    // carried over: C sharp without a signature goes up to D natural. The octave changes between B
    // and C.
    EXPECT_EQ(neighbour_pitch(Pitch{'E', 0.0, 5}, 1, 2), (Pitch{'F', 1.0, 5}));
    EXPECT_EQ(neighbour_pitch(Pitch{'C', 1.0, 5}, 1, 0), (Pitch{'D', 0.0, 5}));
    EXPECT_EQ(neighbour_pitch(Pitch{'C', 1.0, 5}, -1, 0), (Pitch{'B', 0.0, 4}));
    EXPECT_EQ(neighbour_pitch(Pitch{'B', 0.0, 4}, 1, -1), (Pitch{'C', 0.0, 5}));
    EXPECT_EQ(neighbour_pitch(Pitch{'C', 0.0, 4}, -1, -1), (Pitch{'B', -1.0, 3}));
}

TEST(ScoreModelOrnaments, NeighboursCrossOctavesAndTakeEveryKeyAccidental) {
    struct Case {
        Pitch pitch;
        int sharps;
        int upper;
        int lower;
    };
    // The extreme keys show that the signature decides, not a fixed interval. With seven sharps
    // the lower neighbour of F natural is E sharp, 65, the same key as the note itself; with seven
    // flats the upper neighbour of E natural is F flat, 64.
    const Case cases[] = {
        {{'E', 0.0, 4}, 0, 65, 62},  {{'E', 0.0, 4}, 2, 66, 62},  {{'E', 0.0, 5}, 2, 78, 74},
        {{'C', 0.0, 5}, 0, 74, 71},  {{'B', 0.0, 3}, 0, 60, 57},  {{'C', 0.0, 4}, -1, 62, 58},
        {{'A', 0.0, 4}, -3, 70, 67}, {{'F', 0.0, 4}, 7, 68, 65},  {{'E', 0.0, 4}, -7, 64, 61},
        {{'B', 0.0, 4}, 1, 72, 69},
    };
    for (const auto& c : cases) {
        // Enharmonic spellings share a MIDI number, so this table checks the sound only; the test
        // above compares spelling.
        EXPECT_EQ(neighbour_pitch(c.pitch, 1, c.sharps).midi(), c.upper)
            << c.pitch.name_with_octave() << " " << c.sharps;
        EXPECT_EQ(neighbour_pitch(c.pitch, -1, c.sharps).midi(), c.lower)
            << c.pitch.name_with_octave() << " " << c.sharps;
    }
}

TEST(ScoreModelOrnaments, NeighboursOfAStepThatIsNoLetterAreRefused) {
    EXPECT_THROW((void)neighbour_pitch(Pitch{'H', 0.0, 4}, 1, 0), ValidationError);
}

TEST(ScoreModelOrnaments, TurnIsUpperPrincipalLowerPrincipal) {
    const auto& library = NOTATION_LIBRARY;
    // In E with no sharps the neighbours are F, 65, and D, 62. The principal is empty, so the
    // closing 64 is itself an ornament note. With two sharps only the upper note changes, to 66.
    const auto realization = library.expressions.turn().realize(library.note.note(E4, 0.5), 0);
    EXPECT_EQ(midi_of(realization), (std::vector<int>{65, 64, 62, 64}));
    EXPECT_FALSE(realization.principal);
    EXPECT_EQ(midi_of(library.expressions.turn().realize(library.note.note(E4, 0.5), 2)),
              (std::vector<int>{66, 64, 62, 64}));
}

TEST(ScoreModelOrnaments, InvertedMordentLeavesThePrincipalForTheRest) {
    const auto mordent = NOTATION_LIBRARY.expressions.inverted_mordent();
    // The two ornament notes take 0.125 each, which leaves 0.5 - 0.25 = 0.25 for the principal.
    const auto long_note = mordent.realize(NotationNote{E4, 0.5}, 0);
    EXPECT_EQ(midi_of(long_note), (std::vector<int>{64, 65, 64}));
    EXPECT_DOUBLE_EQ(long_note.before[0].quarter_length, 0.125);
    EXPECT_DOUBLE_EQ(long_note.principal->quarter_length, 0.25);
    // The ornament notes shrink with a shorter note: 0.05 each, leaving 0.2 - 0.1 = 0.1.
    const auto short_note = mordent.realize(NotationNote{E4, 0.2}, 0);
    EXPECT_DOUBLE_EQ(short_note.before[1].quarter_length, 0.05);
    EXPECT_DOUBLE_EQ(short_note.principal->quarter_length, 0.1);
}

TEST(ScoreModelOrnaments, TrillAlternatesInPairsOfTheNoteLength) {
    Ornament trill = NOTATION_LIBRARY.expressions.trill();
    // Four notes of 0.125 fill the half quarter exactly, which makes two pairs.
    trill.set_note_length(0.5 / 4);
    EXPECT_EQ(midi_of(trill.realize(NotationNote{E4, 0.5}, 0)), (std::vector<int>{64, 65, 64, 65}));
    // Seventeen notes would fit, but the trill is built from pairs of principal and upper note, so
    // only 16 come out.
    trill.set_note_length(2.0 / 17);
    EXPECT_EQ(trill.realize(NotationNote{E4, 2.0}, 0).before.size(), 16U);
    // With the default length a note this short still gets one full pair, its notes cut to 0.1
    // each.
    const auto default_trill = NOTATION_LIBRARY.expressions.trill().realize(NotationNote{E4, 0.2}, 0);
    EXPECT_EQ(midi_of(default_trill), (std::vector<int>{64, 65}));
    EXPECT_DOUBLE_EQ(default_trill.before[0].quarter_length, 0.1);
}

TEST(ScoreModelOrnaments, RealisingOnANoteWithoutLengthFails) {
    EXPECT_THROW((void)NOTATION_LIBRARY.expressions.turn().realize(NotationNote{E4, 0.0}, 0), ValidationError);
}

TEST(ScoreModelOrnaments, TrillThatWouldOutgrowTheNoteBoundFails) {
    // A length of a million quarters would need a huge number of trill notes; it must raise an
    // error rather than build them.
    EXPECT_THROW((void)NOTATION_LIBRARY.expressions.trill().realize(NotationNote{E4, 1.0e6}, 0),
                 ValidationError);
}

TEST(ScoreModelKey, EstimatesKeysFromWeightedPitchClasses) {
    const std::string g_major = note_xml("G", 4, 4) + note_xml("B", 4, 2) + note_xml("D", 5, 2) +
                                note_xml("F", 5, 1, "", 1) + note_xml("A", 4, 1) + note_xml("C", 5, 1) +
                                note_xml("E", 5, 1) + note_xml("G", 4, 4);
    // The durations add up to 16 quarters, hence the 16/4 measure. The written signature has no
    // sharps, so the expected single sharp can only come from the notes, where G alone takes 8 of
    // the 16 quarters.
    const auto key = estimate_key(*read_xml(single_part_xml(measure_xml("1", attributes_xml(1, 16) + g_major))));
    EXPECT_EQ(key.tonic_pitch_class, 7);
    EXPECT_EQ(key.mode, "major");
    EXPECT_EQ(key.sharps, 1);

    // Includes B natural, the raised seventh of C minor, which must not upset the result: the
    // signature stays at three flats.
    const std::string c_minor = note_xml("C", 4, 4) + note_xml("E", 4, 2, "", -1) + note_xml("G", 4, 2) +
                                note_xml("A", 4, 1, "", -1) + note_xml("B", 4, 1) + note_xml("D", 5, 1) +
                                note_xml("C", 5, 4);
    const auto minor = estimate_key(*read_xml(single_part_xml(measure_xml("1", attributes_xml(1, 15) + c_minor))));
    EXPECT_EQ(minor.tonic_pitch_class, 0);
    EXPECT_EQ(minor.mode, "minor");
    EXPECT_EQ(minor.sharps, -3);
}

TEST(ScoreModelKey, AScoreWithoutNotesIsCMajor) {
    // A rest adds no pitch weight, so there is nothing to estimate from and the default key is
    // returned.
    const auto key = estimate_key(*read_xml(single_part_xml(measure_xml("1", attributes_xml() + rest_xml(4)))));
    EXPECT_EQ(key.sharps, 0);
    EXPECT_EQ(key.mode, "major");
}

TEST(ScoreModelKey, FirstSignaturesInWalkOrder) {
    // The second measure changes both key and meter, so taking the last signature instead of the
    // first would show up as 2 and 4.
    const auto score = read_xml(single_part_xml(measure_xml("1", attributes_xml(1, 3, 4, -3) + note_xml("C", 4, 3)) +
                                                measure_xml("2", attributes_xml(1, 4, 4, 2) + note_xml("C", 4, 4))));
    EXPECT_EQ(first_key_signature(*score)->sharps(), -3);
    EXPECT_EQ(first_time_signature(*score)->numerator(), 3);
    EXPECT_EQ(first_time_signature(*score)->denominator(), 4);
}

TEST(ScoreModelLoudness, ComesFromTheNoteDynamicsAttribute) {
    const auto score = read_xml(single_part_xml(measure_xml(
        "1", attributes_xml() + note_xml("C", 4, 2, "", 0, " dynamics=\"100\"") + note_xml("C", 4, 2))));
    const auto notes = notes_and_chords(*score);
    // MusicXML gives dynamics as a percentage of a forte velocity of 90, so 100 becomes 90 out of
    // 127. A note without the attribute has no loudness at all rather than a default one.
    EXPECT_DOUBLE_EQ(*notes[0]->realized_loudness(), 90.0 / 127.0);
    EXPECT_EQ(notes[1]->realized_loudness(), std::nullopt);
}

}  // namespace
}  // namespace cantaro::practice::musicxml
