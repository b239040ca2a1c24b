/*
 * Drives the MIDI loader end to end: tests chain events into track bytes, the fixture joins the
 * tracks into a file in a temporary directory, and the loader reads it back as a lesson. Each
 * event's first number is a delta in ticks from the event before it in its own track, so inserting
 * one shifts all that follow. The expected times rest on 96 ticks per quarter note. The section
 * tests at the end skip files and hand made-up notes straight to the grouping function.
 */
#include "practice/loaders/midi.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/exceptions.hpp"
#include "practice/midi_file_builder.hpp"
#include "practice/practice_test_support.hpp"

namespace cantaro::practice {
namespace {

using testing::midi_file;
using testing::TrackBytes;

class MidiLessonLoaderTest : public ::testing::Test {
protected:
    MidiLesson load(const std::vector<TrackBytes>& tracks, int section_measures = 4,
                    const std::string& name = "lesson.mid") {
        return MidiLessonLoader().load(directory_.write(name, midi_file(tracks)), section_measures);
    }

    testing::TemporaryDirectory directory_;
};

// Keeps the lesson's own order, unsorted, so a comparison with it also checks how notes are
// ordered.
std::vector<int> pitches(const MidiLesson& lesson) {
    std::vector<int> result;
    for (const auto& note : lesson.notes) {
        result.push_back(note.pitch);
    }
    return result;
}

TEST_F(MidiLessonLoaderTest, TwoTrackFileLoadsNotesTempoMetreAndSections) {
    TrackBytes conductor;
    // 600000 microseconds per quarter give 100 bpm, and the metre's denominator is a power of two:
    // 2 means 4.
    conductor.time_signature(0, 3, 2).tempo(0, 600000).key_signature(0, 2).end(2000);
    TrackBytes piano;
    // Summed deltas put 60 at tick 0, 64 and 67 at 96 + 192 = 288, and 36 at 384 + 864 = 1248.
    // That is 13 quarters, so in 3/4 it falls in measure 13 / 3 + 1 = 5.
    piano.note_on(0, 0, 60, 80).note_off(96, 0, 60)
        .note_on(192, 0, 64, 70).note_on(0, 0, 67, 71).note_on(96, 0, 64, 0).note_off(0, 0, 67)
        .note_on(864, 9, 36, 100).note_off(48, 9, 36).end();

    const MidiLesson lesson = load({conductor, piano}, 4, "etude.op10.mid");

    const double quarter = 0.6;
    const std::vector<NoteEvent> expected{
        make_note(60, 0.0, quarter, 80, 1),
        make_note(64, 3 * quarter, 4 * quarter, 70, 2),
        make_note(67, 3 * quarter, 4 * quarter, 71, 2),
        make_note(36, 13 * quarter, 13.5 * quarter, 100, 5),
    };
    ASSERT_EQ(lesson.notes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(lesson.notes[i].pitch, expected[i].pitch);
        EXPECT_DOUBLE_EQ(lesson.notes[i].started_at, expected[i].started_at);
        EXPECT_DOUBLE_EQ(*lesson.notes[i].ended_at, *expected[i].ended_at);
        EXPECT_EQ(lesson.notes[i].velocity, expected[i].velocity);
        EXPECT_EQ(lesson.notes[i].measure, expected[i].measure);
        EXPECT_FALSE(lesson.notes[i].hand);
    }
    EXPECT_EQ(lesson.title, "etude.op10");
    EXPECT_DOUBLE_EQ(lesson.tempo_bpm, 100.0);
    EXPECT_EQ(lesson.time_signature, (TimeSignature{3, 4}));
    // The file's key event says 2, yet the lesson reports 0.
    EXPECT_EQ(lesson.key_signature, 0);
    ASSERT_EQ(lesson.sections.size(), 2U);
    // A section ends with its notes, not with its block: the last note of measures 1 to 4 lies in
    // measure 2.
    EXPECT_EQ(lesson.sections[0], (LessonSection{0, 0.0, 4 * quarter, 1, 2}));
    EXPECT_EQ(lesson.sections[1].index, 1);
    EXPECT_EQ(lesson.sections[1].start_measure, 5);
    EXPECT_TRUE(lesson.rests.empty() && lesson.measure_spans.empty() && lesson.pedal_spans.empty());
}

TEST_F(MidiLessonLoaderTest, TempoChangeTimesLaterDeltasAndTheLastTempoIsReported) {
    TrackBytes conductor;
    conductor.tempo(96, 1000000).end();
    TrackBytes piano;
    piano.note_on(192, 0, 60, 64).note_off(96, 0, 60).end();

    const MidiLesson lesson = load({conductor, piano});

    ASSERT_EQ(lesson.notes.size(), 1U);
    // The first 96 ticks run at the default 120 bpm (0.5 s), the next 96 at 60 bpm (1 s).
    EXPECT_DOUBLE_EQ(lesson.notes[0].started_at, 1.5);
    EXPECT_DOUBLE_EQ(*lesson.notes[0].ended_at, 2.5);
    EXPECT_DOUBLE_EQ(lesson.tempo_bpm, 60.0);
}

TEST_F(MidiLessonLoaderTest, WithoutTempoEventsEveryDeltaIsAtOneHundredTwenty) {
    TrackBytes piano;
    // Tick 383 is the last of measure 1 in the default 4/4 and 384 the first of measure 2.
    piano.note_on(383, 0, 60, 64).note_off(1, 0, 60).note_on(0, 0, 62, 64).note_off(96, 0, 62).end();

    const MidiLesson lesson = load({piano});

    EXPECT_DOUBLE_EQ(lesson.tempo_bpm, 120.0);
    ASSERT_EQ(lesson.notes.size(), 2U);
    EXPECT_DOUBLE_EQ(lesson.notes[1].started_at, 2.0);
    EXPECT_EQ(lesson.notes[0].measure, 1);
    EXPECT_EQ(lesson.notes[1].measure, 2);
}

TEST_F(MidiLessonLoaderTest, MeasuresCountWholeFileTicksUnderTheNumeratorInForce) {
    TrackBytes piano;
    // At tick 576 the count does not add up the two 3/4 measures already passed; it divides all
    // ticks by the new length: 576 / 384 = 1, hence measure 2.
    piano.time_signature(0, 3, 2).time_signature(576, 4, 2).note_on(0, 0, 60, 64).note_off(96, 0, 60).end();
    TrackBytes compound;
    // A measure is the numerator times a quarter, whatever the denominator: 6 * 96 = 576 ticks in
    // 6/8, so 575 is still in measure 1.
    compound.time_signature(0, 6, 3).note_on(575, 1, 70, 64).note_on(1, 1, 71, 64).note_off(1, 1, 70)
        .note_off(0, 1, 71).end();

    EXPECT_EQ(load({piano}).notes.at(0).measure, 2);
    const MidiLesson six_eight = load({compound});
    EXPECT_EQ(six_eight.notes.at(0).measure, 1);
    EXPECT_EQ(six_eight.notes.at(1).measure, 2);
    EXPECT_EQ(six_eight.time_signature, (TimeSignature{6, 8}));
}

TEST_F(MidiLessonLoaderTest, ReleasesPairWithTheOldestHeldNoteOfTheirChannelAndPitch) {
    TrackBytes piano;
    piano.note_on(0, 0, 60, 10).note_on(10, 0, 60, 20).note_on(0, 1, 60, 30)
        .note_off(10, 0, 60).note_on(10, 0, 60, 0)  // velocity 0 releases like a note off
        .note_off(0, 2, 60)                          // nothing held there: ignored
        .note_on(0, 0, 72, 90)                       // never released: dropped
        .note_off(10, 1, 60).end();

    const MidiLesson lesson = load({piano});

    ASSERT_EQ(lesson.notes.size(), 3U);
    EXPECT_EQ(lesson.notes[0].velocity, 10);
    // At 120 bpm, 192 ticks last one second. The first release comes at tick 20 and ends the note
    // of velocity 10, not the newer one of velocity 20.
    EXPECT_DOUBLE_EQ(*lesson.notes[0].ended_at, 20 / 192.0);
    EXPECT_EQ(lesson.notes[1].velocity, 20);
    EXPECT_DOUBLE_EQ(*lesson.notes[1].ended_at, 30 / 192.0);
    EXPECT_EQ(lesson.notes[2].velocity, 30);
    EXPECT_DOUBLE_EQ(*lesson.notes[2].ended_at, 40 / 192.0);
}

TEST_F(MidiLessonLoaderTest, NotesStartingTogetherKeepTheOrderOfTheirReleases) {
    TrackBytes piano;
    piano.note_on(0, 0, 60, 64).note_on(0, 0, 64, 64).note_on(0, 0, 67, 64)
        .note_off(96, 0, 67).note_off(0, 0, 64).note_off(0, 0, 60).end();

    EXPECT_EQ(pitches(load({piano})), (std::vector<int>{67, 64, 60}));
}

TEST_F(MidiLessonLoaderTest, TempoAndTimeSignatureAtANoteStartApplyOnlyWhenMergedBeforeIt) {
    TrackBytes early;
    early.tempo(96, 1000000).time_signature(0, 2, 2).end();
    TrackBytes piano;
    piano.note_on(96, 0, 60, 64).note_off(96, 0, 60).end();
    TrackBytes late;
    late.time_signature(96, 3, 2).end();

    // Track order decides between events on the same tick: at tick 96 the note starts first, then
    // 3/4 is read, then 2/4, which stays as the reported metre. The slower tempo stretches the
    // note to a full second.
    const MidiLesson lesson = load({piano, late, early});

    ASSERT_EQ(lesson.notes.size(), 1U);
    EXPECT_DOUBLE_EQ(lesson.notes[0].started_at, 0.5);
    EXPECT_DOUBLE_EQ(*lesson.notes[0].ended_at, 1.5);
    EXPECT_EQ(lesson.notes[0].measure, 1);
    EXPECT_EQ(lesson.time_signature, (TimeSignature{2, 4}));
}

TEST_F(MidiLessonLoaderTest, FileWithoutFinishedNotesLoadsEmpty) {
    TrackBytes piano;
    // The note is never released, so it is dropped and leaves nothing to group, but the tempo is
    // still reported.
    piano.tempo(0, 400000).note_on(0, 0, 60, 64).end();

    const MidiLesson lesson = load({piano});

    EXPECT_TRUE(lesson.notes.empty());
    EXPECT_TRUE(lesson.sections.empty());
    EXPECT_DOUBLE_EQ(lesson.tempo_bpm, 150.0);
}

TEST_F(MidiLessonLoaderTest, MalformedFileFailsWithResourceError) {
    const auto path = directory_.write("bad.mid", testing::midi_header(0, 1, 0));
    EXPECT_THROW(MidiLessonLoader().load(path), ResourceError);
    EXPECT_THROW(MidiLessonLoader().load(directory_.path() / "absent.mid"), ResourceError);
}

// Sets just the measure and times that the section tests compare; the other fields keep their
// defaults.
NoteEvent note_in(int measure, double start, std::optional<double> end) {
    NoteEvent note;
    note.measure = measure;
    note.started_at = start;
    note.ended_at = end;
    return note;
}

TEST(MidiLessonSectionsTest, GroupsNotesByMeasureBlocksAndIndexesByGroup) {
    // With blocks of four, measures 1 and 3 fall in group 0, 9 and 10 in group 2. Group 1 has no
    // notes and yields no section, but its index stays skipped. A note without an end counts by
    // its start, so the second section ends at 18.0, not 17.5.
    const std::vector<NoteEvent> notes{note_in(1, 0.0, 1.0), note_in(3, 4.0, 9.0), note_in(9, 16.0, 0.0),
                                       note_in(10, 18.0, std::nullopt), note_in(10, 17.0, 17.5)};

    const auto sections = MidiLessonLoader::_sections(notes, 4);

    ASSERT_EQ(sections.size(), 2U);
    EXPECT_EQ(sections[0], (LessonSection{0, 0.0, 9.0, 1, 3}));
    EXPECT_EQ(sections[1], (LessonSection{2, 16.0, 18.0, 9, 10}));
}

TEST(MidiLessonSectionsTest, SectionSizesOfOneAndBelow) {
    const std::vector<NoteEvent> notes{note_in(0, 0.0, 1.0), note_in(2, 2.0, 3.0), note_in(5, 5.0, 6.0)};

    const auto single = MidiLessonLoader::_sections(notes, 1);
    ASSERT_EQ(single.size(), 3U);
    // Measure 0 is held in group 0 rather than -1, while the end measure is taken from the note as
    // it is, here below the start measure.
    EXPECT_EQ(single[0], (LessonSection{0, 0.0, 1.0, 1, 0}));
    EXPECT_EQ(single[2].index, 4);

    // Plain division would put measure 5 in group 4 / -2 = -2; instead all the notes share group
    // 0.
    const auto negative = MidiLessonLoader::_sections(notes, -2);
    ASSERT_EQ(negative.size(), 1U);
    EXPECT_EQ(negative[0], (LessonSection{0, 0.0, 6.0, 1, 5}));

    EXPECT_THROW(MidiLessonLoader::_sections(notes, 0), ValidationError);
    // A size of zero is refused only when there are notes to group; an empty list gives no
    // sections.
    EXPECT_TRUE(MidiLessonLoader::_sections({}, 0).empty());
}

}  // namespace
}  // namespace cantaro::practice
