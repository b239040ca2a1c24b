/*
 * Checks what a bridge reports about practice: speed, hands, selected section, position, pause
 * state and live figures. The first fixture builds a bridge around a hand-driven clock, and its
 * tests write private fields such as `_practice_active` and `_practice_mode` to set up a state
 * without starting a round. The second fixture adds a coordinator, so the same read-outs and slots
 * are checked against the shared state and profile during a round that was really started. In
 * both, a test sets up state, calls a slot or update, then compares the getters, and often the
 * status text and the recorded signal names.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

#include "bridge_test_support.hpp"
#include "coordinated_bridge_fixture.hpp"

namespace cantaro::qt::test_support {
namespace {

using app::test_support::practice_lesson;

// Without the audio runtime: the read-outs come from the bridge's own fields.
class LocalPracticeStateTest : public BridgeTest {
protected:
    // Puts a lesson in place directly, without going through a slot. The notes must be set after
    // `_lesson`, because they are taken from it; tests read `_timeline` and the sections only
    // after this call.
    void load(MidiLesson lesson = practice_lesson()) {
        bridge->_lesson = std::make_shared<const MidiLesson>(std::move(lesson));
        bridge->_set_lesson_notes(bridge->_lesson);
    }

    // Declaration order matters: the clock's callback reads `now` through `this`, so `now` is
    // declared first and destroyed last. The bridge shares the clock, so moving `now` or seeking
    // the clock in a test shows up in the bridge's read-outs.
    std::atomic<double> now{0.0};
    std::shared_ptr<PracticeClock> clock = std::make_shared<PracticeClock>([this] { return now.load(); });
    std::unique_ptr<BridgeProbe> bridge = make_bridge({.practice_clock = clock});
};

// No lesson is loaded here, so duration and position must read 0 rather than fail, and the measure
// shows a dash. The round counts from 1 while both countdowns rest at 0.
TEST_F(LocalPracticeStateTest, AFreshBridgeIsIdleAtFullSpeedWithBothHands) {
    EXPECT_EQ(bridge->practiceSpeed(), 1.0);
    EXPECT_FALSE(bridge->practiceActive());
    EXPECT_FALSE(bridge->practiceMode());
    EXPECT_FALSE(bridge->practicePaused());
    EXPECT_FALSE(bridge->practiceAnalyzing());
    EXPECT_FALSE(bridge->transportActive());
    EXPECT_FALSE(bridge->transportPaused());
    EXPECT_EQ(bridge->practiceRound(), 1);
    EXPECT_EQ(bridge->practiceCountdown(), 0);
    EXPECT_EQ(bridge->practiceCountIn(), 0);
    EXPECT_TRUE(bridge->leftPracticeEnabled());
    EXPECT_TRUE(bridge->rightPracticeEnabled());
    EXPECT_EQ(bridge->practiceDuration(), 0.0);
    EXPECT_EQ(bridge->practicePosition(), 0.0);
    EXPECT_EQ(bridge->selectedSectionIndex(), 0);
    EXPECT_EQ(bridge->livePracticeMeasure(), "\u2014");
}

// Requests below 0.25 are raised to it, those above 1.0 are lowered to it, and NaN falls back to
// 1.0. The cases share one bridge and each lands on a new speed, which is why each one announces a
// change.
TEST_F(LocalPracticeStateTest, TheSpeedIsHeldWithinItsRangeAndAppliedToARunningRoundOnly) {
    struct Case {
        double requested;
        double speed;
        const char* status;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The percentages pin the rounding: 62.5 becomes 62 and 87.5 becomes 88, so exact halves go to
    // the even number. 0.575 times 100 falls just under 57.5 in binary floating point and gives
    // 57.
    for (const auto& item : std::vector<Case>{{0.1, 0.25, "Practice speed set to 25%"},
                                              {0.625, 0.625, "Practice speed set to 62%"},
                                              {0.875, 0.875, "Practice speed set to 88%"},
                                              {0.575, 0.575, "Practice speed set to 57%"},
                                              {nan, 1.0, "Practice speed set to 100%"}}) {
        SignalLog log(*bridge);
        bridge->setPracticeSpeed(item.requested);
        EXPECT_EQ(bridge->practiceSpeed(), item.speed);
        EXPECT_EQ(bridge->status(), item.status);
        EXPECT_EQ(log.names(), (QStringList{"practiceSpeedChanged", "statusChanged"}));
    }
    // The NaN case left the speed at 1.0, and both requests resolve to 1.0 again, so nothing may
    // be announced. The clock still runs at 1.0 because no round was active during the earlier
    // changes.
    SignalLog log(*bridge);
    bridge->setPracticeSpeed(5.0);
    bridge->setPracticeSpeed(nan);
    EXPECT_TRUE(log.names().isEmpty());
    EXPECT_EQ(clock->speed(), 1.0);

    load();
    bridge->_practice_active = true;
    clock->resume();
    // Two seconds at full speed reach position 2.0, then two more at half speed add 1.0, giving
    // 3.0. A speed change must therefore keep the position already reached instead of rescaling
    // it.
    now = 2.0;
    bridge->setPracticeSpeed(0.5);
    EXPECT_EQ(clock->speed(), 0.5);
    now = 4.0;
    EXPECT_EQ(clock->position(), 3.0);
}

TEST_F(LocalPracticeStateTest, PositionAndDurationFollowTheLessonOrThePractisedRange) {
    load(practice_lesson(8));
    const double duration = bridge->_timeline->duration;
    // The clock may run past the end of the lesson, but the reported position stops at the
    // duration.
    clock->seek(duration + 1.2);
    EXPECT_EQ(bridge->practiceDuration(), duration);
    EXPECT_EQ(bridge->practicePosition(), duration);

    // Practice mode measures against the chosen range, so without one both values are 0 even
    // though a lesson is loaded.
    bridge->_practice_mode = true;
    EXPECT_EQ(bridge->practiceDuration(), 0.0);
    EXPECT_EQ(bridge->practicePosition(), 0.0);
    bridge->_custom_practice_section = LessonSection{.index = 0, .start_time = 10.0, .end_time = 14.0};
    EXPECT_EQ(bridge->practiceDuration(), 4.0);
    // Positions count from the start of the range and are held within its length: 12.5 - 10.0
    // gives 2.5, 9.0 lies before the start and gives 0, and 15.2 lies past the end and gives 4.0.
    for (const auto& [clock_position, position] : std::vector<std::pair<double, double>>{{12.5, 2.5}, {9.0, 0.0}, {15.2, 4.0}}) {
        clock->seek(clock_position);
        EXPECT_DOUBLE_EQ(bridge->practicePosition(), position) << clock_position;
    }

    // The clock has only been sought, not resumed, so an active round reads as paused until it
    // runs.
    bridge->_practice_active = true;
    EXPECT_TRUE(bridge->transportActive());
    EXPECT_TRUE(bridge->practicePaused());
    EXPECT_TRUE(bridge->transportPaused());
    clock->resume();
    EXPECT_FALSE(bridge->transportPaused());
}

TEST_F(LocalPracticeStateTest, HandChangesKeepOneHandAndWaitForTheRoundsEnd) {
    struct Case {
        QString hand;
        bool enabled;
        const char* status;
        bool changed;
    };
    // The order matters, as each case builds on the hands left by the one before: the fourth is
    // refused because the third already excluded the right hand. Hand names are case-sensitive,
    // and enabling a hand that is already on is still announced.
    const std::vector<Case> cases{
        {"Left", false, "Unknown practice hand", false},
        {"left", true, "Left hand included in practice", true},
        {"right", false, "Right hand excluded from practice", true},
        {"left", false, "Could not update practice hand: At least one practice hand must remain enabled.", false},
        {"right", true, "Right hand included in practice", true},
    };
    for (const auto& item : cases) {
        SignalLog log(*bridge);
        bridge->setPracticeHandEnabled(item.hand, item.enabled);
        EXPECT_EQ(bridge->status(), item.status);
        const QStringList announced = item.changed ? QStringList{"practiceHandsChanged", "statusChanged"}
                                                   : QStringList{"statusChanged"};
        EXPECT_EQ(log.names(), announced);
    }
    EXPECT_TRUE(bridge->leftPracticeEnabled());
    EXPECT_TRUE(bridge->rightPracticeEnabled());

    // During a round the request is refused with a status message and the hand keeps its setting.
    bridge->_practice_active = true;
    bridge->setPracticeHandEnabled("left", false);
    EXPECT_EQ(bridge->status(), "Finish the current round before changing hands");
    EXPECT_TRUE(bridge->leftPracticeEnabled());
}

TEST_F(LocalPracticeStateTest, TheSelectedSectionIsTheLessonsSectionOrThePractisedRange) {
    EXPECT_EQ(bridge->_selected_section(), std::nullopt);
    bridge->_select_full_playthrough();
    EXPECT_EQ(bridge->_custom_practice_section, std::nullopt);

    load(practice_lesson(6));
    // An index past the last section resolves to the last section, while the stored index itself
    // stays 7.
    bridge->_selected_section_index = 7;
    EXPECT_EQ(bridge->_selected_section(), bridge->_lesson->sections.back());
    EXPECT_EQ(bridge->selectedSectionIndex(), 7);

    bridge->_practice_mode = true;
    EXPECT_EQ(bridge->_selected_section(), std::nullopt);
    EXPECT_FALSE(bridge->_is_full_playthrough());
    SignalLog log(*bridge);
    bridge->_select_full_playthrough();
    EXPECT_EQ(log.names(), QStringList{"practiceSelectionChanged"});
    // Six measures of four seconds each give 24.0; measures count from 1 and the end measure is
    // included.
    const auto full = LessonSection{.index = 0, .start_time = 0.0, .end_time = 24.0, .start_measure = 1, .end_measure = 6};
    EXPECT_EQ(bridge->_selected_section(), full);
    EXPECT_TRUE(bridge->_is_full_playthrough());
    // A range picked afterwards is a range, whatever it spans.
    bridge->_set_custom_practice_range(0, 4);
    EXPECT_FALSE(bridge->_is_full_playthrough());

    bridge->_clear_practice_selection();
    EXPECT_EQ(bridge->_selected_section(), std::nullopt);
}

TEST_F(LocalPracticeStateTest, TheLiveFiguresFollowTheMeasuresOfARunningRound) {
    load(practice_lesson(10));
    bridge->_practice_mode = true;
    bridge->_reset_live_practice_metrics();
    EXPECT_EQ(bridge->livePracticeMeasure(), "\u2014");

    // Measure 5 starts at 4 * 4.0 = 16.0 and measure 9 ends at 9 * 4.0 = 36.0, so times and
    // measure numbers agree.
    bridge->_custom_practice_section =
        LessonSection{.index = 0, .start_time = 16.0, .end_time = 36.0, .start_measure = 5, .end_measure = 9};
    bridge->_live_practice_measure = 0;
    EXPECT_EQ(bridge->livePracticeMeasure(), "5 / 9");

    SignalLog log(*bridge);
    bridge->_update_live_practice_metrics(17.0);
    EXPECT_TRUE(log.names().isEmpty()) << "no round runs";

    bridge->_practice_active = true;
    bridge->_reset_live_practice_metrics();
    log.clear();
    struct Step {
        double position;
        bool force;
        const char* measure;
        bool announced;
    };
    // Each step continues from the last, and the signal is expected only when the shown figures
    // change, backward moves included. At 23.99995 the position is 0.00005 short of measure 7 and
    // already counts as it, whereas 19.98 is 0.02 short of measure 6 and still reads 5.
    for (const auto& step : std::vector<Step>{{16.5, false, "5 / 9", false},  // first evaluation, same figures
                                              {20.01, false, "6 / 9", true},  // next measure
                                              {20.05, false, "6 / 9", false},
                                              {19.98, false, "5 / 9", true},
                                              {23.99995, false, "7 / 9", true},  // a measure starts a little early
                                              {36.0, false, "9 / 9", true},    // the range's end, not 10
                                              {41.0, false, "9 / 9", false}}) {  // beyond: still its last
        bridge->_update_live_practice_metrics(step.position, step.force);
        EXPECT_EQ(bridge->livePracticeMeasure(), step.measure) << step.position;
        EXPECT_EQ(log.count("practiceMetricsChanged"), step.announced ? 1 : 0) << step.position;
        log.clear();
    }
    EXPECT_EQ(bridge->livePracticeAccuracy(), 100);
    EXPECT_EQ(bridge->livePracticeMistakes(), 0);
}

class CoordinatedPracticeStateTest : public CoordinatedBridgeTest {};

// The hands are set before `start_playing()`, since a running round locks them. Nothing writes
// `_practice_active` here: the active state has to come from the started round, and the analyzing
// flag from the shared state.
TEST_F(CoordinatedPracticeStateTest, TheReadOutsAndTheSlotsGoThroughTheCoordinator) {
    activate();
    bridge->setPracticeSpeed(0.5);
    EXPECT_EQ(state->practice_speed(), 0.5);
    EXPECT_EQ(bridge->practiceSpeed(), 0.5);
    EXPECT_EQ(bridge->status(), "Practice speed set to 50%");

    bridge->setPracticeHandEnabled("left", false);
    EXPECT_FALSE(coordinator->profile()->left_practice_enabled);
    EXPECT_FALSE(bridge->leftPracticeEnabled());
    bridge->setPracticeHandEnabled("right", false);
    EXPECT_EQ(bridge->status(), "Could not update practice hand: At least one practice hand must remain enabled.");

    start_playing();
    EXPECT_TRUE(bridge->practiceActive());
    EXPECT_TRUE(bridge->transportActive());
    EXPECT_EQ(bridge->practiceRound(), 1);
    state->set_practice_analyzing(true);
    EXPECT_TRUE(bridge->practiceAnalyzing());
}

TEST_F(CoordinatedPracticeStateTest, WrongNotesOfARunningRoundShowInTheLiveFigures) {
    bridge->_lesson = activate();
    bridge->_set_lesson_notes(bridge->_lesson);
    bridge->_practice_mode = true;
    bridge->_custom_practice_section = LessonSection{.index = 0, .start_time = 0.0, .end_time = 8.0, .start_measure = 1, .end_measure = 2};
    start_playing();
    // The notes must fall into a running round, so the test waits for the clock before playing
    // them.
    ASSERT_TRUE(wait_until([&] { return clock->is_running(); }));
    bridge->_reset_live_practice_metrics();
    for (const int pitch : {30, 31, 32}) {
        control->handle_live_midi(MidiMessage::note_on(pitch, 90));
        control->handle_live_midi(MidiMessage::note_off(pitch));
    }
    // Six more seconds carry the position into the second measure, which starts at 4.0, hence "2 /
    // 2" below. The mistake and accuracy checks are bounds, not exact counts.
    set_time(now.load() + 6.0);
    bridge->_update_live_practice_metrics(clock->position(), true);
    EXPECT_GT(bridge->livePracticeMistakes(), 0);
    EXPECT_LT(bridge->livePracticeAccuracy(), 100);
    EXPECT_EQ(bridge->livePracticeMeasure(), "2 / 2");
}

}  // namespace
}  // namespace cantaro::qt::test_support
