// Reading details that exported lessons rely on: direction offsets, whole-measure
// rests, chords written across both staves and part names.
#include <gtest/gtest.h>

#include "practice/musicxml/score.hpp"
#include "score_model_fixtures.hpp"

namespace cantaro::practice::musicxml {
namespace {

using namespace fixtures;

// One placement of a dynamic: the XML that goes into its direction, and the expected place in
// quarters from the measure's start.
struct DirectionOffsetCase {
    std::string name;
    std::string offset_xml;
    Rational expected;
};

class ScoreModelDirectionOffset : public ::testing::TestWithParam<DirectionOffsetCase> {};

// A dynamic written after a half note (two divisions a quarter).
TEST_P(ScoreModelDirectionOffset, MovesTheMarkOnlyWhenTheOffsetSounds) {
    // The first C lasts 4 / 2 = 2 quarters, so a mark that is not moved stands at 2.
    const auto score = read_xml(single_part_xml(measure_xml(
        "1", attributes_xml(2) + note_xml("C", 4, 4) + direction_xml("<dynamics><p/></dynamics>", GetParam().offset_xml) +
                 note_xml("C", 4, 4))));
    const auto dynamics = elements_of<Dynamic>(*score);
    ASSERT_EQ(dynamics.size(), 1U);
    EXPECT_EQ(dynamics.front()->offset(), GetParam().expected);
}

// Offsets count divisions, two to a quarter, and move the mark only with sound="yes": -2 gives 2 -
// 1 = 1, and 1 gives 2 + 1/2 = 5/2. The last, -9, would give 2 - 4.5 = -2.5 and is held at 0.
// Without the attribute, or with "no", the mark stays at 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScoreModelDirectionOffset,
    ::testing::Values(DirectionOffsetCase{"NoOffset", "", Rational(2)},
                      DirectionOffsetCase{"PrintedOnly", "<offset>-2</offset>", Rational(2)},
                      DirectionOffsetCase{"ExplicitlyPrintedOnly", "<offset sound=\"no\">3</offset>", Rational(2)},
                      DirectionOffsetCase{"SoundingEarlier", "<offset sound=\"yes\">-2</offset>", Rational(1)},
                      DirectionOffsetCase{"SoundingLater", "<offset sound=\"yes\">1</offset>", Rational(5, 2)},
                      DirectionOffsetCase{"NeverBeforeTheMeasure", "<offset sound=\"yes\">-9</offset>", Rational(0)}),
    [](const auto& info) { return info.param.name; });

// A backup past the measure's start is counted as written: a mark written
// there goes to the measure's start, and a forward counts on from there.
TEST(ScoreModelReadingDetails, MarksWrittenBeforeTheMeasureStartGoToItsStart) {
    // The C ends at 2 and the backup of 8 / 2 = 4 quarters leads to -2. The mark goes to 0 but the
    // position stays at -2, so the forward of 3 quarters reaches 1. Were the position held at 0 as
    // well, the D would start at 3.
    const auto score = read_xml(single_part_xml(measure_xml(
        "1", attributes_xml(2) + note_xml("C", 4, 4) + "<backup><duration>8</duration></backup>" +
                 direction_xml("<dynamics><p/></dynamics>") + "<forward><duration>6</duration></forward>" +
                 note_xml("D", 4, 2, "<voice>2</voice>"))));
    const auto dynamics = elements_of<Dynamic>(*score);
    ASSERT_EQ(dynamics.size(), 1U);
    EXPECT_EQ(dynamics.front()->offset(), Rational(0));
    const auto notes = notes_and_chords(*score->parts().front());
    ASSERT_EQ(notes.size(), 2U);
    EXPECT_EQ(notes[1]->offset(), Rational(1));
}

// A full-bar rest may lack a duration and then takes its length from the time signature: 3
// quarters in 3/4, not the 4 that its type would give. The C is first in the walk because rests
// are left out, and it starts at 3 only if the rest fills the bar.
TEST(ScoreModelReadingDetails, WholeMeasureRestWithoutDurationFillsTheBar) {
    const auto score = read_xml(single_part_xml(
        measure_xml("1", attributes_xml(1, 3, 4) + "<note><rest measure=\"yes\"/><type>whole</type></note>") +
        measure_xml("2", note_xml("C", 4, 3))));
    const Part& part = *score->parts().front();
    EXPECT_EQ(part.measures().front()->quarter_length(), Rational(3));
    EXPECT_EQ(notes_and_chords(part).front()->score_offset(), Rational(3));
}

// The chord is shared out by staff. E5 and C5 stay a chord on the upper one, while C3 is alone on
// the lower one and becomes a plain Note with the chord's start and length, ahead of the G2 of
// voice 5.
TEST(ScoreModelReadingDetails, ChordAcrossStavesSoundsOnEachStaff) {
    const auto score = read_xml(single_part_xml(measure_xml(
        "1", attributes_xml(1, 4, 4, 0, 2) + note_xml("E", 5, 4, "<voice>1</voice><staff>1</staff>") +
                 note_xml("C", 5, 4, "<chord/><voice>1</voice><staff>1</staff>") +
                 note_xml("C", 3, 4, "<chord/><voice>1</voice><staff>2</staff>") +
                 "<backup><duration>4</duration></backup>" +
                 note_xml("G", 2, 4, "<voice>5</voice><staff>2</staff>"))));
    ASSERT_EQ(score->parts().size(), 2U);
    const auto upper = notes_and_chords(*score->parts()[0]);
    ASSERT_EQ(upper.size(), 1U);
    const auto* chord = element_cast<Chord>(upper.front());
    ASSERT_NE(chord, nullptr);
    EXPECT_EQ(chord->pitches().size(), 2U);
    const auto lower = notes_and_chords(*score->parts()[1]);
    ASSERT_EQ(lower.size(), 2U);
    const auto* moved = element_cast<Note>(lower[0]);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->midi(), 48);
    EXPECT_EQ(moved->offset(), Rational(0));
    EXPECT_EQ(moved->quarter_length(), Rational(4));
    EXPECT_EQ(element_cast<Note>(lower[1])->midi(), 43);
}

struct PartNameCase {
    std::string written;
    std::optional<std::string> name;
};

// Outer blanks go, and a line break with the blanks around it becomes one blank. Two blanks inside
// a line are kept, so white space is not squeezed in general. A name of blanks alone counts as
// none.
TEST(ScoreModelReadingDetails, PartNamesAreTrimmedWithLineBreaksAsOneBlank) {
    const std::vector<PartNameCase> cases = {
        {"  Right Hand ", "Right Hand"},
        {"Left\nHand", "Left Hand"},
        {"Left\r\nHand", "Left Hand"},
        {"Left \n  Hand", "Left Hand"},
        {"Left  Hand", "Left  Hand"},
        {" ", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto score = read_xml(single_part_xml(measure_xml("1", attributes_xml() + note_xml("C", 4, 4)), c.written));
        EXPECT_EQ(score->parts().front()->name(), c.name) << c.written;
    }
}

TEST(ScoreModelReadingDetails, AttributesMidMeasureChangeDivisionsFromThereOn) {
    // The C lasts 2 / 1 = 2 quarters and the D 4 / 4 = 1, which leads to 3. The backup of 12 / 4 =
    // 3 returns to 0, where the E fills 3 quarters. The new key is placed at 2, where its
    // attributes stand, and the first key is kept.
    const auto score = read_xml(single_part_xml(measure_xml(
        "1", attributes_xml(1) + note_xml("C", 4, 2) + "<attributes><divisions>4</divisions><key><fifths>2</fifths>"
                                                      "</key></attributes>" +
                 note_xml("D", 4, 4) + "<backup><duration>12</duration></backup>" + note_xml("E", 3, 12, "<voice>2</voice>"))));
    const Part& part = *score->parts().front();
    const auto notes = notes_and_chords(part);
    ASSERT_EQ(notes.size(), 3U);
    EXPECT_EQ(notes[1]->offset(), Rational(2));
    EXPECT_EQ(notes[1]->quarter_length(), Rational(1));
    EXPECT_EQ(notes[2]->offset(), Rational(0));
    EXPECT_EQ(notes[2]->quarter_length(), Rational(3));
    EXPECT_EQ(part.measures().front()->quarter_length(), Rational(3));
    const auto keys = elements_of<KeySignatureMark>(part);
    ASSERT_EQ(keys.size(), 2U);
    EXPECT_EQ(keys[1]->offset(), Rational(2));
}

TEST(ScoreModelReadingDetails, ChordMarkAfterAGraceNoteKeepsTheSoundingNotesLength) {
    // The chord mark follows a grace note, which has no length to share. The C is therefore a note
    // of its own at 0 with its written 2 quarters, and the D starts at 2. Joined to the grace
    // note, it would lose its time and shorten the bar.
    const auto score = read_xml(single_part_xml(measure_xml(
        "1", attributes_xml() + "<note><grace/><pitch><step>A</step><octave>4</octave></pitch><type>eighth</type></note>" +
                 note_xml("C", 5, 2, "<chord/>") + note_xml("D", 5, 2))));
    const auto notes = notes_and_chords(*score->parts().front());
    ASSERT_EQ(notes.size(), 3U);
    EXPECT_TRUE(notes[0]->is_grace());
    EXPECT_EQ(notes[1]->offset(), Rational(0));
    EXPECT_EQ(notes[1]->quarter_length(), Rational(2));
    EXPECT_EQ(notes[2]->offset(), Rational(2));
    EXPECT_EQ(score->parts().front()->measures().front()->quarter_length(), Rational(4));
}

}  // namespace
}  // namespace cantaro::practice::musicxml
