// Grace notes of lessons read from MusicXML text: they take their time from
// the notes around them and never a written note away, those ending a
// voice's measure come after the note they follow, they keep their written
// order, and a grace chord sounds together.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/models.hpp"
#include "practice/loaders/musicxml.hpp"
#include "practice/scoring.hpp"
#include "support/grace_scores.hpp"
#include "support/lesson_sounds.hpp"
#include "support/temporary_directory.hpp"

namespace cantaro::practice {
namespace {

using test_support::expect_sounds;
using test_support::GraceScoreGenerator;
using test_support::PianoScoreWriter;
using test_support::Sound;
using test_support::sounds_of_hand;
using test_support::TemporaryDirectory;
using test_support::WrittenPianoNote;

// Lesson times are sums of seconds.
constexpr double TIME_TOLERANCE = 1e-9;
// Onsets closer than this are one moment.
constexpr double SAME_MOMENT = 1e-6;

// The lesson of a score, and of the same score written without its grace notes.
struct GraceLessons {
    MidiLesson lesson;
    MidiLesson plain;
};

GraceLessons load_lessons(const PianoScoreWriter& writer) {
    const TemporaryDirectory directory;
    const MusicXmlLessonLoader loader;
    return {loader.load(directory.write("graces.musicxml", writer.document())),
            loader.load(directory.write("plain.musicxml", writer.document(false)))};
}

std::map<int, std::vector<NoteEvent>> notes_by_written_note(const MidiLesson& lesson) {
    std::map<int, std::vector<NoteEvent>> notes;
    for (const NoteEvent& note : lesson.notes) {
        if (note.written_note) {
            notes[*note.written_note].push_back(note);
        }
    }
    return notes;
}

// Per hand, the onsets of the lesson notes played from written notes that are no grace notes.
std::map<std::string, std::vector<double>> attacks_by_hand(const MidiLesson& lesson,
                                                           const std::vector<WrittenPianoNote>& written) {
    std::map<std::string, std::vector<double>> attacks;
    for (const NoteEvent& note : lesson.notes) {
        if (note.written_note && !written[static_cast<std::size_t>(*note.written_note)].grace) {
            attacks[*note.hand].push_back(note.started_at);
        }
    }
    for (auto& [hand, onsets] : attacks) {
        std::ranges::sort(onsets);
    }
    return attacks;
}

// The onset a grace note leads up to: the note it leads into, or, ending its
// measure, the measure's end.
double grace_anchor(const WrittenPianoNote& note, const NoteEvent& event, const MidiLesson& lesson) {
    return note.position == PianoScoreWriter::MEASURE ? lesson.measure_spans.at(note.measure).second
                                                      : *event.notation_started_at;
}

// Every written note is played once, one that is no grace note where it is
// played without the grace notes; a grace note sounds after its hand's
// previous attack and before the note it leads into (or, ending its
// measure, before the measure's end, shown with that attack), inside its
// measure unless it leads into the measure's first beat, after the grace
// note written before it, or with it in a grace chord.
void expect_graces_around_written_notes(const PianoScoreWriter& writer, const GraceLessons& lessons) {
    const auto& written = writer.notes();
    const auto played = notes_by_written_note(lessons.lesson);
    const auto plain = notes_by_written_note(lessons.plain);
    const auto attacks = attacks_by_hand(lessons.lesson, written);
    for (const WrittenPianoNote& note : written) {
        if (!note.pitch) {
            continue;
        }
        SCOPED_TRACE("written note " + std::to_string(note.number) + " of measure " + std::to_string(note.measure + 1));
        const auto found = played.find(note.number);
        ASSERT_TRUE(found != played.end() && found->second.size() == 1) << "played once";
        const NoteEvent& event = found->second.front();
        if (!note.grace) {
            EXPECT_NEAR(event.started_at, plain.at(*note.plain_number).front().started_at, TIME_TOLERANCE);
            continue;
        }
        ASSERT_TRUE(event.notation_started_at);
        const auto& [measure_start, measure_end] = lessons.lesson.measure_spans.at(note.measure);
        const bool ends_measure = note.position == PianoScoreWriter::MEASURE;
        const double anchor = grace_anchor(note, event, lessons.lesson);
        EXPECT_LT(event.started_at, anchor);
        EXPECT_LE(*event.ended_at, anchor + TIME_TOLERANCE);
        const auto& onsets = attacks.at(note.hand);
        const auto next = std::ranges::lower_bound(onsets, anchor - SAME_MOMENT);
        if (next != onsets.begin()) {
            EXPECT_GT(event.started_at, *std::prev(next)) << "after the hand's previous attack";
            if (ends_measure) {
                EXPECT_EQ(*event.notation_started_at, *std::prev(next)) << "shown with the note it ends";
            }
        }
        EXPECT_LT(event.started_at, measure_end);
        if (note.position > 0) {
            EXPECT_GE(event.started_at, measure_start - TIME_TOLERANCE);
        }
        const WrittenPianoNote& before = written[static_cast<std::size_t>(note.number - 1)];
        if (note.number > 0 && before.run == note.run) {
            const double previous = played.at(before.number).front().started_at;
            if (note.chord) {
                EXPECT_NEAR(event.started_at, previous, TIME_TOLERANCE) << "with its grace chord";
            } else {
                EXPECT_GT(event.started_at, previous + SAME_MOMENT) << "after the grace note before it";
            }
        }
    }
}

// Where a hand's grace notes start, and the onset they lead up to.
struct GraceTime {
    double start;
    double anchor;
};

// A written note that is no grace note ends where it ends without the grace
// notes; one that reaches into the time grace notes of its hand take, and
// does not sound on past the onset they lead up to, ends where they start.
void expect_written_notes_end_around_graces(const PianoScoreWriter& writer, const GraceLessons& lessons) {
    const auto played = notes_by_written_note(lessons.lesson);
    const auto plain = notes_by_written_note(lessons.plain);
    std::map<std::string, std::vector<GraceTime>> graces;
    for (const WrittenPianoNote& note : writer.notes()) {
        if (note.grace) {
            const NoteEvent& event = played.at(note.number).front();
            graces[note.hand].push_back({event.started_at, grace_anchor(note, event, lessons.lesson)});
        }
    }
    for (const WrittenPianoNote& note : writer.notes()) {
        if (note.grace || !note.pitch) {
            continue;
        }
        SCOPED_TRACE("written note " + std::to_string(note.number) + " of measure " + std::to_string(note.measure + 1));
        const double end = *played.at(note.number).front().ended_at;
        const double plain_end = *plain.at(*note.plain_number).front().ended_at;
        if (end > plain_end - TIME_TOLERANCE) {
            EXPECT_NEAR(end, plain_end, TIME_TOLERANCE);
            continue;
        }
        const auto& hand = graces[note.hand];
        const auto cut = std::ranges::find_if(hand, [&](const GraceTime& grace) {
            return std::abs(grace.start - end) < SAME_MOMENT;
        });
        ASSERT_NE(cut, hand.end()) << "cut only where grace notes start";
        EXPECT_LE(plain_end, cut->anchor + TIME_TOLERANCE) << "a note held on past the grace notes sounds through them";
    }
}

constexpr int SIXTEENTH = 1;
constexpr int EIGHTH = 2;
constexpr int QUARTER = 4;
constexpr int HALF = 8;
constexpr int WHOLE = 16;

// The left hand holds a whole note through the measure.
void left_hand_whole(PianoScoreWriter& writer, int pitch = 48) {
    writer.voice(2, 5);
    writer.note(pitch, WHOLE);
}

// C5 (with E5 as a chord) D5 E5 F5 quarters and grace notes E5 F5, then G5
// through the next measure.
void end_a_measure_with_grace_notes(PianoScoreWriter& writer, bool chord_first) {
    writer.measure();
    writer.voice(1, 1);
    writer.note(72, QUARTER);
    if (chord_first) {
        writer.chord(76);
    }
    for (const int pitch : {74, 76, 77}) {
        writer.note(pitch, QUARTER);
    }
    writer.grace(76);
    writer.grace(77);
    left_hand_whole(writer);
    writer.measure();
    writer.voice(1, 1);
    writer.note(79, WHOLE);
    left_hand_whole(writer);
}

// A score at 60 quarter notes a minute, and what its right hand sounds.
struct RightHandCase {
    const char* name;
    void (*write)(PianoScoreWriter&);
    std::vector<Sound> right_hand;
};

// At 60 quarter notes a minute a grace note takes at most 0.125 s.
TEST(GraceNotesLessonTest, TakeTheirTimeFromTheNoteBeforeAndComeAfterTheNoteTheyFollow) {
    const RightHandCase cases[] = {
        {"four grace notes after a sixteenth before a half note on beat 3",
         [](PianoScoreWriter& writer) {
             writer.measure();
             writer.voice(1, 1);
             writer.note(72, QUARTER);
             for (const int pitch : {74, 76, 77, 79}) {
                 writer.note(pitch, SIXTEENTH);
             }
             for (const int pitch : {81, 83, 84, 86}) {
                 writer.grace(pitch);
             }
             writer.note(88, HALF);
             left_hand_whole(writer);
         },
         {{72, 0.0, 1.0}, {74, 1.0, 1.25}, {76, 1.25, 1.5}, {77, 1.5, 1.75}, {79, 1.75, 1.875},
          {81, 1.875, 1.90625}, {83, 1.90625, 1.9375}, {84, 1.9375, 1.96875}, {86, 1.96875, 2.0}, {88, 2.0, 4.0}}},
        {"grace notes ending a measure after its last note",
         [](PianoScoreWriter& writer) { end_a_measure_with_grace_notes(writer, false); },
         {{72, 0.0, 1.0}, {74, 1.0, 2.0}, {76, 2.0, 3.0}, {77, 3.0, 3.75}, {76, 3.75, 3.875}, {77, 3.875, 4.0},
          {79, 4.0, 8.0}}},
        {"grace notes ending a measure that starts with a chord of one of their pitches",
         [](PianoScoreWriter& writer) { end_a_measure_with_grace_notes(writer, true); },
         {{72, 0.0, 1.0}, {76, 0.0, 1.0}, {74, 1.0, 2.0}, {76, 2.0, 3.0}, {77, 3.0, 3.75}, {76, 3.75, 3.875},
          {77, 3.875, 4.0}, {79, 4.0, 8.0}}},
        {"a grace chord",
         [](PianoScoreWriter& writer) {
             writer.measure();
             writer.voice(1, 1);
             writer.note(72, HALF);
             writer.grace(76);
             writer.grace_chord(79);
             writer.note(74, HALF);
             left_hand_whole(writer);
         },
         {{72, 0.0, 1.875}, {76, 1.875, 2.0}, {79, 1.875, 2.0}, {74, 2.0, 4.0}}},
    };
    for (const RightHandCase& c : cases) {
        SCOPED_TRACE(c.name);
        PianoScoreWriter writer(60);
        c.write(writer);
        const GraceLessons lessons = load_lessons(writer);
        expect_sounds(sounds_of_hand(lessons.lesson, "right"), c.right_hand);
        expect_graces_around_written_notes(writer, lessons);
    }
}

// A note of one voice that the hand holds on past another voice's grace
// notes (a mazurka's held melody note over its inner voice, a tie over the
// barline) sounds through them; the note before them in their own voice
// makes their room.
TEST(GraceNotesLessonTest, ANoteHeldThroughAnotherVoicesGraceNotesSoundsOn) {
    const RightHandCase cases[] = {
        {"a whole note over the inner voice's grace note",
         [](PianoScoreWriter& writer) {
             writer.measure();
             writer.voice(1, 1);
             writer.note(74, WHOLE);
             writer.voice(1, 2);
             for (const int pitch : {66, 69, 69}) {
                 writer.note(pitch, EIGHTH);
             }
             writer.grace(71);
             writer.note(69, EIGHTH);
             writer.note(68, HALF);
             left_hand_whole(writer);
         },
         {{66, 0.0, 0.5}, {74, 0.0, 4.0}, {69, 0.5, 1.0}, {69, 1.0, 1.375}, {71, 1.375, 1.5}, {69, 1.5, 2.0},
          {68, 2.0, 4.0}}},
        {"a note tied over the barline through the other voice's grace notes",
         [](PianoScoreWriter& writer) {
             writer.measure();
             writer.voice(1, 1);
             writer.note(69, HALF);
             writer.note(67, HALF);
             writer.voice(1, 2);
             writer.note(62, HALF);
             writer.note(62, HALF, "<tie type=\"start\"/>");
             left_hand_whole(writer);
             writer.measure();
             writer.voice(1, 1);
             writer.grace(69);
             writer.grace(71);
             writer.note(69, HALF);
             writer.note(67, HALF);
             writer.voice(1, 2);
             writer.note(62, HALF, "<tie type=\"stop\"/>");
             writer.rest(HALF);
             left_hand_whole(writer);
         },
         {{62, 0.0, 2.0}, {69, 0.0, 2.0}, {62, 2.0, 6.0}, {67, 2.0, 3.75}, {69, 3.75, 3.875}, {71, 3.875, 4.0},
          {69, 4.0, 6.0}, {67, 6.0, 8.0}}},
    };
    for (const RightHandCase& c : cases) {
        SCOPED_TRACE(c.name);
        PianoScoreWriter writer(60);
        c.write(writer);
        expect_sounds(sounds_of_hand(load_lessons(writer).lesson, "right"), c.right_hand);
    }
}

// A cadenza written after a fermata chord at the end of a measure takes the
// second half of the chord's time, pause and all, up to the next measure.
TEST(GraceNotesLessonTest, ACadenzaAfterAFermataChordTakesTheSecondHalfOfTheChordsTime) {
    PianoScoreWriter writer(60);
    writer.measure();
    writer.voice(1, 1);
    writer.note(72, QUARTER);
    writer.note(74, QUARTER);
    writer.note(67, HALF, "<notations><fermata/></notations>");
    for (const int pitch : {71, 74, 77}) {
        writer.chord(pitch);
    }
    constexpr int CADENZA = 40;
    for (int note = 0; note < CADENZA; ++note) {
        writer.grace(84 - note % 12);
    }
    left_hand_whole(writer);
    writer.measure();
    writer.voice(1, 1);
    writer.note(72, WHOLE);
    left_hand_whole(writer);

    const GraceLessons lessons = load_lessons(writer);
    expect_graces_around_written_notes(writer, lessons);
    const double measure_end = lessons.lesson.measure_spans.at(0).second;
    ASSERT_GT(measure_end, 4.0) << "the fermata pauses the measure";
    const double cadenza_start = (2.0 + measure_end) / 2;
    const auto sounds = sounds_of_hand(lessons.lesson, "right");
    ASSERT_EQ(sounds.size(), 2 + 4 + CADENZA + 1);
    for (std::size_t chord = 2; chord < 6; ++chord) {
        EXPECT_NEAR(sounds[chord].start, 2.0, TIME_TOLERANCE);
        EXPECT_NEAR(sounds[chord].end, cadenza_start, TIME_TOLERANCE);
    }
    EXPECT_NEAR(sounds[6].start, cadenza_start, TIME_TOLERANCE);
    EXPECT_NEAR(sounds[5 + CADENZA].end, measure_end, TIME_TOLERANCE);
    EXPECT_NEAR(sounds.back().start, measure_end, TIME_TOLERANCE);
}

// Grace notes tied into the chord they lead into are struck in their written
// order and held through it; the untied one sounds as a grace note before
// the chord's own note.
TEST(GraceNotesLessonTest, GraceNotesTiedIntoAChordAreStruckInOrderAndHeld) {
    const std::string tie_start = "<tie type=\"start\"/>";
    const std::string tie_stop = "<tie type=\"stop\"/>";
    PianoScoreWriter writer(60);
    writer.measure();
    writer.voice(1, 1);
    writer.note(72, WHOLE);
    writer.voice(2, 5);
    writer.note(45, HALF);
    writer.grace(52, tie_start);
    writer.grace(56, tie_start);
    writer.grace(60);
    writer.note(52, HALF, tie_stop);
    writer.chord(56, tie_stop);
    writer.chord(60);

    const GraceLessons lessons = load_lessons(writer);
    expect_sounds(sounds_of_hand(lessons.lesson, "left"),
                  {{45, 0.0, 1.625}, {52, 1.625, 4.0}, {56, 1.75, 4.0}, {60, 1.875, 2.0}, {60, 2.0, 4.0}});
}

// One voice's grace run that crosses from the left hand's staff to the
// right's is played in its written order, in the time both hands leave it,
// and a grace chord written across the staves sounds together.
TEST(GraceNotesLessonTest, GraceNotesCrossingStavesKeepTheirWrittenOrderAndChords) {
    PianoScoreWriter writer(60);
    writer.measure();
    writer.voice(1, 1);
    for (const int pitch : {72, 74, 76, 77}) {
        writer.note(pitch, QUARTER);
    }
    writer.voice(2, 5);
    writer.note(48, HALF);
    writer.grace(53);
    writer.grace(55);
    writer.cross_to(1);
    writer.grace(69);
    writer.grace(71);
    writer.cross_to(2);
    writer.note(48, HALF);
    writer.grace(50);
    writer.cross_to(1);
    writer.grace_chord(67);

    const GraceLessons lessons = load_lessons(writer);
    expect_graces_around_written_notes(writer, lessons);
    expect_sounds(sounds_of_hand(lessons.lesson, "left"),
                  {{48, 0.0, 1.5}, {53, 1.5, 1.625}, {55, 1.625, 1.75}, {48, 2.0, 3.875}, {50, 3.875, 4.0}});
    expect_sounds(sounds_of_hand(lessons.lesson, "right"), {{72, 0.0, 1.0}, {74, 1.0, 1.5}, {69, 1.75, 1.875},
                                                            {71, 1.875, 2.0}, {76, 2.0, 3.0}, {77, 3.0, 3.875},
                                                            {67, 3.875, 4.0}});
}

// Before the lesson's first note no time comes before it: the grace notes
// are played on the beat, and the note follows them but is shown where it
// is written.
TEST(GraceNotesLessonTest, AtTheLessonsStartGraceNotesAreOnTheBeat) {
    PianoScoreWriter writer(60);
    writer.measure();
    writer.voice(1, 1);
    writer.grace(74);
    writer.grace(76);
    writer.note(72, WHOLE);
    left_hand_whole(writer);

    const MidiLesson lesson = load_lessons(writer).lesson;
    expect_sounds(sounds_of_hand(lesson, "right"), {{74, 0.0, 0.125}, {76, 0.125, 0.25}, {72, 0.25, 4.0}});
    const auto principal = std::ranges::find(lesson.notes, 72, &NoteEvent::pitch);
    EXPECT_EQ(principal->notation_started_at, 0.0);
    expect_sounds(sounds_of_hand(lesson, "left"), {{48, 0.0, 4.0}});
}

constexpr std::uint64_t SEEDS = 80;
constexpr int MAXIMUM_SCORE = 100;

// And a play of exactly the lesson's notes is assessed as flawless: the
// assessment tells every grace note from its neighbours.
TEST(GraceNotesLessonTest, SeededScoresPlayEveryWrittenNoteWithTheGraceNotesAroundIt) {
    for (std::uint64_t seed = 0; seed < SEEDS; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const PianoScoreWriter writer = GraceScoreGenerator(seed).score();
        const GraceLessons lessons = load_lessons(writer);
        expect_graces_around_written_notes(writer, lessons);
        expect_written_notes_end_around_graces(writer, lessons);
        const auto assessment =
            PerformanceScorer{}.assess(lessons.lesson.notes, lessons.lesson.notes, LearnerLevel::ADVANCED);
        EXPECT_EQ(assessment.matched_notes, assessment.expected_notes);
        EXPECT_EQ(assessment.score, MAXIMUM_SCORE);
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << writer.document();
            return;
        }
    }
}

}  // namespace
}  // namespace cantaro::practice
