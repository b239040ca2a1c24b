/*
 * Tests how MusicXML text becomes a score of parts, measures and elements, and how unreadable
 * input is refused. A typical test builds a small document from the fixtures' string helpers,
 * reads it with read_xml and compares the positions and lengths of the elements as exact fractions
 * of quarter notes. The pointers found by walking a part lead into the score, so the score is kept
 * in a local variable while they are used. The error tests hand bytes or a path to the readers and
 * check the error's type and, where it matters, its wording.
 */
#include <gtest/gtest.h>

#include "foundation/exceptions.hpp"
#include "practice/loader_musicxml_fixtures.hpp"
#include "practice/musicxml/element_reading.hpp"
#include "practice/musicxml/repeat_unfolding.hpp"
#include "practice/musicxml/score.hpp"
#include "practice/musicxml/xml_nesting.hpp"
#include "score_model_fixtures.hpp"

namespace cantaro::practice::musicxml {
namespace {

using namespace fixtures;

// The index counts the notes and chords of a part from 0 in walk order; a chord counts as one and
// rests are left out. The element there has to be a single Note, not a Chord. The vector holds
// pointers into the score, so the returned reference stays good as long as the score does.
const Note& note_at(const Part& part, std::size_t index) {
    const auto notes = notes_and_chords(part);
    const auto* note = element_cast<Note>(notes.at(index));
    EXPECT_NE(note, nullptr);
    return *note;
}

// Three divisions make a quarter, so the durations 3, 1, 2 and 6 become 1, 1/3, 2/3 and 2
// quarters. The notes start at 0, 1, 4/3 and 2 and the bar adds up to exactly 4, which a
// floating-point sum would leave to rounding.
TEST(ScoreModelReader, ReadsPitchesOffsetsAndDurationsExactly) {
    const auto score = read_xml(single_part_xml(measure_xml(
        "1", attributes_xml(3) + note_xml("C", 4, 3) + note_xml("F", 4, 1, "", 1) + note_xml("B", 3, 2, "", -1) +
                 note_xml("A", 4, 6))));
    const Part& part = *score->parts().front();
    ASSERT_EQ(notes_and_chords(part).size(), 4U);
    EXPECT_EQ(note_at(part, 0).midi(), 60);
    EXPECT_EQ(note_at(part, 1).midi(), 66);
    EXPECT_EQ(note_at(part, 1).pitch()->name_with_octave(), "F#4");
    EXPECT_EQ(note_at(part, 2).midi(), 58);
    EXPECT_EQ(note_at(part, 1).offset(), Rational(1));
    EXPECT_EQ(note_at(part, 1).quarter_length(), Rational(1, 3));
    EXPECT_EQ(note_at(part, 3).offset(), Rational(2));
    EXPECT_EQ(part.measures().front()->quarter_length(), Rational(4));
}

// Each duration is divided by the divisions in force where it is written. Measure 1 lasts 4 / 1 =
// 4 quarters; in measure 2 the D lasts 8 / 8 = 1 and the E 24 / 8 = 3. The E thus starts at 4 + 1
// = 5 from the score's start, and the score ends at 8.
TEST(ScoreModelReader, DivisionChangeMidPartKeepsExactOffsets) {
    const auto score = read_xml(single_part_xml(
        measure_xml("1", attributes_xml(1) + note_xml("C", 4, 4)) +
        measure_xml("2", "<attributes><divisions>8</divisions></attributes>" + note_xml("D", 4, 8) +
                             note_xml("E", 4, 24))));
    const Part& part = *score->parts().front();
    EXPECT_EQ(note_at(part, 2).score_offset(), Rational(5));
    EXPECT_EQ(note_at(part, 2).quarter_length(), Rational(3));
    EXPECT_EQ(score->quarter_length(), Rational(8));
}

// The backup of 4 returns to the start of the bar, so both voices begin at 0. The walk finishes
// voice 1 before it gives voice 2, although the C starts earlier than the D. The voices overlap,
// so the bar lasts 4 quarters and not 8.
TEST(ScoreModelReader, MultiVoiceStaffWithBackupWalksVoiceByVoice) {
    const auto score = read_xml(single_part_xml(measure_xml(
        "1", attributes_xml() + note_xml("E", 5, 2, "<voice>1</voice>") + note_xml("D", 5, 2, "<voice>1</voice>") +
                 "<backup><duration>4</duration></backup>" + note_xml("C", 4, 4, "<voice>2</voice>"))));
    const Part& part = *score->parts().front();
    ASSERT_EQ(notes_and_chords(part).size(), 3U);
    EXPECT_EQ(note_at(part, 0).voice(), "1");
    EXPECT_EQ(note_at(part, 1).offset(), Rational(2));
    EXPECT_EQ(note_at(part, 2).voice(), "2");
    EXPECT_EQ(note_at(part, 2).offset(), Rational(0));
    EXPECT_EQ(part.measures().front()->quarter_length(), Rational(4));
}

// A note marked as chord joins the note before it, so C and E make one element. Marks on a
// component are found on the chord: the fermata is written on the E, the beam and stem on the C.
// Time moves on once for the chord, by 2, which puts the G at 2 and not at 4.
TEST(ScoreModelReader, ChordsHoldComponentsAndMergedExpressions) {
    const auto score = read_xml(single_part_xml(measure_xml(
        "1", attributes_xml() +
                 note_xml("C", 4, 2, "<beam number=\"1\">begin</beam><stem>up</stem>") +
                 note_xml("E", 4, 2, "<chord/><notations><fermata/></notations>") +
                 note_xml("G", 4, 2, "<notations><articulations><staccato/></articulations></notations>"))));
    const auto elements = notes_and_chords(*score->parts().front());
    ASSERT_EQ(elements.size(), 2U);
    const auto* chord = element_cast<Chord>(elements[0]);
    ASSERT_NE(chord, nullptr);
    ASSERT_EQ(chord->notes().size(), 2U);
    EXPECT_EQ(chord->notes()[1]->midi(), 64);
    EXPECT_EQ(chord->notes()[1]->chord(), chord);
    EXPECT_EQ(chord->notes()[1]->measure(), chord->measure());
    EXPECT_TRUE(chord->has_fermata());
    EXPECT_EQ(chord->first_beam_type(), "start");
    EXPECT_EQ(chord->stem_direction(), "up");
    EXPECT_EQ(chord->quarter_length(), Rational(2));
    EXPECT_EQ(elements[1]->offset(), Rational(2));
    EXPECT_TRUE(elements[1]->has_articulation("staccato"));
}

// The grace note has no duration and the C still starts at 0. Both have the same offset, so their
// order in the walk is what tells which comes first.
TEST(ScoreModelReader, GraceNotesHaveNoLengthAndDoNotAdvance) {
    const auto score = read_xml(single_part_xml(
        measure_xml("1", attributes_xml() + "<note><grace slash=\"yes\"/><pitch><step>D</step><octave>5</octave>"
                                            "</pitch><type>eighth</type></note>" +
                             note_xml("C", 5, 4))));
    const Part& part = *score->parts().front();
    EXPECT_TRUE(note_at(part, 0).is_grace());
    EXPECT_EQ(note_at(part, 0).quarter_length(), Rational(0));
    EXPECT_EQ(note_at(part, 1).offset(), Rational(0));
    EXPECT_EQ(part.measures().front()->quarter_length(), Rational(4));
}

// A stop and a start on one note together read as "continue". The third note has its stop only as
// a tied notation and not as a tie element, so both spellings have to be read. A note with neither
// gives no value rather than an empty word.
TEST(ScoreModelReader, TiesAcrossMeasuresAndTieTypes) {
    const auto score = read_xml(single_part_xml(
        measure_xml("1", attributes_xml() + note_xml("G", 4, 4, "<tie type=\"start\"/>")) +
        measure_xml("2", note_xml("G", 4, 4, "<tie type=\"stop\"/><tie type=\"start\"/>")) +
        measure_xml("3", note_xml("G", 4, 2, "<notations><tied type=\"stop\"/></notations>") + note_xml("A", 4, 2))));
    const Part& part = *score->parts().front();
    EXPECT_EQ(note_at(part, 0).tie(), "start");
    EXPECT_EQ(note_at(part, 1).tie(), "continue");
    EXPECT_EQ(note_at(part, 2).tie(), "stop");
    EXPECT_EQ(note_at(part, 3).tie(), std::nullopt);
}

// Pedals and hairpins stand between the notes: a start takes the next note written, a stop the
// last note before it. The crescendo opens ahead of the C and stops after the E, so it runs from
// index 0 to 2. The pedal change between E and F ends one span at 2 and begins another at 3, which
// crosses the barline to the G at 4.
TEST(ScoreModelReader, SlursPedalsAndHairpinsSpanTheirNotes) {
    const std::string content =
        attributes_xml() + direction_xml("<pedal type=\"start\"/>") + direction_xml("<wedge type=\"crescendo\"/>") +
        note_xml("C", 4, 1, "<notations><slur type=\"start\" number=\"1\"/></notations>") + note_xml("D", 4, 1) +
        note_xml("E", 4, 1, "<notations><slur type=\"stop\" number=\"1\"/></notations>") +
        direction_xml("<wedge type=\"stop\"/>") + direction_xml("<pedal type=\"change\"/>") + note_xml("F", 4, 1);
    const auto score = read_xml(single_part_xml(
        measure_xml("1", content) + measure_xml("2", note_xml("G", 4, 4) + direction_xml("<pedal type=\"stop\"/>"))));
    const Part& part = *score->parts().front();
    const auto slurs = spanners_of(*score, SpannerKind::SLUR);
    ASSERT_EQ(slurs.size(), 1U);
    // Addresses are compared, so the spanner has to refer to the very note in the part and not to
    // an equal copy.
    EXPECT_EQ(slurs[0]->first(), &note_at(part, 0));
    EXPECT_EQ(slurs[0]->last(), &note_at(part, 2));
    const auto hairpins = hairpins_of(*score);
    ASSERT_EQ(hairpins.size(), 1U);
    EXPECT_EQ(hairpins[0]->kind(), SpannerKind::CRESCENDO);
    EXPECT_EQ(hairpins[0]->first(), &note_at(part, 0));
    EXPECT_EQ(hairpins[0]->last(), &note_at(part, 2));
    const auto pedals = spanners_of(*score, SpannerKind::PEDAL_MARK);
    ASSERT_EQ(pedals.size(), 2U);  // the change ends one span and begins the next
    EXPECT_EQ(pedals[0]->last(), &note_at(part, 2));
    EXPECT_EQ(pedals[1]->first(), &note_at(part, 3));
    EXPECT_EQ(pedals[1]->last(), &note_at(part, 4));
}

// A slur or pedal that is opened and not closed stays in the score with a null last(), so code
// that walks spanners has to check the end before using it.
TEST(ScoreModelReader, UnterminatedMarksKeepAMissingEnd) {
    const auto score = read_xml(single_part_xml(measure_xml(
        "1", attributes_xml() + direction_xml("<pedal type=\"start\"/>") +
                 note_xml("C", 4, 4, "<notations><slur type=\"start\"/></notations>"))));
    for (const auto kind : {SpannerKind::SLUR, SpannerKind::PEDAL_MARK}) {
        const auto spanners = spanners_of(*score, kind);
        ASSERT_EQ(spanners.size(), 1U);
        EXPECT_NE(spanners[0]->first(), nullptr);
        EXPECT_EQ(spanners[0]->last(), nullptr);
    }
}

// A dotted quarter lasts 1.5 quarters, so 60 of them a minute are 90 quarters. The sound tempo has
// no printed mark and still becomes a metronome mark, placed at 2 after the half note.
TEST(ScoreModelReader, DirectionsBecomeDynamicsWordsAndMetronomeMarks) {
    const std::string content =
        attributes_xml() +
        direction_xml("<metronome><beat-unit>quarter</beat-unit><beat-unit-dot/><per-minute>60</per-minute>"
                      "</metronome>") +
        direction_xml("<dynamics><mf/></dynamics>") + direction_xml("<words>dolce</words>") + note_xml("C", 4, 2) +
        direction_xml("<dynamics><other-dynamics>sempre</other-dynamics></dynamics>", "<sound tempo=\"100\"/>") +
        note_xml("D", 4, 2);
    const auto score = read_xml(single_part_xml(measure_xml("1", content)));
    const auto marks = elements_of<MetronomeMark>(*score);
    ASSERT_EQ(marks.size(), 2U);
    EXPECT_DOUBLE_EQ(*marks[0]->quarter_bpm(), 90.0);
    EXPECT_DOUBLE_EQ(*marks[1]->quarter_bpm(), 100.0);
    EXPECT_EQ(marks[1]->offset(), Rational(2));
    const auto dynamics = elements_of<Dynamic>(*score);
    ASSERT_EQ(dynamics.size(), 2U);
    EXPECT_EQ(dynamics[0]->value(), "mf");
    EXPECT_DOUBLE_EQ(dynamics[0]->level(), 0.55);
    // For a dynamic in free text, value() is the element's name and not the text "sempre".
    EXPECT_EQ(dynamics[1]->value(), "other-dynamics");
    const auto words = elements_of<TextExpression>(*score);
    ASSERT_EQ(words.size(), 1U);
    EXPECT_EQ(words[0]->content(), "dolce");
}

// One rule of a usable tempo for metronome marks and sound tempos: the
// first plain number of a per-minute text in the beat unit, a decimal
// sound tempo, in quarter notes between MIN_USABLE_TEMPO_BPM and
// MAX_USABLE_TEMPO_BPM; anything else is no tempo ("1e3" is not 1).
TEST(ScoreModelReader, MetronomeMarksAndSoundTemposAreUsableTemposOrNone) {
    // The rate is multiplied by the beat's length in quarters: 63 halves give 126, and 80 eighths
    // give 40, with the second number of the range ignored. The bounds apply to the product and
    // are themselves usable: 5 passes and 4.99 does not, 250 whole notes give 1000 and 250.01 give
    // 1000.04, which is too fast.
    const std::pair<std::string, std::optional<double>> metronomes[] = {
        {"<beat-unit>quarter</beat-unit>", std::nullopt},
        {"<beat-unit>quarter</beat-unit><per-minute>60</per-minute>", 60.0},
        {"<beat-unit>quarter</beat-unit><beat-unit-dot/><per-minute>40</per-minute>", 60.0},
        {"<beat-unit>half</beat-unit><per-minute>c. 63</per-minute>", 126.0},
        {"<beat-unit>eighth</beat-unit><per-minute>80-90</per-minute>", 40.0},
        {"<beat-unit>half</beat-unit><per-minute>0</per-minute>", std::nullopt},
        {"<beat-unit>quarter</beat-unit><per-minute>1e3</per-minute>", std::nullopt},
        {"<beat-unit>quarter</beat-unit><per-minute>1E+2</per-minute>", std::nullopt},
        {"<beat-unit>quarter</beat-unit><per-minute>1e39</per-minute>", std::nullopt},
        {"<beat-unit>quarter</beat-unit><per-minute>0.001</per-minute>", std::nullopt},
        {"<beat-unit>quarter</beat-unit><per-minute>-60</per-minute>", std::nullopt},
        {"<beat-unit>quarter</beat-unit><per-minute>4.99</per-minute>", std::nullopt},
        {"<beat-unit>quarter</beat-unit><per-minute>5</per-minute>", 5.0},
        {"<beat-unit>whole</beat-unit><per-minute>250</per-minute>", 1000.0},
        {"<beat-unit>whole</beat-unit><per-minute>250.01</per-minute>", std::nullopt},
        {"<beat-unit>quarter</beat-unit><beat-unit>half</beat-unit>", std::nullopt},
    };
    for (const auto& [content, tempo] : metronomes) {
        const auto score = read_xml(single_part_xml(measure_xml(
            "1", attributes_xml() + direction_xml("<metronome>" + content + "</metronome>") + note_xml("C", 4, 4))));
        const auto marks = elements_of<MetronomeMark>(*score);
        // The mark is kept even when its tempo is unusable; the lack shows in quarter_bpm() and
        // not in a missing element.
        ASSERT_EQ(marks.size(), 1U) << content;
        EXPECT_EQ(marks[0]->quarter_bpm(), tempo) << content;
    }
    // A sound tempo already counts quarter notes, so no beat unit enters, and the same bounds
    // apply.
    const std::pair<const char*, std::optional<double>> sounds[] = {
        {"72.5", 72.5}, {"1000", 1000.0}, {"1000.5", std::nullopt}, {"0.001", std::nullopt}, {"4", std::nullopt},
    };
    for (const auto& [text, tempo] : sounds) {
        EXPECT_EQ(sound_tempo(text), tempo) << text;
    }
}

// Kinds as far apart as "ppppp" and "fffff" both give 0.5, so levels are not carried on by
// counting letters: "ffff" has a higher level than "fffff".
TEST(ScoreModelReader, DynamicLevelsFollowTheTableAndItsRewrite) {
    const std::vector<std::pair<std::string, double>> cases = {
        {"p", 0.35},  {"n", 0.0},   {"sfz", 0.7},  {"fz", 0.7},   {"sffz", 0.85}, {"sfp", 0.75},
        {"rf", 0.5},  {"rfz", 0.5}, {"pf", 0.5},   {"sfpp", 0.5}, {"sfzp", 0.5},  {"ppppp", 0.5},
        {"ffff", 0.95}, {"fffff", 0.5},
    };
    for (const auto& [kind, level] : cases) {
        EXPECT_DOUBLE_EQ(dynamic_level(kind), level) << kind;
    }
}

// Each mark is kept under the model's own name: the wavy line as "TrillExtension", the hooked beam
// as "partial". Articulations keep their element names and written order. The rest that is not
// printed still takes its quarter, so the next rest starts at 1 + 1 = 2.
TEST(ScoreModelReader, NotationsArticulationsOrnamentsBeamsAndHiddenRests) {
    const std::string ornaments =
        "<notations><ornaments><turn/><wavy-line type=\"start\"/></ornaments><articulations><accent/>"
        "<strong-accent/><tenuto/></articulations></notations>";
    const auto score = read_xml(single_part_xml(measure_xml(
        "1", attributes_xml() + note_xml("C", 5, 1, "<beam number=\"1\">forward hook</beam>" + ornaments) +
                 rest_xml(1, "", " print-object=\"no\"") + rest_xml(2))));
    const Part& part = *score->parts().front();
    const Note& note = note_at(part, 0);
    EXPECT_TRUE(note.has_expression("Turn"));
    EXPECT_TRUE(note.has_expression("TrillExtension"));
    EXPECT_EQ(note.first_beam_type(), "partial");
    EXPECT_EQ(note.articulations(), (std::vector<std::string>{"accent", "strong-accent", "tenuto"}));
    const auto rests = elements_of<Rest>(part);
    ASSERT_EQ(rests.size(), 2U);
    EXPECT_TRUE(rests[0]->is_hidden());
    EXPECT_FALSE(rests[1]->is_hidden());
    EXPECT_EQ(rests[1]->offset(), Rational(2));
}

// The pickup lasts the one quarter written in it, so the next measure starts at 1. A number is
// read from the leading digits: "12a" gives 12, while "X1" gives no value, which differs from the
// valid number 0. The written text stays available through number_text().
TEST(ScoreModelReader, PickupMeasureNumberedZeroIsShort) {
    const auto score = read_xml(single_part_xml(
        measure_xml("0", attributes_xml() + note_xml("G", 4, 1), " implicit=\"yes\"") +
        measure_xml("1", note_xml("C", 5, 4)) + measure_xml("12a", note_xml("D", 5, 4)) +
        measure_xml("X1", note_xml("E", 5, 4))));
    const Part& part = *score->parts().front();
    EXPECT_EQ(part.measures()[0]->number(), 0);
    EXPECT_TRUE(part.measures()[0]->is_implicit());
    EXPECT_EQ(part.measures()[0]->quarter_length(), Rational(1));
    EXPECT_EQ(part.measures()[1]->offset(), Rational(1));
    EXPECT_EQ(part.measures()[2]->number(), 12);
    EXPECT_EQ(part.measures()[3]->number(), std::nullopt);
    EXPECT_EQ(part.measures()[3]->number_text(), "X1");
}

// One written part with two staves becomes two, and a note or direction goes to the staff it
// names: the "p" and the C3 to the second. The key is written once and is found on the second part
// as well. The staff suffix keeps the two ids different.
TEST(ScoreModelReader, TwoStaffPartIsSplitIntoOnePartPerStaff) {
    const std::string content = attributes_xml(1, 4, 4, -3, 2) + note_xml("C", 5, 4, "<staff>1</staff>") +
                                "<backup><duration>4</duration></backup>" +
                                direction_xml("<dynamics><p/></dynamics>", "<staff>2</staff>") +
                                note_xml("C", 3, 4, "<staff>2</staff>");
    const auto score = read_xml(score_xml({{"P1", " Grand\n Piano ", measure_xml("1", content)}}));
    ASSERT_EQ(score->parts().size(), 2U);
    EXPECT_EQ(score->parts()[0]->id(), "P1-Staff1");
    EXPECT_EQ(score->parts()[1]->id(), "P1-Staff2");
    EXPECT_EQ(score->parts()[0]->staff(), 1);
    EXPECT_EQ(score->parts()[1]->staff(), 2);
    // Unfolding builds new parts, so the staff number has to be carried over to them.
    EXPECT_EQ(unfold_repeats(*score)->parts()[1]->staff(), 2);
    EXPECT_EQ(score->parts()[1]->name(), "Grand Piano");
    EXPECT_EQ(note_at(*score->parts()[1], 0).midi(), 48);
    EXPECT_EQ(elements_of<Dynamic>(*score->parts()[1]).size(), 1U);
    EXPECT_EQ(elements_of<KeySignatureMark>(*score->parts()[1]).front()->sharps(), -3);
    EXPECT_EQ(first_time_signature(*score)->numerator(), 4);
}

// With one staff, the id is the written name if there is one and else the id from the file. An
// empty name counts as no name, and staff() has no value because nothing was split.
TEST(ScoreModelReader, SingleStaffPartIsNamedByItsBestName) {
    const std::string measures = measure_xml("1", attributes_xml() + note_xml("C", 4, 4));
    const auto score = read_xml(score_xml({{"P1", "Right Hand", measures}, {"P2", "", measures}}));
    EXPECT_EQ(score->parts()[0]->id(), "Right Hand");
    EXPECT_EQ(score->parts()[1]->id(), "P2");
    EXPECT_EQ(score->parts()[1]->name(), std::nullopt);
    EXPECT_EQ(score->parts()[0]->staff(), std::nullopt);
}

// A timewise file puts parts inside measures. The pieces of P1 are gathered from both measures
// into one part, so the D is its second note and starts at 4, as it would from a partwise file.
TEST(ScoreModelReader, TimewiseScoresAreConverted) {
    const std::string xml =
        "<score-timewise><part-list><score-part id=\"P1\"><part-name>Solo</part-name></score-part></part-list>"
        "<measure number=\"1\"><part id=\"P1\">" + attributes_xml() + note_xml("C", 4, 4) + "</part></measure>"
        "<measure number=\"2\"><part id=\"P1\">" + note_xml("D", 4, 4) + "</part></measure></score-timewise>";
    const auto score = read_xml(xml);
    ASSERT_EQ(score->parts().size(), 1U);
    EXPECT_EQ(printed_numbers(*score->parts()[0]), (std::vector<int>{1, 2}));
    EXPECT_EQ(note_at(*score->parts()[0], 1).score_offset(), Rational(4));
}

// Signs, sounds, words and barlines all end up as flags of the measure that holds them. One
// measure can hold several: the fourth has a jump and a counted repeat, the fifth a coda sign and
// a da capo.
TEST(ScoreModelReader, NavigationMarksComeFromSoundsWordsAndBarlines) {
    const auto score = read_xml(whole_note_measures({
        forward_repeat() + direction_xml("<segno/>"),
        direction_xml("<words>Fine</words>"),
        direction_xml("<words>To Coda</words>"),
        direction_xml("<words>D.S. al Coda</words>") + backward_repeat(3),
        direction_xml("<coda/>", "<sound coda=\"coda\"/>") + direction_xml("<words>D.C. al Fine</words>"),
    }));
    const auto& measures = score->parts().front()->measures();
    EXPECT_TRUE(measures[0]->navigation().repeat_forward);
    EXPECT_TRUE(measures[0]->navigation().segno);
    EXPECT_TRUE(measures[1]->navigation().fine);
    EXPECT_TRUE(measures[2]->navigation().to_coda);
    EXPECT_TRUE(measures[3]->navigation().dal_segno);
    EXPECT_EQ(measures[3]->navigation().repeat_times, 3);
    EXPECT_TRUE(measures[4]->navigation().coda);
    EXPECT_TRUE(measures[4]->navigation().da_capo);
    // "D.C. al Fine" names the Fine as its goal; if it set the flag too, the measure with the jump
    // would itself be an end.
    EXPECT_FALSE(measures[4]->navigation().fine);
}

// An exporter's symbol markup in words reads as the lesson's text and
// jumps read the spelled text, as the engraving shows it.
TEST(ScoreModelReader, SymbolMarkupInWordsReadsAsItsLettersOrName) {
    const auto score = read_xml(whole_note_measures({
        direction_xml("<words>&lt;sym&gt;dynamicPiano&lt;/sym&gt; dolce</words>"),
        direction_xml("<words>To &lt;sym&gt;coda&lt;/sym&gt;</words>"),
    }));
    const auto words = elements_of<TextExpression>(*score);
    ASSERT_EQ(words.size(), 2U);
    EXPECT_EQ(words[0]->content(), "p dolce");
    EXPECT_EQ(words[1]->content(), "To coda");
    const auto& measures = score->parts().front()->measures();
    EXPECT_FALSE(measures[0]->navigation().to_coda);
    EXPECT_TRUE(measures[1]->navigation().to_coda);
}

// The vectors hold pointers, so their equality means the same objects in the same order.
TEST(ScoreModelReader, EveryWalkYieldsTheSameObjects) {
    const auto score = read_xml(single_part_xml(measure_xml("1", attributes_xml() + note_xml("C", 4, 4))));
    EXPECT_EQ(notes_and_chords(*score), notes_and_chords(*score));
    const GeneralNote* note = notes_and_chords(*score).front();
    EXPECT_EQ(note->offset_in(*score->parts().front()), Rational(0));
    const auto other = read_xml(single_part_xml(measure_xml("1", attributes_xml() + note_xml("C", 4, 4))));
    // The other score is read from the same text, so equal content is not enough: a part or score
    // that does not hold the element raises StateError rather than giving an offset.
    EXPECT_THROW((void)note->offset_in(*other->parts().front()), StateError);
    EXPECT_THROW((void)note->offset_in(*other), StateError);
}

// Sharps count upwards and flats downwards, in the order of the circle of fifths: two sharps are F
// and C, three flats are B, E and A. Letters beyond the count give 0.
TEST(ScoreModelReader, KeySignatureAlterations) {
    EXPECT_EQ(key_alteration(2, 'F'), 1);
    EXPECT_EQ(key_alteration(2, 'C'), 1);
    EXPECT_EQ(key_alteration(2, 'G'), 0);
    EXPECT_EQ(key_alteration(-3, 'B'), -1);
    EXPECT_EQ(key_alteration(-3, 'A'), -1);
    EXPECT_EQ(key_alteration(-3, 'D'), 0);
}

// One refused input. The name becomes part of the test's name, so it has to be unique and made of
// letters, digits or underscores. The message part may be a piece of the whole message, as it is
// searched for.
struct BadInput {
    std::string name;
    std::string bytes;
    std::string message_part;
};

class ScoreModelReaderErrors : public ::testing::TestWithParam<BadInput> {};

// Each is a file no reader can read, told in the learner's words.
TEST_P(ScoreModelReaderErrors, RaiseResourceErrorWithAClearMessage) {
    // The handler is written out because the message has to be checked and not just the type. FAIL
    // returns when nothing was thrown, and an exception of another type passes the handler and is
    // reported by gtest as a failure.
    try {
        (void)read_score_from_bytes(GetParam().bytes);
        FAIL() << "no error";
    } catch (const UnreadableScoreError& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().message_part), std::string::npos) << error.what();
    }
}

// The faults lie at different depths: text that is not XML, another kind of document, a score
// without parts, then a single measure, which the message names by its number. H is no step of the
// scale, and with 0 divisions no duration could be turned into quarters. The last entry begins
// like a zip file, so it is opened as an archive and fails there.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScoreModelReaderErrors,
    ::testing::Values(
        BadInput{"NotXml", "this is not xml", "is damaged: its text is not well-formed"},
        BadInput{"Empty", "", "is damaged: its text is not well-formed"},
        BadInput{"NotMusicXml", "<html><body/></html>",
                 "The file holds another kind of document, not a score."},
        BadInput{"NoParts", "<score-partwise><part-list/></score-partwise>",
                 "The score holds no music: it has no parts."},
        BadInput{"EntityDeclaration",
                 "<?xml version=\"1.0\"?><!DOCTYPE score-partwise [<!ENTITY boom \"boom\">]>"
                 "<score-partwise><part id=\"P1\"/></score-partwise>",
                 "The score is written in a form Cantaro does not read (it declares XML entities)."},
        BadInput{"BadPitch",
                 single_part_xml(measure_xml("1", attributes_xml() +
                                                      "<note><pitch><step>H</step><octave>4</octave></pitch>"
                                                      "<duration>1</duration></note>")),
                 "The score is damaged: measure 1 cannot be read (a note's pitch is not valid)."},
        BadInput{"BadDivisions",
                 single_part_xml(measure_xml("1", "<attributes><divisions>0</divisions></attributes>")),
                 "The score is damaged: measure 1 cannot be read (its unit of note length is not a positive "
                 "number)."},
        BadInput{"BadArchive", std::string("PK\x03\x04", 4) + "garbage",
                 "The compressed score is damaged: it cannot be opened (Not a zip archive)."}),
    [](const auto& info) { return info.param.name; });

TEST(ScoreModelReader, MissingFileIsAResourceError) {
    EXPECT_THROW((void)read_score("/nonexistent/score.musicxml"), ResourceError);
}

TEST(ScoreModelReader, TooManyMeasuresIsRefused) {
    std::string measures;
    // The <= makes one measure more than the limit, the smallest count that has to be refused. The
    // measures can be empty, as their number is what is tested.
    for (std::size_t i = 0; i <= MAX_MEASURES_PER_PART; ++i) {
        measures += "<measure/>";
    }
    EXPECT_THROW((void)read_xml(single_part_xml(measures)), ResourceError);
}

// The bound is tested from both sides: one level past it has to fail, and a document exactly at it
// has to give both its measures. The expected message spells out 64, so it has to change together
// with MAX_XML_NESTING_DEPTH.
TEST(ScoreModelReader, NestingPastTheBoundIsRefusedWhole) {
    const int bound = static_cast<int>(MAX_XML_NESTING_DEPTH);
    for (const int levels : {bound + 1, testing::HOSTILE_NESTING_DEPTH}) {
        for (const auto& [name, xml] : testing::deeply_nested_scores(levels)) {
            try {
                (void)read_score_from_bytes(xml);
                // ADD_FAILURE records the failure and goes on, where FAIL would return and leave
                // the remaining documents untested.
                ADD_FAILURE() << name << " at " << levels << " levels: no error";
            } catch (const ResourceError& error) {
                EXPECT_EQ(
                    error.message(),
                    "The score is damaged: its content nests more than 64 levels deep, as no score does.")
                    << name;
            }
        }
    }
    for (const auto& [name, xml] : testing::deeply_nested_scores(bound)) {
        EXPECT_EQ(printed_numbers(*read_score_from_bytes(xml)->parts().front()), (std::vector<int>{1, 2}))
            << name;
    }
}

}  // namespace
}  // namespace cantaro::practice::musicxml
