/*
 * Pins down the value behaviour of the lesson and practice models: rounding of the accuracy,
 * default fields, equality with matching hashes, and the texts of learner levels.
 */
#include "foundation/models.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace cantaro {
namespace {

TEST(PracticeAssessmentTest, AccuracyPercentRoundsHalfToEvenAfterDividing) {
    struct Case {
        int matched;
        int expected;
        int percent;
    };
    // Halves go to the even number: 12.5 gives 12 and 37.5 gives 38. The division comes first, so
    // its floating-point error counts: 23 / 40 * 100 falls just below 57.5 and gives 57, while 109
    // / 200 * 100 lands just above 54.5 and gives 55.
    const Case cases[] = {{0, 5, 0},  {1, 3, 33},  {2, 3, 67},   {1, 8, 12},
                          {3, 8, 38}, {23, 40, 57}, {109, 200, 55}, {5, 5, 100}};
    for (const auto& c : cases) {
        // The assessment takes the expected count first, the reverse of the order in Case.
        PracticeAssessment assessment{c.expected, c.matched, {}, {}, std::nullopt, 0, {}};
        EXPECT_EQ(assessment.accuracy_percent(), c.percent) << c.matched << " of " << c.expected;
    }
}

TEST(PracticeAssessmentTest, NothingExpectedIsFullAccuracyEvenWithExtraNotes) {
    // With nothing expected there is no ratio to compute, and a division by zero must not happen.
    PracticeAssessment assessment{0, 0, {}, {NoteEvent{60, 0.0}}, std::nullopt, 0, {}};
    EXPECT_EQ(assessment.accuracy_percent(), 100);
}

TEST(NoteEventTest, DefaultsAndValueIdentity) {
    const NoteEvent note{60, 0.0};
    EXPECT_FALSE(note.ended_at);
    EXPECT_EQ(note.velocity, 64);
    EXPECT_EQ(note.measure, 1);
    EXPECT_FALSE(note.hand || note.beam || note.stem_direction || note.notation_started_at ||
                 note.sounding_ended_at);

    const NoteEvent sustained = note.with_sounding_ended_at(2.0);
    // The third note equals the first, so the set keeps two.
    std::unordered_set<NoteEvent> notes{note, sustained, NoteEvent{60, 0.0}};
    EXPECT_NE(note, sustained);
    EXPECT_EQ(notes.size(), 2U);
    // 0.0 and -0.0 compare equal although their bits differ, so the hash must treat them alike.
    EXPECT_EQ(std::hash<NoteEvent>{}(NoteEvent{60, 0.0}), std::hash<NoteEvent>{}(NoteEvent{60, -0.0}));
}

TEST(MidiLessonTest, DefaultsAreFreshPerLesson) {
    MidiLesson first{"A", "a.xml", {}, 90.0};
    MidiLesson second{"B", "b.xml", {}, 90.0};
    EXPECT_EQ(first.time_signature, (TimeSignature{4, 4}));
    EXPECT_EQ(first.key_signature, 0);
    first.sections.push_back(LessonSection{0, 0.0, 1.0, 1, 1});
    EXPECT_TRUE(second.sections.empty());
    EXPECT_TRUE(second.measure_spans.empty() && second.pedal_measures.empty() && second.pedal_spans.empty());
}

TEST(LearnerLevelTest, ConvertsExactValueTextsOnly) {
    EXPECT_EQ(learner_level_from_string("beginner"), LearnerLevel::BEGINNER);
    EXPECT_EQ(learner_level_from_string("advanced"), LearnerLevel::ADVANCED);
    EXPECT_EQ(to_string(LearnerLevel::INTERMEDIATE), "intermediate");
    // Matching is case-sensitive, and unknown text gives an empty result instead of an error.
    EXPECT_FALSE(learner_level_from_string("Beginner"));
    EXPECT_FALSE(learner_level_from_string(""));
}

}  // namespace
}  // namespace cantaro
