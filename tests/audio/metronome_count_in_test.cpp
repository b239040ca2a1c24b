/*
 * Exercises the metronome's count-in: audible clicks before the lesson, a callback with the number
 * of beats left at each of them, and a completion callback one beat after the last, where the
 * lesson takes over. Each test starts a count-in, moves the clock by hand and checks the logged
 * callbacks, the recorded clicks or both. The callbacks run on the scheduler thread, but a log is
 * read only after an advance has returned with the scheduler blocked, so it needs no lock.
 */
#include "metronome_test_fixture.hpp"

#include <vector>

namespace cantaro::audio::testing {
namespace {

// Records what the count-in callbacks saw, with the scheduler time.
struct CountInLog {
    std::vector<int> beats;
    std::vector<double> completions;

    // The callback holds a pointer to this log, so the log has to outlive any count-in that can
    // still call it.
    Metronome::CountInBeatCallback on_beat() {
        return [this](int remaining) { beats.push_back(remaining); };
    }
    Metronome::CountInCallback on_complete(ManualSchedulerClock& clock, double busy_seconds = 0.0) {
        return [this, &clock, busy_seconds] {
            // Taken before the busy time is added: the log holds the moment of the hand-over, such
            // as 9.0, and not 9.3, when the callback returns.
            completions.push_back(clock.now());
            clock.jump_from_scheduler(busy_seconds);
        };
    }
};

TEST_F(MetronomeTest, CountInHandsOverToTheLessonAfterItsCallback) {
    CountInLog log;
    clock.advance_to(5.0);
    metronome.start_count_in(4, 0.0, log.on_complete(clock, 0.3), log.on_beat());
    clock.advance_to(10.5);
    EXPECT_EQ(log.beats, (std::vector<int>{4, 3, 2, 1}));
    ASSERT_EQ(log.completions.size(), 1U);
    EXPECT_NEAR(log.completions.front(), 9.0, TIME_NEAR);
    // The first lesson click waits for the callback to return, then keeps the grid.
    expect_clicks({{5.0, A}, {6.0, R}, {7.0, R}, {8.0, R}, {9.3, A}, {10.3, R}});
}

TEST_F(MetronomeTest, CountInOfOneIsOneAccentedClick) {
    CountInLog log;
    metronome.start_count_in(1, 0.0, log.on_complete(clock), log.on_beat());
    clock.advance_to(1.5);
    EXPECT_EQ(log.beats, (std::vector<int>{1}));
    EXPECT_EQ(log.completions, (std::vector<double>{1.0}));
    // Completion comes a full beat after the single click, and the lesson's first beat sounds at
    // that same moment.
    expect_clicks({{0.0, A}, {1.0, A}});
}

TEST_F(MetronomeTest, LongCountInAccentsEveryMeasure) {
    CountInLog log;
    metronome.start_count_in(5, 0.5, log.on_complete(clock), log.on_beat());
    // Accents count from the first count-in click and not from the start position 0.5, so clicks 0
    // and 4 are accented.
    clock.advance_to(5.2);
    // After the hand-over at 5.0 the lesson's next beat (1.0) is half a second away.
    expect_clicks({{0.0, A}, {1.0, R}, {2.0, R}, {3.0, R}, {4.0, A}});
    clock.advance_to(5.5);
    EXPECT_EQ(clicks().back(), (std::pair<double, int>{5.5, R}));
}

TEST_F(MetronomeTest, CountInIgnoresTheTimelineUntilTheHandOver) {
    CountInLog log;
    metronome.set_measure_timeline({{1, {0.0, 4.0}}});
    metronome.start_count_in(2, 1.0, log.on_complete(clock), log.on_beat());
    clock.advance_to(4.5);
    // Entries 1, 2 and 3 of the timeline follow the two count-in clicks.
    expect_clicks({{0.0, A}, {1.0, R}, {2.0, R}, {3.0, R}, {4.0, R}});
}

TEST_F(MetronomeTest, CountInDropsThePendingLessonClick) {
    CountInLog log;
    metronome.start_recording(0.0);
    clock.advance_to(1.5);
    metronome.start_count_in(2, 0.0, log.on_complete(clock), log.on_beat());
    // Lets the scheduler thread act on the count-in at 1.5 without moving time; its first click is
    // due at once.
    clock.settle();
    expect_clicks({{0.0, A}, {1.0, R}, {1.5, A}});
}

TEST_F(MetronomeTest, ANewCountInReplacesTheRunningOne) {
    CountInLog first;
    CountInLog second;
    metronome.start_count_in(4, 0.0, first.on_complete(clock), first.on_beat());
    clock.advance_to(1.5);
    metronome.start_count_in(2, 0.0, second.on_complete(clock), second.on_beat());
    // The second count-in starts at 1.5, clicks there and at 2.5, and completes at 3.5.
    clock.advance_to(6.0);
    EXPECT_EQ(first.beats, (std::vector<int>{4, 3}));
    EXPECT_TRUE(first.completions.empty());
    EXPECT_EQ(second.beats, (std::vector<int>{2, 1}));
    EXPECT_EQ(second.completions, (std::vector<double>{3.5}));
}

TEST_F(MetronomeTest, StoppingOrRestartingCancelsTheCountIn) {
    for (const bool restart : {false, true}) {
        CountInLog log;
        metronome.start_count_in(3, 0.0, log.on_complete(clock), log.on_beat());
        // Steps are relative because the clock is shared by both rounds: the second one starts at
        // 6.5.
        clock.advance_by(1.5);
        if (restart) {
            metronome.start_recording(0.0);
        } else {
            metronome.stop_recording();
        }
        clock.advance_by(5.0);
        EXPECT_EQ(log.beats, (std::vector<int>{3, 2})) << restart;
        EXPECT_TRUE(log.completions.empty()) << restart;
        metronome.stop_recording();
    }
}

TEST_F(MetronomeTest, SynchronizeDuringACountInReplansWithoutCancelling) {
    CountInLog log;
    metronome.start_count_in(4, 0.0, log.on_complete(clock), log.on_beat());
    clock.advance_to(0.5);
    metronome.synchronize(2.5);  // next grid beat 3, half a second away
    clock.advance_to(5.5);
    // The click at 0.0 was not counted: its beat interval was cut short.
    EXPECT_EQ(log.beats, (std::vector<int>{4, 4, 3, 2, 1}));
    EXPECT_EQ(log.completions, (std::vector<double>{5.0}));
    // During the count-in the accents follow the synchronized grid: 1.0 is beat 3 and 2.0 is beat
    // 4, a downbeat. The lesson still begins at its own position 0.0, hence the accent at 5.0.
    expect_clicks({{0.0, A}, {1.0, R}, {2.0, A}, {3.0, R}, {4.0, R}, {5.0, A}});
}

}  // namespace
}  // namespace cantaro::audio::testing
