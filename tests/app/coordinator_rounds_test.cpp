/*
 * Drives repeated practice of one section from its count-in, through the completed round and the
 * three-second countdown, into the next round. Two kinds of time are at work: set_time and
 * run_beats move the lesson clock, while the number handed to complete_practice_round and
 * tick_practice_loop is a separate reading that times the countdown. The next round starts from a
 * tick, so the caller has to keep ticking.
 */
#include "coordinator_fixture.hpp"
#include "foundation/exceptions.hpp"

namespace cantaro::app::test_support {
namespace {

using RoundsTest = CoordinatorTest;

const std::string ROUND_1_COMPLETE_IN = "Round 1 complete · next round in ";

TEST_F(RoundsTest, StartRefusesWithoutLessonOrValidSection) {
    EXPECT_FALSE(coordinator->start_practice());
    EXPECT_EQ(state->status_message(), "Choose a lesson first");
    activate();
    for (const int index : {-1, 3}) {
        EXPECT_FALSE(coordinator->start_practice(index));
        EXPECT_EQ(state->status_message(), "Choose a valid practice section");
    }
    EXPECT_FALSE(state->practice_active());
    EXPECT_EQ(kinds(), (std::vector<std::string>{"status", "status"}));
}

TEST_F(RoundsTest, StartCountsInOneMeasureOfTheLessonsMetre) {
    activate(practice_lesson(6, 3));
    // Section 1 begins with measure 3, at 8.0 s. The lesson's three beats to a measure set the
    // count to 3, and the clock waits at 8.0, already in place but stopped.
    ASSERT_TRUE(coordinator->start_practice(1));
    const auto values = state->snapshot();
    EXPECT_TRUE(values.practice_active);
    EXPECT_TRUE(values.practice_counting_in);
    EXPECT_FALSE(values.practice_paused);
    EXPECT_EQ(values.practice_count_in_count, 3);
    EXPECT_EQ(values.practice_round, 1);
    EXPECT_EQ(values.practice_section_index, 1);
    EXPECT_EQ(values.practice_section_override, std::nullopt);
    EXPECT_EQ(values.status_message, "Count in 3");
    EXPECT_EQ(clock->position(), 8.0);
    EXPECT_FALSE(clock->is_running());
    EXPECT_EQ(kinds(), (std::vector<std::string>{"status", "practice_countdown_changed", "status", "practice_started"}));
    EXPECT_EQ(statuses().front(), "Practising measures 3-4");

    clear_events();
    run_beats(4);
    EXPECT_EQ(counts(), (std::vector<std::int64_t>{2, 1, 0}));
    EXPECT_EQ(statuses(), (std::vector<std::string>{"Count in 2", "Count in 1", "Practice playing"}));
    EXPECT_FALSE(state->practice_counting_in());
    EXPECT_TRUE(clock->is_running());
    EXPECT_EQ(clock->position(), 8.0);
    EXPECT_TRUE(control->lesson_playback_running());
}

TEST_F(RoundsTest, ACountInStartsAtTheMeasureThatHoldsTheSectionStart) {
    activate();
    // Index 7 fits no listed section and is accepted because a section comes with it. That section
    // starts at 4.25, inside the measure that begins at 4.0, so the clock is placed at 4.0, and
    // the next round returns there as well.
    const LessonSection custom{9, 4.25, 12.0, 2, 3};
    start_playing(7, custom);
    EXPECT_EQ(state->practice_section_index(), 7);
    EXPECT_EQ(state->practice_section_override(), custom);
    EXPECT_EQ(clock->position(), 4.0);

    set_time(now.load() + 8.0);
    ASSERT_NE(coordinator->complete_practice_round(50.0), nullptr);
    EXPECT_EQ(clock->position(), 12.0);
    EXPECT_TRUE(coordinator->tick_practice_loop(53.0));
    EXPECT_EQ(clock->position(), 4.0);
}

TEST_F(RoundsTest, AGivenSectionEqualToAListedOneIsNoOverride) {
    const auto lesson = activate();
    ASSERT_TRUE(coordinator->start_practice(1, lesson->sections[1]));
    EXPECT_EQ(state->practice_section_override(), std::nullopt);
}

TEST_F(RoundsTest, RoundCompletesCountsDownAndStartsTheNextRound) {
    activate();
    start_playing();
    set_time(now.load() + 8.0);
    const PracticeRound round = coordinator->complete_practice_round(50.0);
    ASSERT_NE(round, nullptr);
    EXPECT_EQ(coordinator->practice_rounds(), std::vector<PracticeRound>{round});
    EXPECT_EQ(state->practice_round_countdown(), 3);
    EXPECT_EQ(state->status_message(), ROUND_1_COMPLETE_IN + "3");
    EXPECT_FALSE(clock->is_running());
    EXPECT_EQ(clock->position(), 8.0);
    // A second completion during the countdown returns null and does not restart it: the next
    // round stays due at 53.0, not 54.0.
    EXPECT_EQ(coordinator->complete_practice_round(51.0), nullptr);
    clear_events();

    struct Tick {
        double left;
        bool changed;
        int countdown;
    };
    // The number shown is the remaining time rounded up, and a tick returns true only when
    // something changes: 2.5 s left still shows 3, 2.0 shows 2, and 1.5 shows 2 again.
    for (const auto& tick : std::vector<Tick>{{2.5, false, 3}, {2.0, true, 2}, {1.5, false, 2}, {1.0, true, 1}}) {
        EXPECT_EQ(coordinator->tick_practice_loop(53.0 - tick.left), tick.changed) << tick.left;
        EXPECT_EQ(state->practice_round_countdown(), tick.countdown) << tick.left;
    }
    EXPECT_EQ(statuses(), (std::vector<std::string>{ROUND_1_COMPLETE_IN + "2", ROUND_1_COMPLETE_IN + "1"}));

    clear_events();
    // Later rounds have no count-in: the clock is back at 0.0 and running as soon as this tick
    // returns.
    EXPECT_TRUE(coordinator->tick_practice_loop(53.0));
    EXPECT_EQ(state->practice_round(), 2);
    EXPECT_EQ(state->practice_round_countdown(), 0);
    EXPECT_EQ(statuses(), (std::vector<std::string>{"Practising measures 1-2", "Practice round 2"}));
    EXPECT_TRUE(clock->is_running());
    EXPECT_EQ(clock->position(), 0.0);
    EXPECT_TRUE(control->metronome_forced());
    EXPECT_FALSE(coordinator->tick_practice_loop(54.0));
}

TEST_F(RoundsTest, ALateFirstTickStartsTheNextRoundAtOnce) {
    activate();
    start_playing();
    coordinator->complete_practice_round(50.0);
    clear_events();
    // The round is due at 53.0, so a first tick at 55.0 skips the numbers 2 and 1 rather than
    // catching up on them.
    EXPECT_TRUE(coordinator->tick_practice_loop(55.0));
    EXPECT_EQ(statuses(), (std::vector<std::string>{"Practising measures 1-2", "Practice round 2"}));
}

TEST_F(RoundsTest, WithoutAnyCountdownTheTickDoesNothing) {
    EXPECT_FALSE(coordinator->tick_practice_loop(1e9));
    activate();
    start_playing();
    EXPECT_FALSE(coordinator->tick_practice_loop(1e9));
    EXPECT_TRUE(events().empty());
}

TEST_F(RoundsTest, TheLastThreeRoundsAreKept) {
    activate();
    start_playing();
    std::vector<PracticeRound> completed;
    for (int round = 1; round <= 5; ++round) {
        set_time(now.load() + 8.0);
        // Each pass completes a round at 10, 20 and so on and ticks exactly 3 s later, so the next
        // round is under way before the following completion. After five passes rounds 3 to 5
        // remain, oldest first, at indices 2 to 4.
        completed.push_back(coordinator->complete_practice_round(10.0 * round));
        coordinator->tick_practice_loop(10.0 * round + 3.0);
    }
    EXPECT_EQ(state->practice_round(), 6);
    EXPECT_EQ(coordinator->practice_rounds(), (std::vector<PracticeRound>{completed[2], completed[3], completed[4]}));
    auto copy = coordinator->practice_rounds();
    copy.clear();
    EXPECT_EQ(coordinator->practice_rounds().size(), 3U);
}

// A note played 0.2 s late is on time for a beginner (0.3 s) and not for an advanced learner (0.08 s).
TEST_F(RoundsTest, ALevelChangedDuringARoundAppliesFromTheNextAssessment) {
    activate();
    start_playing();
    const double started = now.load();
    set_time(started + 0.2);
    control->handle_live_midi(MidiMessage::note_on(61, 80));
    set_time(started + 1.0);
    control->handle_live_midi(MidiMessage::note_off(61));
    EXPECT_EQ(control->practice_progress()->matched_notes, 1);

    // Notes already played are judged again with the new tolerance: the 0.2 s delay was a match
    // within 0.3 s but exceeds 0.08 s, so the match is withdrawn and the note ends up as an extra
    // one.
    coordinator->update_profile("", "advanced", 15, "encouraging");
    EXPECT_EQ(control->practice_progress()->matched_notes, 0);
    set_time(started + 8.0);
    const PracticeRound round = coordinator->complete_practice_round(50.0);
    ASSERT_NE(round, nullptr);
    EXPECT_EQ(round->matched_notes, 0);
    EXPECT_EQ(round->extra_notes.size(), 1U);
}

TEST_F(RoundsTest, CompletingWithoutPracticeFails) {
    // Without practice this is an error, unlike the null returned during a countdown.
    EXPECT_THROW(coordinator->complete_practice_round(1.0), StateError);
}

TEST_F(RoundsTest, TheCountdownDefaultsToTheMonotonicClock) {
    activate();
    start_playing();
    monotonic.store(500.0);
    coordinator->complete_practice_round();
    // Counted from 500.0, the next round is due at 503.0. At 502.5 half a second is left, which
    // rounds up to 1, so the number jumps from 3 to 1 in a single change.
    monotonic.store(502.5);
    EXPECT_TRUE(coordinator->tick_practice_loop());
    EXPECT_EQ(state->practice_round_countdown(), 1);
    monotonic.store(503.0);
    EXPECT_TRUE(coordinator->tick_practice_loop());
    EXPECT_EQ(state->practice_round(), 2);
}

}  // namespace
}  // namespace cantaro::app::test_support
