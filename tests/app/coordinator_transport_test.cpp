/*
 * Checks how the coordinator's transport calls (pause, resume, seek, restart, end and cancel) act
 * on a practice in its different phases. A test brings the practice to a phase, makes the call,
 * then compares the state, the clock, the lesson playback, the published events or the kept
 * rounds. Time is set by hand and the count-in is driven with run_beats(), so positions can be
 * stated as plain numbers. reach() notes when a round started and at_position() counts from there,
 * so a round must be playing before at_position() means anything. Loops over cases call build()
 * and activate() again, so no case inherits the last one's phase.
 */
#include <functional>
#include <optional>
#include <thread>

#include "coordinator_fixture.hpp"
#include "foundation/exceptions.hpp"

namespace cantaro::app::test_support {
namespace {

// The starting points reach() can set up. In between_rounds the practice is still active: a round
// has been completed and the countdown to the next one is waiting.
enum class Phase { idle, counting_in, playing, paused, between_rounds };

// What the practice looks like after an operation.
struct Outcome {
    bool active;
    bool paused;
    bool counting_in;
    int countdown;
    bool clock_running;
    double clock_position;
    bool playback_running;

    // The comparison is exact for the clock position too, so the expected values have to be ones
    // the clock reaches without rounding, such as 5.5 or 4.0.
    bool operator==(const Outcome&) const = default;
};

// GoogleTest finds this operator through the argument's namespace and uses it to print both sides
// when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << "{active " << o.active << ", paused " << o.paused << ", counting in " << o.counting_in
               << ", countdown " << o.countdown << ", clock running " << o.clock_running << " at "
               << o.clock_position << ", playback " << o.playback_running << "}";
}

class TransportTest : public CoordinatorTest {
protected:
    void SetUp() override {
        CoordinatorTest::SetUp();
        activate();
    }

    // Section 0 (measures 1-2, 0 to 8 s) in the given phase; a playing round is 5.5 s in.
    void reach(Phase phase) {
        if (phase == Phase::idle) {
            return;
        }
        // This path returns before round_started_at is set and before the events are cleared. A
        // test that starts here must clear the count-in's own events itself and must not use
        // at_position().
        if (phase == Phase::counting_in) {
            ASSERT_TRUE(coordinator->start_practice());
            return;
        }
        start_playing();
        // Section 0 starts at 0 s, so this moment is the clock's zero. Adding lesson seconds to it
        // gives a clock position only at full speed.
        round_started_at = now.load();
        // 5.5 s lies 1.5 s into measure 2 (4 to 8 s), so a pause from here has an interrupted
        // measure to rewind: the paused phase is parked at 4.0, not 5.5.
        set_time(round_started_at + 5.5);
        if (phase == Phase::paused) {
            ASSERT_TRUE(coordinator->pause_practice());
        } else if (phase == Phase::between_rounds) {
            // 8.0 s is the section's end. The round is kept although no key was pressed, because
            // it was played to its end.
            at_position(8.0);
            ASSERT_NE(coordinator->complete_practice_round(), nullptr);
        }
        // Leaves only the events of the operation under test for the assertions that follow.
        clear_events();
    }

    // Gathers the result from the state, the clock and the playback control, so a case also fails
    // when an operation updates one of them and forgets another.
    Outcome outcome() const {
        const auto values = state->snapshot();
        return {values.practice_active,   values.practice_paused,  values.practice_counting_in,
                values.practice_round_countdown, clock->is_running(), clock->position(),
                control->lesson_playback_running()};
    }

    // Sets the time at which the round's clock reads `position`.
    void at_position(double position) { set_time(round_started_at + position); }

    // A key pressed and released at the clock's current position.
    void play_key(int note) {
        // No time passes between press and release. That is enough for a match, as the tests that
        // count matched notes show.
        control->handle_live_midi(MidiMessage::note_on(note, 80));
        control->handle_live_midi(MidiMessage::note_off(note));
    }

    // Set by reach() once a round plays. A test that lets a further round begin has to renew it,
    // or at_position() would still count from the earlier round.
    double round_started_at = 0.0;
};

TEST_F(TransportTest, EachOperationLeavesThePracticeInItsPhase) {
    using Operation = std::function<void(ApplicationCoordinator&)>;
    // The operations check their own return value where it is a plain yes or no, so the table
    // below needs to list only the resulting state.
    const Operation pause = [](ApplicationCoordinator& c) { EXPECT_TRUE(c.pause_practice()); };
    // 4.5 s is inside measure 2 but not at its start, which tells the two kinds of seek apart: a
    // count-in goes to the measure's start at 4.0, the other phases to 4.5 itself.
    const Operation seek = [](ApplicationCoordinator& c) { c.seek_practice(4.5); };
    const Operation restart = [](ApplicationCoordinator& c) { EXPECT_TRUE(c.restart_practice(0)); };
    const Operation end = [](ApplicationCoordinator& c) { c.end_practice_recording(); };
    const Operation cancel = [](ApplicationCoordinator& c) { EXPECT_TRUE(c.cancel_practice()); };
    struct Case {
        const char* name;
        Phase from;
        Operation operation;
        Outcome expected;
    };
    // A pause between rounds has no measure to rewind, so the clock stays at 8.0 and the countdown
    // at 3. A seek there also leaves the countdown at 3, yet sets the clock and playback going.
    // Ending leaves the clock where it stopped, while a restart puts it back to 0.0 and counts in
    // again.
    const std::vector<Case> cases{
        {"pause while counting in", Phase::counting_in, pause, {true, true, false, 0, false, 0.0, false}},
        {"pause while playing", Phase::playing, pause, {true, true, false, 0, false, 4.0, false}},
        {"pause between rounds", Phase::between_rounds, pause, {true, true, false, 3, false, 8.0, false}},
        {"seek while counting in", Phase::counting_in, seek, {true, false, true, 0, false, 4.0, false}},
        {"seek while paused", Phase::paused, seek, {true, true, false, 0, false, 4.5, false}},
        {"seek while playing", Phase::playing, seek, {true, false, false, 0, true, 4.5, true}},
        {"seek between rounds", Phase::between_rounds, seek, {true, false, false, 3, true, 4.5, true}},
        {"restart while playing", Phase::playing, restart, {true, false, true, 0, false, 0.0, false}},
        {"restart between rounds", Phase::between_rounds, restart, {true, false, true, 0, false, 0.0, false}},
        {"end while playing", Phase::playing, end, {false, false, false, 0, false, 5.5, false}},
        {"end between rounds", Phase::between_rounds, end, {false, false, false, 0, false, 8.0, false}},
        {"cancel while counting in", Phase::counting_in, cancel, {false, false, false, 0, false, 0.0, false}},
        {"cancel while paused", Phase::paused, cancel, {false, false, false, 0, false, 4.0, false}},
    };
    for (const auto& c : cases) {
        build();
        activate();
        reach(c.from);
        c.operation(*coordinator);
        EXPECT_EQ(outcome(), c.expected) << c.name;
        // A count-in that has just begun shows 4. Outcomes without one must show 0, which catches
        // a pause or cancel that leaves the old count standing.
        EXPECT_EQ(state->practice_count_in_count(), c.expected.counting_in ? 4 : 0) << c.name;
    }
}

TEST_F(TransportTest, OperationsOutsideAPracticeAreRefusedAndChangeNothing) {
    EXPECT_FALSE(coordinator->pause_practice());
    EXPECT_FALSE(coordinator->resume_practice());
    EXPECT_FALSE(coordinator->restart_practice());
    EXPECT_FALSE(coordinator->cancel_practice());
    // These two hand back a position and a recording, so they have no false to return and report
    // the missing practice by throwing.
    EXPECT_THROW(coordinator->seek_practice(1.0), StateError);
    EXPECT_THROW(coordinator->end_practice_recording(), StateError);
    EXPECT_TRUE(events().empty());

    // The second half refuses calls that do not fit an active practice: resuming one that is not
    // paused, and pausing one twice.
    reach(Phase::playing);
    EXPECT_FALSE(coordinator->resume_practice());
    ASSERT_TRUE(coordinator->pause_practice());
    // The first pause succeeded and published events of its own, which must not be mistaken for
    // those of the refused second one.
    clear_events();
    EXPECT_FALSE(coordinator->pause_practice());
    EXPECT_TRUE(events().empty());
}

TEST_F(TransportTest, APauseRewindsOnlyAnInterruptedMeasure) {
    struct Case {
        double position;
        double parked_at;
    };
    // 5.5 is in the middle of measure 2 and goes back to its start at 4.0. A position 0.00005 s
    // after a measure's start, or 0.005 s before the section's end, does not count as interrupted
    // and stays as it is.
    for (const auto& c : std::vector<Case>{{5.5, 4.0}, {4.00005, 4.00005}, {7.995, 7.995}, {4.0, 4.0}}) {
        build();
        activate();
        reach(Phase::playing);
        at_position(c.position);
        ASSERT_TRUE(coordinator->pause_practice());
        // The margin is far smaller than the 0.00005 s of the second case, so a wrong rewind from
        // 4.00005 to 4.0 would still show.
        EXPECT_NEAR(clock->position(), c.parked_at, 1e-9) << c.position;
        EXPECT_EQ(state->status_message(), "Practice paused");
    }
    // Carries on from the last case of the loop, which left the practice paused at 4.0, so that
    // case has to stay last. Resuming counts in first, with the clock waiting at the parked
    // position.
    ASSERT_TRUE(coordinator->resume_practice());
    EXPECT_TRUE(state->practice_counting_in());
    EXPECT_EQ(clock->position(), 4.0);
}

TEST_F(TransportTest, APauseDropsTheInterruptedMeasuresNotesWhileASeekKeepsThem) {
    for (const bool pause : {false, true}) {
        build();
        activate();
        reach(Phase::playing);
        // reach() left the time at 5.5 s, so it is moved back to the first note before the key is
        // played.
        at_position(0.0);
        play_key(61);
        at_position(4.0);
        play_key(62);
        at_position(5.5);
        if (pause) {
            coordinator->pause_practice();
        } else {
            coordinator->seek_practice(6.0);
        }
        // Note 61 belongs to measure 1 and note 62 to measure 2. The pause at 5.5 rewinds to 4.0
        // and forgets 62, leaving one match; the seek to 6.0 leaves both.
        EXPECT_EQ(coordinator->end_practice_recording().latest->matched_notes, pause ? 1 : 2);
    }
}

TEST_F(TransportTest, SeekTargetsAreHeldInsideTheSection) {
    reach(Phase::paused);
    struct Case {
        double position;
        double target;
        std::string status;
    };
    // Targets are clamped to 0 to 8 s, so -3.0 gives 0.0 and 12.0 gives 8.0. The status cuts off
    // part seconds: 3.5 reads 0:03, not 0:04.
    for (const auto& c : std::vector<Case>{
             {-3.0, 0.0, "Position 0:00"}, {3.5, 3.5, "Position 0:03"}, {12.0, 8.0, "Position 0:08"}}) {
        EXPECT_EQ(coordinator->seek_practice(c.position), c.target);
        EXPECT_EQ(state->status_message(), c.status);
    }
    // Three seeks, three status events: seeking while paused publishes nothing else.
    EXPECT_EQ(kinds(), (std::vector<std::string>{"status", "status", "status"}));
}

TEST_F(TransportTest, SeekingACountInRestartsItFromTheTargetsMeasure) {
    reach(Phase::counting_in);
    clear_events();
    EXPECT_EQ(coordinator->seek_practice(6.7), 4.0);
    // The old count is taken back to 0 before the new one starts at 4, so listeners see the
    // count-in begin again.
    EXPECT_EQ(counts(), (std::vector<std::int64_t>{0, 4}));
    EXPECT_EQ(statuses(), (std::vector<std::string>{"Count in 4", "Position 0:04"}));
    // Five beats are enough to finish a count of four. The clock must then start from 4.0, the
    // start of the measure holding 6.7.
    run_beats(5);
    EXPECT_TRUE(clock->is_running());
    EXPECT_EQ(clock->position(), 4.0);
}

TEST_F(TransportTest, RestartKeepsTheRoundNumberAndTheKeptRounds) {
    reach(Phase::between_rounds);
    // Set before clear_events(), so that the speed change's own events stay out of the exact list
    // checked below.
    coordinator->set_practice_speed(0.75);
    clear_events();
    ASSERT_TRUE(coordinator->restart_practice(0));
    EXPECT_EQ(kinds(), (std::vector<std::string>{"status", "practice_countdown_changed", "status",
                                                 "practice_restarted", "status"}));
    EXPECT_EQ(statuses().back(), "Restarted practice at 75% speed");
    // Index 3 is the practice_restarted event in the order just checked.
    EXPECT_EQ(*events()[3].value_if<double>("speed"), 0.75);
    EXPECT_EQ(state->practice_round(), 1);
    EXPECT_EQ(coordinator->practice_rounds().size(), 1U);
    // A time far beyond the countdown's end would start the next round if the countdown were still
    // pending. The false shows that the restart dropped it.
    EXPECT_FALSE(coordinator->tick_practice_loop(1e9));
}

TEST_F(TransportTest, EndingKeepsTheStoppedRoundOnceItsFirstNoteWasDueAndTheLearnerPlayed) {
    // The first note (0 s, pitch 61) played on time, and a wrong key at the same moment.
    constexpr int FIRST = 61;
    // A wrong key still counts as having played: once the first note is due it makes the round an
    // attempt, with no match and one extra note.
    constexpr int WRONG = 70;
    struct Case {
        Phase from;
        double position;
        std::optional<int> key;
        std::size_t rounds;
        // The stop itself kept the round it settled.
        bool stopped;
        std::string status;
        // The newest round counts the notes that were due (one a measure, 4 s apart, each due
        // once the beginner's 0.3 s have passed since its start).
        int expected_notes;
        int matched_notes;
        double stopped_seconds;
    };
    const std::string stopped_before = "Practice stopped before the first note - nothing recorded";
    const std::string stopped_unplayed = "Practice stopped - no notes were played, nothing recorded";
    const std::string stopped_with = "Practice stopped - choose whether to analyse it";
    // At 0.35 s only the note at 0 s is due, since its 0.3 s have passed. At 5.5 s the note at 4 s
    // is due as well (from 4.3 s), so two are expected.
    for (const auto& c : std::vector<Case>{
             {Phase::counting_in, 0.0, std::nullopt, 0, false, stopped_before, 0, 0, 0.0},
             {Phase::playing, 0.00005, std::nullopt, 0, false, stopped_before, 0, 0, 0.0},
             {Phase::playing, 0.1, std::nullopt, 0, false, stopped_before, 0, 0, 0.0},
             {Phase::playing, 0.1, FIRST, 0, false, stopped_before, 0, 0, 0.0},
             {Phase::playing, 0.1, WRONG, 0, false, stopped_before, 0, 0, 0.0},
             // Due but not played: no attempt, however long the round ran, and the status says so.
             {Phase::playing, 0.35, std::nullopt, 0, false, stopped_unplayed, 0, 0, 0.0},
             {Phase::playing, 5.5, std::nullopt, 0, false, stopped_unplayed, 0, 0, 0.0},
             {Phase::playing, 7.985, std::nullopt, 0, false, stopped_unplayed, 0, 0, 0.0},
             // Within 0.01 s of the section's end the round was complete, played or not.
             {Phase::playing, 7.995, std::nullopt, 1, true, stopped_with, 2, 0, 7.995},
             {Phase::playing, 0.35, WRONG, 1, true, stopped_with, 1, 0, 0.35},
             {Phase::playing, 0.5, FIRST, 1, true, stopped_with, 1, 1, 0.5},
             {Phase::playing, 5.5, FIRST, 1, true, stopped_with, 2, 1, 5.5},
             {Phase::between_rounds, 8.0, std::nullopt, 1, false, stopped_with, 2, 0, 0.0}}) {
        SCOPED_TRACE(testing::Message() << "stopped at " << c.position << ", played " << c.key.value_or(0));
        build();
        activate();
        reach(c.from);
        // Only a playing round is moved to the case's position: a count-in has no round time yet,
        // and between rounds the clock already stands at 8.0.
        if (c.from == Phase::playing) {
            if (c.key) {
                // The key has to be played at 0 s before time moves on. Played after the move it
                // would land at the stop position instead of on the first note.
                at_position(0.0);
                play_key(*c.key);
            }
            at_position(c.position);
        }
        // Turns the analysing flag on first, so that the check further down proves that ending the
        // recording turns it off.
        coordinator->begin_practice_analysis();
        const PracticeRecording recording = coordinator->end_practice_recording();
        EXPECT_EQ(recording.rounds.size(), c.rounds);
        // latest is the newest kept round whoever kept it, while stopped is set only when this
        // very stop kept one. Between rounds they differ: latest is the completed round and
        // stopped is null.
        EXPECT_EQ(recording.latest, c.rounds == 0 ? nullptr : recording.rounds.back());
        EXPECT_EQ(recording.stopped, c.stopped ? recording.latest : nullptr);
        if (recording.latest) {
            EXPECT_EQ(recording.latest->expected_notes, c.expected_notes);
            EXPECT_EQ(recording.latest->matched_notes, c.matched_notes);
            // Only notes that were due can be missed, so matched and missed notes add up to the
            // expected ones.
            EXPECT_EQ(recording.latest->missed_notes.size(),
                      static_cast<std::size_t>(c.expected_notes - c.matched_notes));
            EXPECT_EQ(recording.latest->extra_notes.size(), c.key == WRONG ? 1U : 0U);
        }
        EXPECT_NEAR(recording.stopped_seconds, c.stopped_seconds, 1e-9);
        EXPECT_EQ(coordinator->practice_rounds(), recording.rounds);
        EXPECT_EQ(state->status_message(), c.status);
        EXPECT_FALSE(state->practice_analyzing());
        EXPECT_EQ(control->practice_session(), nullptr);
    }
}

// After a completed round, a next round stopped with nothing played adds nothing: the stop offers
// the completed round.
TEST_F(TransportTest, ARoundStoppedUnplayedAfterACompletedOneOffersTheCompletedOne) {
    reach(Phase::between_rounds);
    const PracticeRound completed = coordinator->practice_rounds().back();
    // The huge time ends the countdown at once and the next round begins. Its start is noted again
    // so that at_position() counts from this round.
    ASSERT_TRUE(coordinator->tick_practice_loop(1e9));
    round_started_at = now.load();
    // At 0.5 s the first note was already due, so it is the lack of any played key that keeps this
    // round out.
    at_position(0.5);
    const PracticeRecording recording = coordinator->end_practice_recording();
    EXPECT_EQ(recording.latest, completed);
    EXPECT_EQ(recording.rounds, std::vector<PracticeRound>{completed});
    EXPECT_EQ(recording.stopped, nullptr);
    EXPECT_EQ(state->status_message(), "Practice stopped - choose whether to analyse it");
}

// With only the left hand practised, a section of right-hand notes has nothing to assess: no round of it
// is an attempt, played to its end or stopped.
TEST_F(TransportTest, ARoundWithNothingToPlayForThePractisedHandsIsNeverKept) {
    coordinator->set_practice_hand_enabled("right", false);
    // Plays to the end by hand, because reach(Phase::between_rounds) asserts that a round was kept
    // and here none is.
    reach(Phase::playing);
    at_position(8.0);
    EXPECT_EQ(coordinator->complete_practice_round(), nullptr);
    EXPECT_EQ(state->practice_round_countdown(), 3);
    ASSERT_TRUE(coordinator->tick_practice_loop(1e9));
    // 6 s into the second round right-hand notes have gone by, but none counts as due for the left
    // hand, so the status still speaks of stopping before the first note.
    set_time(now.load() + 6.0);
    const PracticeRecording recording = coordinator->end_practice_recording();
    EXPECT_TRUE(recording.rounds.empty());
    EXPECT_EQ(recording.stopped, nullptr);
    EXPECT_EQ(state->status_message(), "Practice stopped before the first note - nothing recorded");
}

TEST_F(TransportTest, PlayedTimeCountsAtThePracticeSpeed) {
    coordinator->set_practice_speed(0.5);
    const LessonSection section = state->current_lesson()->sections.front();
    // A whole round of the eight lesson seconds, and positions outside the section.
    for (const auto& [position, seconds] :
         std::vector<std::pair<double, double>>{{8.0, 16.0}, {12.0, 16.0}, {3.0, 6.0}, {0.0, 0.0}, {-1.0, 0.0}}) {
        EXPECT_DOUBLE_EQ(coordinator->played_seconds(section, position), seconds) << position;
    }
    // Two lesson seconds of a stopped round take four.
    start_playing();
    // Without a played key the stop would keep no round, and stopped would be null.
    play_key(61);
    set_time(now.load() + 4.0);
    const PracticeRecording recording = coordinator->end_practice_recording();
    ASSERT_NE(recording.stopped, nullptr);
    EXPECT_DOUBLE_EQ(recording.stopped_seconds, 4.0);
}

TEST_F(TransportTest, CancelPublishesOnceAndKeepsTheRounds) {
    reach(Phase::between_rounds);
    ASSERT_TRUE(coordinator->cancel_practice());
    EXPECT_EQ(kinds(), (std::vector<std::string>{"practice_cancelled", "status"}));
    EXPECT_EQ(state->status_message(), "Practice cancelled");
    EXPECT_EQ(coordinator->practice_rounds().size(), 1U);
    clear_events();
    // With no practice left, a second cancel is refused and publishes nothing, so listeners hear
    // of the cancel once.
    EXPECT_FALSE(coordinator->cancel_practice());
    EXPECT_TRUE(events().empty());
}

TEST_F(TransportTest, CountInCallbacksAfterAPauseOrCancelChangeNothing) {
    for (const bool cancel : {false, true}) {
        build();
        activate();
        reach(Phase::counting_in);
        // One beat puts the count-in in the middle, so callbacks are still outstanding when the
        // practice is paused or cancelled.
        run_beats(1);
        cancel ? coordinator->cancel_practice() : coordinator->pause_practice();
        const auto before = state->snapshot();
        clear_events();
        // Five more beats would have finished the count and started playback had the stopped
        // count-in still been listened to.
        run_beats(5);
        EXPECT_EQ(state->snapshot(), before);
        EXPECT_TRUE(events().empty());
        EXPECT_FALSE(clock->is_running());
        EXPECT_FALSE(control->lesson_playback_running());
    }
}

TEST_F(TransportTest, APauseBetweenRoundsHoldsTheCountdownUntilTheResume) {
    reach(Phase::playing);
    // The countdown is measured on this clock, so it is set before the round completes: three
    // seconds from 1000.0 end at 1003.0.
    monotonic.store(1000.0);
    at_position(8.0);
    coordinator->complete_practice_round();
    // 1.5 s are left, shown rounded up as 2. The pause must hold exactly this remainder, however
    // long it lasts.
    monotonic.store(1001.5);
    EXPECT_TRUE(coordinator->tick_practice_loop());
    ASSERT_TRUE(coordinator->pause_practice());
    monotonic.store(5000.0);
    EXPECT_FALSE(coordinator->tick_practice_loop());
    EXPECT_EQ(state->practice_round(), 1);

    ASSERT_TRUE(coordinator->resume_practice());
    EXPECT_FALSE(state->practice_paused());
    EXPECT_FALSE(state->practice_counting_in());
    EXPECT_EQ(state->status_message(), "Round 1 complete · next round in 2");
    // Resumed at 5000.0 with 1.5 s to go, the countdown ends at 5001.5. At 5001.4 it still shows
    // 1, and at 5001.5 round 2 begins.
    monotonic.store(5001.4);
    EXPECT_TRUE(coordinator->tick_practice_loop());
    EXPECT_EQ(state->practice_round_countdown(), 1);
    monotonic.store(5001.5);
    EXPECT_TRUE(coordinator->tick_practice_loop());
    EXPECT_EQ(state->practice_round(), 2);
}

// The count-in's completion runs on the metronome's thread while the GUI
// thread pauses: whichever comes first, the practice ends up paused with
// neither lesson playback nor a running clock.
TEST_F(TransportTest, APauseRacingACompletingCountInLeavesNothingRunning) {
    constexpr int ATTEMPTS = 30;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        build();
        activate();
        ASSERT_TRUE(coordinator->start_practice());
        // Stops half a beat short of the fourth, so the single beat run on the other thread is the
        // one that completes the count-in.
        run_beats(3.5);
        std::thread metronome_time([&] { run_beats(1); });
        // Giving way on every second attempt varies which thread gets there first.
        if (attempt % 2 == 0) {
            std::this_thread::yield();
        }
        // Must succeed in either order, as both a count-in and a playing round can be paused. It
        // is not an ASSERT, because returning here would destroy a thread that has not been joined
        // and end the program.
        EXPECT_TRUE(coordinator->pause_practice());
        // The state is read only after the other thread has finished, so a late completion cannot
        // slip in after the checks.
        metronome_time.join();
        EXPECT_TRUE(state->practice_paused()) << attempt;
        EXPECT_FALSE(state->practice_counting_in()) << attempt;
        EXPECT_FALSE(clock->is_running()) << attempt;
        EXPECT_FALSE(control->lesson_playback_running()) << attempt;
    }
}

}  // namespace
}  // namespace cantaro::app::test_support
