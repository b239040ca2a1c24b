/*
 * Checks the JSON plan that coaching_plan derives from completed practice rounds, oldest first,
 * and the current speed. The speed is mapped to a rung of a 25, 50, 75 and 100 percent ladder, and
 * the last two rounds decide whether the tempo moves to a neighbouring rung. Drill texts and the
 * security verdict are checked against the problems put into the latest round.
 */
#include <gtest/gtest.h>

#include "practice/analysis_builder.hpp"
#include "practice/practice_test_support.hpp"

namespace cantaro::practice {
namespace {

using Builder = PracticeAnalysisBuilder;
using Rounds = std::vector<PracticeAssessment>;

// With 100 expected notes the matched count is also the accuracy percentage. Tests add note lists
// or timing errors to the result when they need a specific problem.
PracticeAssessment round_scoring(int score, int accuracy_percent = 100) {
    PracticeAssessment round;
    round.expected_notes = 100;
    round.matched_notes = accuracy_percent;
    round.score = score;
    return round;
}

PracticeAssessment clean_round() {
    return round_scoring(100);
}

// The speed is rounded to a whole percent before the nearest rung is sought, with halves going to
// the even number: 0.375 becomes 38, nearer to 50 than to 25, while 0.625 becomes 62, nearer to 50
// than to 75. Extreme speeds end at the outer rungs.
TEST(CoachingPlanTest, CurrentTempoIsTheNearestRungOfTheRoundedSpeed) {
    struct Case {
        double speed;
        int current;
    };
    // Weak rounds step down one rung from the current tempo, so the step shows it.
    const Case cases[] = {{0.25, 25}, {0.33, 25}, {0.375, 50}, {0.6, 50},  {0.625, 50},
                          {0.63, 75}, {0.875, 100}, {1.2, 100}, {0.1, 25},
                          {1e18, 100}, {-1e18, 25}};
    for (const auto& c : cases) {
        // Score 92 with accuracy 85 just holds the tempo, so the suggestion is the current rung
        // itself.
        const Json plan = Builder::coaching_plan({round_scoring(92, 85)}, c.speed);
        EXPECT_EQ(plan["suggested_tempo_percent"], c.current) << c.speed;
        EXPECT_EQ(plan["next_tempo_change_percent"], 0) << c.speed;
    }
}

TEST(CoachingPlanTest, TempoMovesOneRungAtMost) {
    struct Case {
        std::string name;
        Rounds rounds;
        double speed;
        int suggested;
        std::string direction;
        // Follows the two secure rounds, not the tempo move: at full tempo it is true although the
        // direction is unchanged.
        bool advance;
    };
    // Raising the tempo takes two latest rounds with at least 95 in both score and accuracy. A
    // score below 92 or an accuracy below 85 lowers it, so 91 with full accuracy goes from 75 to
    // 50. At 25 and 100 there is no further rung, and the direction reads unchanged.
    const std::vector<Case> cases{
        {"one perfect round never speeds up", {clean_round()}, 0.5, 50, "unchanged", false},
        {"secure bounds are inclusive", {round_scoring(95, 95), round_scoring(95, 95)}, 0.5, 75, "faster", true},
        {"94 is not secure", {round_scoring(94, 95), round_scoring(95, 95)}, 0.5, 50, "unchanged", false},
        {"secure at full tempo", {clean_round(), clean_round()}, 1.0, 100, "unchanged", true},
        {"only the last two rounds count", {round_scoring(10, 10), clean_round(), clean_round()}, 0.75, 100,
         "faster", true},
        {"score 92 accuracy 85 keeps", {round_scoring(92, 85)}, 0.75, 75, "unchanged", false},
        {"score 91 slows", {round_scoring(91, 100)}, 0.75, 50, "slower", false},
        {"accuracy 84 slows", {round_scoring(100, 84)}, 0.75, 50, "slower", false},
        {"weak at the slowest tempo", {round_scoring(40, 40)}, 0.25, 25, "unchanged", false},
    };
    for (const auto& c : cases) {
        const Json plan = Builder::coaching_plan(c.rounds, c.speed);
        EXPECT_EQ(plan["suggested_tempo_percent"], c.suggested) << c.name;
        EXPECT_EQ(plan["next_tempo_direction"], c.direction) << c.name;
        // The change field holds the target tempo, not the difference: a drop from 75 to 50
        // reports 50.
        EXPECT_EQ(plan["next_tempo_change_percent"], c.direction == "unchanged" ? 0 : c.suggested) << c.name;
        EXPECT_EQ(plan["advance_to_next_section"], c.advance) << c.name;
    }
}

TEST(CoachingPlanTest, WorkedExampleOfAnEarlyRelease) {
    auto latest = round_scoring(96, 97);
    latest.early_release_notes = {make_note(60, 0.0, 1.0, 64, 12, "right")};
    latest.problem_measures = {12};
    // Speed 0.7 is nearest to rung 75, and two rounds of 96 and 97 raise it to 100. The early
    // release costs only performance_secure; it blocks neither the faster tempo nor the advance.
    const Json plan = Builder::coaching_plan({round_scoring(96, 97), latest}, 0.7);
    const Json expected = Json::parse(R"({
      "focus_measures": [12],
      "next_tempo_change_percent": 100,
      "next_tempo_direction": "faster",
      "performance_secure": false,
      "practice_drill": "Increase the practice tempo, then hold every note in measure 12 for its full value with the right hand, before playing both hands together.",
      "success_criterion": "Play measure 12 twice with no early releases.",
      "suggested_tempo_percent": 100,
      "recommendation": "Increase the practice tempo, then repeat measure 12.",
      "advance_to_next_section": true
    })");
    EXPECT_EQ(plan.dump(2), expected.dump(2));
}

TEST(CoachingPlanTest, SecurityOfTheLatestRound) {
    // A round without expected notes must count as secure, not as zero accuracy.
    PracticeAssessment nothing_expected;
    EXPECT_TRUE(Builder::coaching_plan({nothing_expected}, 1.0)["performance_secure"]);
    auto on_the_bound = clean_round();
    // The timing limit is inclusive: 75.0 ms passes and 75.1 ms fails despite a perfect score.
    on_the_bound.mean_timing_error_ms = 75.0;
    EXPECT_TRUE(Builder::coaching_plan({on_the_bound}, 1.0)["performance_secure"]);
    auto beyond = clean_round();
    beyond.mean_timing_error_ms = 75.1;
    const Json plan = Builder::coaching_plan({beyond}, 1.0);
    EXPECT_FALSE(plan["performance_secure"]);
    EXPECT_EQ(plan["practice_drill"],
              "Loop the current section while counting subdivisions aloud, then play both hands together.");
    auto with_extra = clean_round();
    with_extra.extra_notes = {make_note(61, 0.0)};
    EXPECT_FALSE(Builder::coaching_plan({with_extra}, 1.0)["performance_secure"]);
}

TEST(CoachingPlanTest, DrillCriterionAndRecommendationTexts) {
    struct Case {
        std::string name;
        PracticeAssessment latest;
        std::string drill;
        std::string criterion;
        std::string recommendation;
    };
    auto missed_left = round_scoring(95, 95);
    missed_left.missed_notes = {make_note(48, 0.0, 1.0, 64, 7, "left")};
    missed_left.early_release_notes = {make_note(60, 0.0, 1.0, 64, 3, "right")};
    missed_left.problem_measures = {7, 3, 9};
    auto missed_both = round_scoring(95, 95);
    missed_both.missed_notes = {make_note(48, 0.0, 1.0, 64, 7, "left"), make_note(60, 0.0, 1.0, 64, 7, "right")};
    auto velocity = round_scoring(95, 100);
    velocity.velocity_issue_notes = {make_note(60, 0.0, 1.0, 64, 4, "right")};
    velocity.problem_measures = {4};
    auto early_both = round_scoring(50, 100);
    early_both.early_release_notes = {make_note(48, 0.0, 1.0, 64, 2, "left"), make_note(60, 0.0, 1.0, 64, 2, "right")};
    early_both.problem_measures = {2};
    // Drill and criterion rank problems differently: when notes are both missed and released
    // early, the drill treats the missed ones and the criterion the early releases. Places come
    // from problem_measures, not from the notes, so missed_both names the current section although
    // its notes lie in measure 7.
    const std::vector<Case> cases{
        {"missed in one hand with early releases", missed_left,
         "Play measures 7 and 3 with the left hand alone, then play both hands together.",
         "Play measures 7 and 3 twice with no early releases.", "Repeat measures 7 and 3."},
        {"missed in both hands", missed_both,
         "Loop the current section in two-beat chunks, then play both hands together.",
         "Play the current section twice with no missed or extra notes.", "Repeat the current section."},
        {"velocity issues", velocity,
         "Repeat measure 4 while matching the written dynamics, then play both hands together.",
         "Play measure 4 twice at the written dynamic level.", "Repeat measure 4."},
        {"early releases in both hands, slower", early_both,
         "Slow down the practice tempo, then hold every note in measure 2 for its full value, before playing "
         "both hands together.",
         "Play measure 2 twice with no early releases.", "Slow down the practice tempo, then repeat measure 2."},
    };
    for (const auto& c : cases) {
        // A single round can lower the tempo but not raise it, so only the round scoring 50 gets
        // tempo wording here.
        const Json plan = Builder::coaching_plan({c.latest}, 0.75);
        EXPECT_EQ(plan["practice_drill"], c.drill) << c.name;
        EXPECT_EQ(plan["success_criterion"], c.criterion) << c.name;
        EXPECT_EQ(plan["recommendation"], c.recommendation) << c.name;
    }
    EXPECT_EQ(Builder::coaching_plan({missed_left}, 0.75)["focus_measures"], Json::array({7, 3}));
}

TEST(CoachingPlanTest, NoRoundsIsAnInvalidValueOutsideTheControllerErrors) {
    try {
        Builder::coaching_plan({}, 1.0);
        FAIL() << "expected an error";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "No completed practice rounds were supplied.");
    }
}

}  // namespace
}  // namespace cantaro::practice
