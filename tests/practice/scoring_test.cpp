/*
 * Runs the scorer on small written-out performances and checks the assessments it returns.
 * Expected notes, played notes and a level go in through one helper; the scorer pairs strikes with
 * expected notes by pitch and start, then derives errors, findings and a score from the pairs.
 * Missed, extra, early released and too loud or too soft notes all count towards the problem
 * measures. The main table compares whole assessments, so a change in weights, rounding or list
 * order shows up there, while the later tests look at single rules or at one longer performance.
 */
#include "practice/scoring.hpp"
#include "practice/scoring_math.hpp"

#include <gtest/gtest.h>

#include <string>

#include "practice/practice_test_support.hpp"

// Expected assessments name only the fields that are not at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace cantaro::practice {
namespace {

using Notes = std::vector<NoteEvent>;
constexpr auto BEGINNER = LearnerLevel::BEGINNER;
constexpr auto INTERMEDIATE = LearnerLevel::INTERMEDIATE;
constexpr auto ADVANCED = LearnerLevel::ADVANCED;


// Builds a fresh scorer for each call, so no state can carry over from one case to the next.
PracticeAssessment assess(const Notes& expected, const Notes& played, LearnerLevel level) {
    return PerformanceScorer{}.assess(expected, played, level);
}

TEST(PerformanceScorerTest, LevelTablesHoldOneEntryPerLevel) {
    // The window includes its bound: a strike 0.3 s late still pairs for a beginner but earns no
    // timing points, which leaves 85.
    EXPECT_EQ(TIMING_TOLERANCE_SECONDS.at(BEGINNER), 0.3);
    EXPECT_EQ(TIMING_TOLERANCE_SECONDS.at(INTERMEDIATE), 0.15);
    EXPECT_EQ(TIMING_TOLERANCE_SECONDS.at(ADVANCED), 0.08);
    // A note held for less than this share of its expected length can be an early release: at 0.8,
    // 1.5 of 2.0 s is 0.75 and a finding, 1.625 s is 0.8125 and none.
    EXPECT_EQ(MINIMUM_DURATION_RATIO.at(BEGINNER), 0.55);
    EXPECT_EQ(MINIMUM_DURATION_RATIO.at(INTERMEDIATE), 0.7);
    EXPECT_EQ(MINIMUM_DURATION_RATIO.at(ADVANCED), 0.8);
    // A touch on the tolerance is no finding: against 64, velocities 89 and 39 are 25 off and pass
    // for an intermediate, while 90 and 38 do not.
    EXPECT_EQ(VELOCITY_TOLERANCE.at(BEGINNER), 35);
    EXPECT_EQ(VELOCITY_TOLERANCE.at(INTERMEDIATE), 25);
    EXPECT_EQ(VELOCITY_TOLERANCE.at(ADVANCED), 18);
    // An unknown level throws even when both lists are empty, so the level must be looked up
    // before any shortcut for empty input.
    EXPECT_THROW(assess({}, {}, static_cast<LearnerLevel>(7)), std::out_of_range);
}

// Each case states the whole assessment: the score and every finding.
struct ScorerCase {
    std::string name;
    LearnerLevel level;
    // Order counts, because each note in turn takes the closest free strike. With notes at 1.0 and
    // 1.25 and one strike at 1.1875, the first note takes it from 0.1875 s away and the second,
    // only 0.0625 s away, is missed.
    Notes expected;
    // Position breaks ties: for a note at 1.0, strikes at 0.875 and 1.125 are equally far, so the
    // first pairs and the second is extra.
    Notes played;
    // Designated initializers must follow the order in which PracticeAssessment declares its
    // fields, so reordering them there stops this table from compiling. A mean of 0.0 is written
    // out where pairs were compared; a mean left out stands for no pair to compare.
    PracticeAssessment result;
};

// A chord C-E-G from 1.0 to 2.0 in measure 3, and the same chord played out of order.
const Notes CHORD{make_note(60, 1.0, 2.0, 64, 3), make_note(64, 1.0, 2.0, 64, 3), make_note(67, 1.0, 2.0, 64, 3)};
// The strikes come as 67, 60, 64 against the expected 60, 64, 67, all at one start. Pairing by
// position would find three wrong pitches, while the exact chord cases want three matches and a
// score of 100.
const Notes CHORD_PLAYED{make_note(67, 1.0, 2.0, 64, 3), make_note(60, 1.0, 2.0, 64, 3), make_note(64, 1.0, 2.0, 64, 3)};

// The scores follow one sum: 70 × matched/expected, 15 × (1 − mean timing error/window), 10 × the
// share of matched notes not released early, and 5 × (1 − mean velocity excess/tolerance). Excess
// is what lies beyond the tolerance, averaged over all pairs: errors of 30 and 20 against 25 give
// 5 and 0, so 2.5. The sum is rounded with halves to even. Two situations stand outside it:
// nothing expected scores 100, and nothing matched scores 0, not the 30 points the last three
// parts could give.
const std::vector<ScorerCase>& scorer_cases() {
    // Starts are compared as raw doubles, so gaps that look equal can differ: 0.3 − 0.0 lies on
    // the beginner's window and pairs, while 1.3 − 1.0 comes out as 0.30000000000000004 and misses
    // it. The duration ratio alone does not settle an early release: 0.25 s held of 0.5 s is 0.5,
    // under the beginner's 0.55, yet that case expects no finding. The shortfall of 0.25 s is
    // within that level's 0.3 s window but beyond the 0.15 s and 0.08 s of the other two, where it
    // is a finding.
    static const std::vector<ScorerCase> cases{
        {"nothing expected or played", BEGINNER, {}, {}, {.score = 100}},
        {"nothing expected, three played",
         INTERMEDIATE,
         {},
         {make_note(60, 0.0, 1.0, 64, 2), make_note(62, 1.0, 2.0, 64, 2), make_note(64, 2.0, 3.0, 64, 5)},
         {.extra_notes = {make_note(60, 0.0, 1.0, 64, 2), make_note(62, 1.0, 2.0, 64, 2), make_note(64, 2.0, 3.0, 64, 5)},
          .score = 100,
          .problem_measures = {2, 5}}},
        {"nothing played",
         ADVANCED,
         {make_note(60, 0.0, 1.0, 64, 1), make_note(62, 1.0, 2.0, 64, 2), make_note(64, 2.0, 3.0, 64, 2)},
         {},
         {.expected_notes = 3,
          .missed_notes = {make_note(60, 0.0, 1.0, 64, 1), make_note(62, 1.0, 2.0, 64, 2), make_note(64, 2.0, 3.0, 64, 2)},
          .score = 0,
          .problem_measures = {2, 1}}},
        {"wrong pitch only",
         BEGINNER,
         {make_note(60, 1.0, 2.0)},
         {make_note(61, 1.0, 2.0, 64, 2)},
         {.expected_notes = 1,
          .missed_notes = {make_note(60, 1.0, 2.0)},
          .extra_notes = {make_note(61, 1.0, 2.0, 64, 2)},
          .score = 0,
          .problem_measures = {1, 2}}},
        {"exact chord, beginner", BEGINNER, CHORD, CHORD_PLAYED,
         {.expected_notes = 3, .matched_notes = 3, .mean_timing_error_ms = 0.0, .score = 100,
          .mean_duration_error_ms = 0.0, .mean_velocity_error = 0.0}},
        {"exact chord, advanced", ADVANCED, CHORD, CHORD_PLAYED,
         {.expected_notes = 3, .matched_notes = 3, .mean_timing_error_ms = 0.0, .score = 100,
          .mean_duration_error_ms = 0.0, .mean_velocity_error = 0.0}},
        {"chord with one note missed and one wrong",
         INTERMEDIATE,
         CHORD,
         {make_note(60, 1.0, 2.0, 64, 3), make_note(65, 1.0, 2.0, 64, 3)},
         {.expected_notes = 3, .matched_notes = 1,
          .missed_notes = {make_note(64, 1.0, 2.0, 64, 3), make_note(67, 1.0, 2.0, 64, 3)},
          .extra_notes = {make_note(65, 1.0, 2.0, 64, 3)},
          .mean_timing_error_ms = 0.0,
          // 1/3 × 70 + 15 + 10 + 5 = 53.33
          .score = 53, .problem_measures = {3},
          .mean_duration_error_ms = 0.0, .mean_velocity_error = 0.0}},
        {"tie goes to the lower position",
         BEGINNER,
         {make_note(60, 1.0)},
         {make_note(60, 0.875), make_note(60, 1.125)},
         // 70 + (1 − 125/300) × 15 + 10 + 5 = 93.75
         {.expected_notes = 1, .matched_notes = 1, .extra_notes = {make_note(60, 1.125)},
          .mean_timing_error_ms = 125.0, .score = 94, .problem_measures = {1}, .mean_velocity_error = 0.0}},
        {"greedy pairing in expected order",
         BEGINNER,
         {make_note(60, 1.0, std::nullopt, 64, 1), make_note(60, 1.25, std::nullopt, 64, 2)},
         {make_note(60, 1.1875)},
         // 0.5 × 70 + (1 − 187.5/300) × 15 + 10 + 5 = 55.625
         {.expected_notes = 2, .matched_notes = 1, .missed_notes = {make_note(60, 1.25, std::nullopt, 64, 2)},
          .mean_timing_error_ms = 187.5, .score = 56, .problem_measures = {2}, .mean_velocity_error = 0.0}},
        {"late on the window bound",
         BEGINNER,
         {make_note(60, 0.0, 1.0)},
         {make_note(60, 0.3, 1.3)},
         {.expected_notes = 1, .matched_notes = 1, .mean_timing_error_ms = 300.0, .score = 85,
          .mean_duration_error_ms = 0.0, .mean_velocity_error = 0.0}},
        {"late beyond the window",
         BEGINNER,
         {make_note(60, 1.0, 2.0)},
         {make_note(60, 1.3, 2.3)},
         {.expected_notes = 1, .missed_notes = {make_note(60, 1.0, 2.0)}, .extra_notes = {make_note(60, 1.3, 2.3)},
          .score = 0, .problem_measures = {1}}},
        {"early within the window",
         ADVANCED,
         {make_note(60, 1.0, 2.0)},
         {make_note(60, 0.96, 2.0)},
         // 70 + (1 − 40/80) × 15 + 10 + 5 = 92.5, halves to even
         {.expected_notes = 1, .matched_notes = 1, .mean_timing_error_ms = 40.0, .score = 92,
          .mean_duration_error_ms = 40.0, .mean_velocity_error = 0.0}},
        {"early beyond the window",
         ADVANCED,
         {make_note(60, 1.0, 2.0)},
         {make_note(60, 0.9, 2.0)},
         {.expected_notes = 1, .missed_notes = {make_note(60, 1.0, 2.0)}, .extra_notes = {make_note(60, 0.9, 2.0)},
          .score = 0, .problem_measures = {1}}},
        {"one played note never serves twice",
         INTERMEDIATE,
         {make_note(60, 1.0, std::nullopt, 64, 1), make_note(60, 1.0, std::nullopt, 64, 2)},
         {make_note(60, 1.0)},
         {.expected_notes = 2, .matched_notes = 1, .missed_notes = {make_note(60, 1.0, std::nullopt, 64, 2)},
          .mean_timing_error_ms = 0.0, .score = 65, .problem_measures = {2}, .mean_velocity_error = 0.0}},
        {"short release is no early release for a beginner",
         BEGINNER,
         {make_note(60, 1.0, 1.5)},
         {make_note(60, 1.0, 1.25)},
         {.expected_notes = 1, .matched_notes = 1, .mean_timing_error_ms = 0.0, .score = 100,
          .mean_duration_error_ms = 250.0, .mean_velocity_error = 0.0}},
        {"short release is an early release for an intermediate",
         INTERMEDIATE,
         {make_note(60, 1.0, 1.5)},
         {make_note(60, 1.0, 1.25)},
         {.expected_notes = 1, .matched_notes = 1, .mean_timing_error_ms = 0.0, .score = 90,
          .problem_measures = {1}, .early_release_notes = {make_note(60, 1.0, 1.5)},
          .mean_duration_error_ms = 250.0, .mean_velocity_error = 0.0}},
        {"short release is an early release when advanced",
         ADVANCED,
         {make_note(60, 1.0, 1.5)},
         {make_note(60, 1.0, 1.25)},
         {.expected_notes = 1, .matched_notes = 1, .mean_timing_error_ms = 0.0, .score = 90,
          .problem_measures = {1}, .early_release_notes = {make_note(60, 1.0, 1.5)},
          .mean_duration_error_ms = 250.0, .mean_velocity_error = 0.0}},
        {"advanced, held 1.5 of 2.0 s",
         ADVANCED,
         {make_note(60, 0.0, 2.0)},
         {make_note(60, 0.0, 1.5)},
         {.expected_notes = 1, .matched_notes = 1, .mean_timing_error_ms = 0.0, .score = 90,
          .problem_measures = {1}, .early_release_notes = {make_note(60, 0.0, 2.0)},
          .mean_duration_error_ms = 500.0, .mean_velocity_error = 0.0}},
        {"advanced, held 1.625 of 2.0 s",
         ADVANCED,
         {make_note(60, 0.0, 2.0)},
         {make_note(60, 0.0, 1.625)},
         {.expected_notes = 1, .matched_notes = 1, .mean_timing_error_ms = 0.0, .score = 100,
          .mean_duration_error_ms = 375.0, .mean_velocity_error = 0.0}},
        {"long release is never a problem",
         ADVANCED,
         {make_note(60, 0.0, 1.0)},
         {make_note(60, 0.0, 3.0)},
         {.expected_notes = 1, .matched_notes = 1, .mean_timing_error_ms = 0.0, .score = 100,
          .mean_duration_error_ms = 2000.0, .mean_velocity_error = 0.0}},
        {"no end on either side skips the length",
         INTERMEDIATE,
         {make_note(60, 1.0, 2.0), make_note(62, 2.0)},
         {make_note(60, 1.0), make_note(62, 2.0, 2.1)},
         {.expected_notes = 2, .matched_notes = 2, .mean_timing_error_ms = 0.0, .score = 100,
          .mean_velocity_error = 0.0}},
        {"loud touch beyond the tolerance",
         INTERMEDIATE,
         {make_note(60, 1.0)},
         {make_note(60, 1.0, std::nullopt, 90)},
         // velocity excess 1: 70 + 15 + 10 + (1 − 1/25) × 5 = 99.8
         {.expected_notes = 1, .matched_notes = 1, .mean_timing_error_ms = 0.0, .score = 100,
          .problem_measures = {1}, .velocity_issue_notes = {make_note(60, 1.0)}, .mean_velocity_error = 26.0,
          .loud_velocity_notes = {make_note(60, 1.0)}}},
        {"touch on the tolerance, loud",
         INTERMEDIATE,
         {make_note(60, 1.0)},
         {make_note(60, 1.0, std::nullopt, 89)},
         {.expected_notes = 1, .matched_notes = 1, .mean_timing_error_ms = 0.0, .score = 100,
          .mean_velocity_error = 25.0}},
        {"touch on the tolerance, soft",
         INTERMEDIATE,
         {make_note(60, 1.0)},
         {make_note(60, 1.0, std::nullopt, 39)},
         {.expected_notes = 1, .matched_notes = 1, .mean_timing_error_ms = 0.0, .score = 100,
          .mean_velocity_error = 25.0}},
        {"soft touch beyond the tolerance",
         INTERMEDIATE,
         {make_note(60, 1.0)},
         {make_note(60, 1.0, std::nullopt, 38)},
         {.expected_notes = 1, .matched_notes = 1, .mean_timing_error_ms = 0.0, .score = 100,
          .problem_measures = {1}, .velocity_issue_notes = {make_note(60, 1.0)}, .mean_velocity_error = 26.0,
          .soft_velocity_notes = {make_note(60, 1.0)}}},
        {"very soft touch at advanced level",
         ADVANCED,
         {make_note(60, 1.0, std::nullopt, 100)},
         {make_note(60, 1.0, std::nullopt, 20)},
         // excess 62 caps the velocity part at 0: 70 + 15 + 10
         {.expected_notes = 1, .matched_notes = 1, .mean_timing_error_ms = 0.0, .score = 95,
          .problem_measures = {1}, .velocity_issue_notes = {make_note(60, 1.0, std::nullopt, 100)},
          .mean_velocity_error = 80.0, .soft_velocity_notes = {make_note(60, 1.0, std::nullopt, 100)}}},
        {"velocity errors 30 and 20",
         INTERMEDIATE,
         {make_note(60, 1.0), make_note(62, 2.0)},
         {make_note(60, 1.0, std::nullopt, 94), make_note(62, 2.0, std::nullopt, 44)},
         // velocity part (1 − 2.5/25) × 5 = 4.5: 99.5 halves to even
         {.expected_notes = 2, .matched_notes = 2, .mean_timing_error_ms = 0.0, .score = 100,
          .problem_measures = {1}, .velocity_issue_notes = {make_note(60, 1.0)}, .mean_velocity_error = 25.0,
          .loud_velocity_notes = {make_note(60, 1.0)}}},
        {"early release and loud count the measure twice",
         INTERMEDIATE,
         {make_note(60, 0.0, 1.0, 64, 7), make_note(62, 1.0, 2.0, 64, 4), make_note(64, 2.0, 3.0, 64, 7)},
         {make_note(62, 1.0, 1.2, 100, 4), make_note(64, 2.0, 3.0, 64, 7)},
         {.expected_notes = 3, .matched_notes = 2, .missed_notes = {make_note(60, 0.0, 1.0, 64, 7)},
          .mean_timing_error_ms = 0.0,
          // 2/3 × 70 + 15 + 0.5 × 10 + (1 − 5.5/25) × 5 = 70.57
          .score = 71, .problem_measures = {4, 7}, .early_release_notes = {make_note(62, 1.0, 2.0, 64, 4)},
          .mean_duration_error_ms = 400.0, .velocity_issue_notes = {make_note(62, 1.0, 2.0, 64, 4)},
          .mean_velocity_error = 18.0, .loud_velocity_notes = {make_note(62, 1.0, 2.0, 64, 4)}}},
        {"problem measure ties keep first counted order",
         BEGINNER,
         {make_note(60, 0.0, std::nullopt, 64, 4), make_note(60, 1.0, std::nullopt, 64, 7),
          make_note(60, 2.0, std::nullopt, 64, 1), make_note(60, 3.0, std::nullopt, 64, 9),
          make_note(60, 4.0, std::nullopt, 64, 4), make_note(60, 5.0, std::nullopt, 64, 7),
          make_note(60, 6.0, std::nullopt, 64, 9)},
         {},
         {.expected_notes = 7,
          .missed_notes = {make_note(60, 0.0, std::nullopt, 64, 4), make_note(60, 1.0, std::nullopt, 64, 7),
                           make_note(60, 2.0, std::nullopt, 64, 1), make_note(60, 3.0, std::nullopt, 64, 9),
                           make_note(60, 4.0, std::nullopt, 64, 4), make_note(60, 5.0, std::nullopt, 64, 7),
                           make_note(60, 6.0, std::nullopt, 64, 9)},
          .score = 0, .problem_measures = {4, 7, 9}}},
        {"a sum of 93.5 rounds to 94",
         BEGINNER,
         {make_note(60, 0.0, 1.0), make_note(62, 0.0, 1.0)},
         {make_note(60, 0.03, 1.0), make_note(62, 0.03, 0.2)},
         // 70 + 0.9 × 15 + 0.5 × 10 + 5
         {.expected_notes = 2, .matched_notes = 2, .mean_timing_error_ms = 30.0, .score = 94,
          .problem_measures = {1}, .early_release_notes = {make_note(62, 0.0, 1.0)},
          .mean_duration_error_ms = 430.0, .mean_velocity_error = 0.0}},
        {"the weighted sum is formed left to right",
         INTERMEDIATE,
         {make_note(60, 0.0, 1.0), make_note(64, 0.0, 1.0), make_note(67, 0.0, 1.0)},
         {make_note(60, 0.001, 0.2), make_note(64, 0.001, std::nullopt, 90), make_note(67, 0.001)},
         // ((70 + (1 − 1/150) × 15) + (2/3) × 10) + (1 − (1/3)/25) × 5 is 96.50000000000001 in
         // doubles; grouping the last three terms first gives exactly 96.5, which would round to 96.
         {.expected_notes = 3, .matched_notes = 3, .mean_timing_error_ms = 1.0, .score = 97,
          .problem_measures = {1}, .early_release_notes = {make_note(60, 0.0, 1.0)},
          .mean_duration_error_ms = 801.0, .velocity_issue_notes = {make_note(64, 0.0, 1.0)},
          .mean_velocity_error = 8.7, .loud_velocity_notes = {make_note(64, 0.0, 1.0)}}},
    };
    return cases;
}

// Problem measures run from most findings to fewest. In the seven-note tie case measures 4, 7 and
// 9 are missed twice and measure 1 once; 1 is met before 9 but drops out, as the list holds three.
// One note can count twice: released early and struck too loud, it puts measure 4 ahead of measure
// 7 with its single missed note.
TEST(PerformanceScorerTest, AssessesEveryFinding) {
    for (const auto& c : scorer_cases()) {
        // Each mean covers just the pairs that can be compared. In the last case one pair of three
        // has an end on both sides, so the mean duration error is its full 801.0, while the early
        // release share still divides by three.
        EXPECT_EQ(assess(c.expected, c.played, c.level), c.result) << c.name;
    }
}

// A key both hands hold at one moment goes down once: one strike answers
// both hands' notes; a second strike pairs with the second note as any
// would; without a strike both are missed; two notes of one hand, or notes
// of no hand, on one key still want a strike each.
TEST(PerformanceScorerTest, OneStrikeAnswersBothHandsOnOneKey) {
    // The cases rely on make_note leaving the hand unset, so a hand is added here where one is
    // wanted.
    const auto hand = [](NoteEvent note, const char* name) { return note.with_hand(name); };
    const NoteEvent right = hand(make_note(67, 1.0, 2.0), "right");
    const NoteEvent left = hand(make_note(67, 1.0, 2.0), "left");
    const NoteEvent later = hand(make_note(72, 2.0, 3.0), "right");
    const struct {
        const char* name;
        Notes expected;
        Notes played;
        // Counts expected notes, not strikes, so it can exceed the number played: the first case
        // matches 3 notes with 2 strikes.
        int matched;
        std::size_t missed;
        std::size_t extra;
    } cases[] = {
        {"one strike for both hands", {right, left, later}, {make_note(67, 1.02, 2.0), make_note(72, 2.0, 3.0)}, 3, 0, 0},
        {"the left hand's note first", {left, right}, {make_note(67, 0.98, 2.0)}, 2, 0, 0},
        {"a strike for each hand", {right, left}, {make_note(67, 1.0, 2.0), make_note(67, 1.05, 2.0)}, 2, 0, 0},
        {"no strike", {right, left, later}, {make_note(72, 2.0, 3.0)}, 1, 2, 0},
        {"two notes of one hand", {right, hand(make_note(67, 1.0, 2.0), "right")}, {make_note(67, 1.0, 2.0)}, 1, 1, 0},
        {"notes of no hand", {make_note(67, 1.0, 2.0), make_note(67, 1.0, 2.0)}, {make_note(67, 1.0, 2.0)}, 1, 1, 0},
        {"the other hand a moment later", {right, hand(make_note(67, 1.1, 2.0), "left")}, {make_note(67, 1.0, 2.0)}, 1,
         1, 0},
    };
    for (const auto& test : cases) {
        // The beginner's 0.3 s window lets the left hand's note at 1.1 reach the strike at 1.0,
        // yet that note is missed. Being within reach of a strike that is already taken is not
        // enough to share it.
        const PracticeAssessment result = assess(test.expected, test.played, BEGINNER);
        EXPECT_EQ(result.matched_notes, test.matched) << test.name;
        EXPECT_EQ(result.missed_notes.size(), test.missed) << test.name;
        EXPECT_EQ(result.extra_notes.size(), test.extra) << test.name;
    }
}

TEST(PerformanceScorerTest, TimingWindowAtEveryLevel) {
    struct Case {
        LearnerLevel level;
        double half_window;  // seconds
        double beyond_window;
    };
    // Half of each level's window, then 0.01 s more than the whole of it.
    const Case cases[] = {{BEGINNER, 0.15, 0.31}, {INTERMEDIATE, 0.075, 0.16}, {ADVANCED, 0.04, 0.09}};
    // A start of 0.0 keeps the subtraction exact, so the played start is itself the timing error.
    const Notes expected{make_note(60, 0.0, 1.0, 64, 2)};
    for (const auto& c : cases) {
        for (double sign : {-1.0, 1.0}) {
            // The end stays at 1.0, so moving the start changes the length by the same amount and
            // the duration error equals the timing error. The shortest lengths are 0.85, 0.925 and
            // 0.96 s, each above its level's minimum ratio, so no early release joins the
            // findings.
            const NoteEvent within = make_note(60, sign * c.half_window, 1.0, 64, 2);
            // Half the window off: 70 + 0.5 × 15 + 10 + 5 = 92.5, halves to even.
            EXPECT_EQ(assess(expected, {within}, c.level),
                      (PracticeAssessment{.expected_notes = 1, .matched_notes = 1,
                                          .mean_timing_error_ms = c.half_window * 1000, .score = 92,
                                          .mean_duration_error_ms = round_to_tenth(c.half_window * 1000),
                                          .mean_velocity_error = 0.0}))
                << to_string(c.level) << " " << sign;
            // With no pair the means stay at their defaults. The missed and the extra note both
            // lie in measure 2, which is listed once.
            const NoteEvent beyond = make_note(60, sign * c.beyond_window, 1.0, 64, 2);
            EXPECT_EQ(assess(expected, {beyond}, c.level),
                      (PracticeAssessment{.expected_notes = 1, .missed_notes = expected, .extra_notes = {beyond},
                                          .score = 0, .problem_measures = {2}}))
                << to_string(c.level) << " " << sign;
        }
    }
}

TEST(PerformanceScorerTest, WorkedScoreOfTenExpectedNotes) {
    // 8 of 10 paired, 75 ms late on average, one early release, clean touch:
    // 0.8 × 70 + 0.5 × 15 + 0.875 × 10 + 5 = 77.25.
    Notes expected;
    Notes played;
    for (int i = 0; i < 10; ++i) {
        // Ten different pitches leave each strike one possible partner. Notes 0 to 3 fall in
        // measure 1, 4 to 7 in measure 2, and 8 and 9 in measure 3.
        expected.push_back(make_note(60 + i, i * 1.0, i + 1.0, 64, i / 4 + 1));
    }
    for (int i = 0; i < 8; ++i) {
        // The first strike sounds from 0.075 to 0.5, which is 0.425 s of an expected 1.0 s and
        // under the intermediate ratio of 0.7. The others keep their full second because start and
        // end shift together.
        played.push_back(make_note(60 + i, i + 0.075, i == 0 ? 0.5 : i + 1.075));
    }
    const auto result = assess(expected, played, INTERMEDIATE);
    EXPECT_EQ(result.score, 77);
    EXPECT_EQ(result.matched_notes, 8);
    // In doubles 7.075 − 7 is not exactly 0.075, so this equality needs the mean to be reported
    // rounded.
    EXPECT_EQ(result.mean_timing_error_ms, 75.0);
    EXPECT_EQ(result.early_release_notes, Notes{expected[0]});
    EXPECT_EQ(result.missed_notes, (Notes{expected[8], expected[9]}));
    // Measure 3 has two missed notes and measure 1 one early release. Measure 2 is absent, as a
    // late start within the window is no finding.
    EXPECT_EQ(result.problem_measures, (std::vector<int>{3, 1}));
    // Accuracy is matched over expected alone, so late starts and the early release do not lower
    // it.
    EXPECT_EQ(result.accuracy_percent(), 80);
}

// The strike at 1.05 is also within the advanced window of 0.08 s, but the one at 1.0 is closer
// and takes the only expected note.
TEST(PerformanceScorerTest, ExtraNotesNeverLowerTheScore) {
    const Notes expected{make_note(60, 1.0, 2.0)};
    const auto clean = assess(expected, {make_note(60, 1.0, 2.0)}, ADVANCED);
    const auto with_extras =
        assess(expected, {make_note(61, 0.5, 1.0), make_note(60, 1.0, 2.0), make_note(60, 1.05, 2.0)}, ADVANCED);
    EXPECT_EQ(with_extras.score, clean.score);
    EXPECT_EQ(with_extras.extra_notes, (Notes{make_note(61, 0.5, 1.0), make_note(60, 1.05, 2.0)}));
}

// Both notes end before they start. Lengths of −0.5 and −0.2 s would differ by 300 ms, but each
// counts as 0, so the error is 0.
TEST(PerformanceScorerTest, NegativeLengthsCountAsZero) {
    const auto result = assess({make_note(60, 1.0, 0.5)}, {make_note(60, 1.0, 0.8)}, BEGINNER);
    EXPECT_EQ(result.mean_duration_error_ms, 0.0);
    // An expected length of zero leaves nothing to cut short.
    EXPECT_TRUE(result.early_release_notes.empty());
}

}  // namespace
}  // namespace cantaro::practice
