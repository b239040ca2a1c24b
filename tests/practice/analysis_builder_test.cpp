/*
 * Checks how practice findings become the JSON record of a round, along with the helpers that name
 * notes and count expected notes per hand. Tests fill a PracticeAssessment by hand, pass it to the
 * static builder functions and compare counts, ordering and the handling of empty input. Note
 * names come from pitch numbers alone, and notes without a hand are grouped as "unspecified" in
 * the record.
 */
#include "practice/analysis_builder.hpp"

#include <gtest/gtest.h>

#include "practice/practice_test_support.hpp"

namespace cantaro::practice {
namespace {

using Builder = PracticeAnalysisBuilder;

// Wraps make_note so that tests vary only pitch, measure, hand and start.
NoteEvent in_hand(int pitch, int measure, std::optional<std::string> hand, double start = 0.0) {
    return make_note(pitch, start, std::nullopt, 64, measure, std::move(hand));
}

TEST(PracticeAnalysisBuilderTest, NoteNamesUseSharpsAndFloorOctaves) {
    // The octave is the pitch divided by 12, rounded down, minus 1: 60 gives 5 - 1 = 4. Pitch -1
    // shows why rounding down matters: it gives -1 - 1 = -2, where truncation would give -1.
    const std::pair<int, std::string> cases[] = {{60, "C4"}, {61, "C#4"}, {70, "A#4"}, {21, "A0"},
                                                 {0, "C-1"}, {127, "G9"}, {59, "B3"},  {-1, "B-2"}};
    for (const auto& [pitch, name] : cases) {
        EXPECT_EQ(Builder::note_name(pitch), name) << pitch;
    }
}

TEST(PracticeAnalysisBuilderTest, ExpectedByHandCountsEnabledHandsInsideTheSection) {
    MidiLesson lesson;
    // The section runs from 1.0 up to but not including 4.0. That leaves two right-hand notes and
    // one left-hand note; the note at 2.0 without a hand is not counted.
    lesson.notes = {in_hand(60, 1, "right", 1.0), in_hand(48, 1, "left", 1.0), in_hand(62, 1, "right", 2.0),
                    in_hand(64, 1, std::nullopt, 2.0), in_hand(50, 1, "left", 4.0),  // at the end: outside
                    in_hand(52, 1, "left", 0.5)};                                     // before the start
    const LessonSection section{0, 1.0, 4.0, 1, 2};
    const LearnerProfile both;
    EXPECT_EQ(Builder::expected_by_hand(&both, &lesson, &section), (ExpectedByHand{{"right", 2}, {"left", 1}}));
    // Without a profile both hands count as enabled, whereas a missing lesson or section below
    // gives an empty result.
    EXPECT_EQ(Builder::expected_by_hand(nullptr, &lesson, &section), (ExpectedByHand{{"right", 2}, {"left", 1}}));
    LearnerProfile left_only;
    left_only.right_practice_enabled = false;
    EXPECT_EQ(Builder::expected_by_hand(&left_only, &lesson, &section), (ExpectedByHand{{"left", 1}}));
    LearnerProfile neither = left_only;
    neither.left_practice_enabled = false;
    EXPECT_TRUE(Builder::expected_by_hand(&neither, &lesson, &section).empty());
    EXPECT_TRUE(Builder::expected_by_hand(&both, nullptr, &section).empty());
    EXPECT_TRUE(Builder::expected_by_hand(&both, &lesson, nullptr).empty());
    const LessonSection empty_section{1, 5.0, 6.0, 3, 3};
    // A hand without notes gets no entry at all, not a zero.
    EXPECT_TRUE(Builder::expected_by_hand(&both, &lesson, &empty_section).empty());
}

PracticeAssessment round_with_findings() {
    PracticeAssessment round;
    round.expected_notes = 12;
    // The totals are set apart from the lists: accuracy is 9 of 12, or 75 percent, while the
    // record's missed count of 5 is the length of the list below.
    round.matched_notes = 9;
    round.missed_notes = {in_hand(64, 3, "right"), in_hand(60, 3, "right"), in_hand(64, 5, ""),
                          in_hand(62, 3, "left"), in_hand(60, 3, "right")};
    round.extra_notes = {in_hand(61, 4, "right"), in_hand(61, 4, "right")};
    round.mean_timing_error_ms = 42.5;
    round.score = 71;
    round.problem_measures = {3, 4, 5};
    round.early_release_notes = {in_hand(67, 2, std::nullopt)};
    round.velocity_issue_notes = {in_hand(72, 6, "right")};
    round.loud_velocity_notes = {in_hand(72, 6, "right")};
    return round;
}

TEST(PracticeAnalysisBuilderTest, RoundResultsHoldTheEvidenceInOrder) {
    // For the right hand, 10 expected less 3 missed gives 7 matched, and 2 extra make 9 played.
    // The "unspecified" count passed here gets no row. Patterns are ordered by count, and ties
    // keep the order in which they were first seen.
    const Json record =
        Builder::round_results(2, round_with_findings(), {{"right", 10}, {"left", 2}, {"unspecified", 4}});
    const Json expected = Json::parse(R"({
      "round": 2, "score_percent": 71, "accuracy_percent": 75, "expected_notes": 12, "matched_notes": 9,
      "missed_notes": 5, "extra_notes": 2, "mean_timing_error_ms": 42.5, "mean_duration_error_ms": null,
      "early_release_notes": 1, "mean_velocity_error": null, "velocity_issue_notes": 1,
      "problem_measures": [3, 4, 5],
      "missed_by_measure": {"3": 4, "5": 1},
      "extra_by_measure": {"4": 2},
      "missed_by_hand": {"right": 3, "unspecified": 1, "left": 1},
      "hand_results": [
        {"hand": "left", "expected_notes": 2, "played_notes": 1, "matched_expected_notes": 1,
         "missed_notes": 1, "extra_notes": 0},
        {"hand": "right", "expected_notes": 10, "played_notes": 9, "matched_expected_notes": 7,
         "missed_notes": 3, "extra_notes": 2}],
      "missed_note_names": {"E4": 2, "C4": 2, "D4": 1},
      "missed_note_patterns": [
        {"measure": 3, "note_name": "C4", "hand": "right", "count": 2},
        {"measure": 3, "note_name": "E4", "hand": "right", "count": 1},
        {"measure": 5, "note_name": "E4", "hand": "unspecified", "count": 1},
        {"measure": 3, "note_name": "D4", "hand": "left", "count": 1}],
      "early_release_patterns": [{"measure": 2, "note_name": "G4", "hand": "unspecified", "count": 1}],
      "velocity_issue_patterns": [{"measure": 6, "note_name": "C5", "hand": "right", "count": 1}],
      "too_soft_patterns": [],
      "too_loud_patterns": [{"measure": 6, "note_name": "C5", "hand": "right", "count": 1}]
    })");
    // Comparing the dumped text makes key order part of the check.
    EXPECT_EQ(record.dump(2), expected.dump(2));
}

TEST(PracticeAnalysisBuilderTest, RoundWithoutHandsOrMistakesKeepsEveryKey) {
    PracticeAssessment clean;
    clean.expected_notes = 4;
    clean.matched_notes = 4;
    clean.score = 100;
    const Json record = Builder::round_results(1, clean);
    // Must grow with each key added to the record, as must the full text in the test above.
    EXPECT_EQ(record.size(), 23U);
    EXPECT_EQ(record["hand_results"], Json::array());
    EXPECT_EQ(record["missed_by_measure"], Json::object());
    EXPECT_EQ(record["missed_note_names"], Json::object());
    EXPECT_EQ(record["missed_note_patterns"], Json::array());
    EXPECT_EQ(record.begin().key(), "round");
}

TEST(PracticeAnalysisBuilderTest, HandRowsNeverGoBelowZeroMatched) {
    PracticeAssessment round;
    round.expected_notes = 5;
    // Seven missed of five expected would give -2 matched. The row stops at 0, so played is just
    // the 2 extra notes. The right hand, with nothing expected or played, has no row.
    for (int i = 0; i < 7; ++i) {
        round.missed_notes.push_back(in_hand(60 + i, 1, "left"));
    }
    round.extra_notes = {in_hand(40, 1, "left"), in_hand(41, 1, "left")};
    const Json rows = Builder::round_results(1, round, {{"left", 5}, {"right", 0}})["hand_results"];
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0]["matched_expected_notes"], 0);
    EXPECT_EQ(rows[0]["played_notes"], 2);
}

TEST(PracticeAnalysisBuilderTest, PatternsKeepTheEightMostFrequent) {
    PracticeAssessment round;
    // Ten measures give ten patterns of one miss each, and the extra miss below lifts measure 9 to
    // two. It comes first, measures 1 to 7 follow in order, and 8 and 10 drop out.
    for (int measure = 1; measure <= 10; ++measure) {
        round.missed_notes.push_back(in_hand(60, measure, "right"));
    }
    round.missed_notes.push_back(in_hand(60, 9, "right"));
    const Json entries = Builder::round_results(1, round)["missed_note_patterns"];
    ASSERT_EQ(entries.size(), 8U);
    EXPECT_EQ(entries[0]["measure"], 9);
    EXPECT_EQ(entries[0]["count"], 2);
    EXPECT_EQ(entries[1]["measure"], 1);
    EXPECT_EQ(entries[7]["measure"], 7);
}

TEST(PracticeAnalysisBuilderTest, AuthoritativeNamesAreListedOnceInFirstOrder) {
    PracticeAssessment first;
    // Expected order: E4 and C4 from this round, then D4 and E5 from the third. The third round's
    // E4 is a repeat and is skipped, and the empty second round adds nothing.
    first.extra_notes = {in_hand(64, 1, "right")};
    first.early_release_notes = {in_hand(60, 1, "right")};
    first.soft_velocity_notes = {in_hand(70, 1, "right")};  // not read
    PracticeAssessment second;
    PracticeAssessment third;
    third.missed_notes = {in_hand(62, 1, "left"), in_hand(64, 1, "left")};
    third.velocity_issue_notes = {in_hand(76, 1, "left")};
    EXPECT_EQ(Builder::authoritative_note_names({first, second, third}),
              (std::vector<std::string>{"E4", "C4", "D4", "E5"}));
    EXPECT_TRUE(Builder::authoritative_note_names({second}).empty());
}

}  // namespace
}  // namespace cantaro::practice
