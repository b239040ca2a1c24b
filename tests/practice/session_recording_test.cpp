/*
 * Checks what a practice session records: which lesson notes it expects, how key messages become
 * timed notes, and which input it drops. Most recording tests expect nothing of the player, so the
 * notes come back unchanged as the extra notes of the final assessment. Times are practice
 * seconds, the distance from the section start at 2.0 divided by the speed. A message counts only
 * between start and finish and while recording is not suspended. The last test records from one
 * thread while another assesses.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "foundation/exceptions.hpp"
#include "practice/session_test_support.hpp"

namespace cantaro::practice {
namespace {

using Notes = std::vector<NoteEvent>;
// At speed 1.0 lesson second 3.0 becomes practice second 1.0. The 3 is the measure given to notes
// that no expected start precedes.
const LessonSection SECTION{0, 2.0, 6.0, 3, 4};

// Sessions made by empty_session follow clock_, so moving it sets the time of the next message.
class SessionRecordingTest : public ::testing::Test {
protected:
    // Played notes as the final assessment reports them: with nothing
    // expected every played note is extra, in played order.
    Notes played(PracticeSession& session) const { return session.finish().extra_notes; }

    // Without lesson notes a played note's hand follows from its pitch alone and its measure is
    // the section's 3.
    PracticeSession empty_session(std::shared_ptr<const SharedProfile> profile = profile_at(LearnerLevel::BEGINNER)) {
        return PracticeSession(lesson_of({}), SECTION, std::move(profile), 1.0, clock_.clock);
    }

    ParkedClock clock_;
};

TEST_F(SessionRecordingTest, SpeedMustLieBetweenAQuarterAndOne) {
    for (double speed : {0.25, 1.0}) {
        EXPECT_NO_THROW(PracticeSession(lesson_of({}), SECTION, profile_at(LearnerLevel::BEGINNER), speed));
    }
    // NaN needs its own case because every ordering comparison with it is false: a test for "below
    // 0.25 or above 1.0" would let it through.
    for (double speed : {0.2499, 1.01, std::nan("")}) {
        try {
            PracticeSession(lesson_of({}), SECTION, profile_at(LearnerLevel::BEGINNER), speed);
            ADD_FAILURE() << speed;
        } catch (const ValidationError& error) {
            EXPECT_STREQ(error.what(), "Practice playback speed must be between 0.25 and 1.0.");
        }
    }
}

TEST_F(SessionRecordingTest, ExpectedNotesAreTheSectionsNotesInPracticeTime) {
    // The beam, the stem and the separate notation and sounding times must not reach the expected
    // note. Its end comes from the written 5.0, (5.0 − 2.0) / 0.5 = 6.0, and not from the sounding
    // end at 7.0.
    NoteEvent decorated = make_note(64, 4.0, 5.0, 90, 4, "left");
    decorated.beam = "start";
    decorated.stem_direction = "up";
    decorated.notation_started_at = 4.01;
    decorated.sounding_ended_at = 7.0;
    const PracticeSession session(
        lesson_of({make_note(60, 6.0, 7.0), decorated, make_note(62, 1.9, 2.5), make_note(67, 2.0, 0.0, 64, 3),
                   make_note(65, 2.0, std::nullopt, 64, 3, "right")}),
        SECTION, profile_at(LearnerLevel::BEGINNER), 0.5);
    // A start at 2.0 belongs to the section, one at 6.0 or 1.9 does not. The notes are sorted by
    // start, and the two at 0.0 keep the lesson's order, 67 before 65. An end of 0.0, earlier than
    // the start, comes out as no end.
    EXPECT_EQ(session.all_expected_notes(),
              (Notes{make_note(67, 0.0, std::nullopt, 64, 3), make_note(65, 0.0, std::nullopt, 64, 3, "right"),
                     make_note(64, 4.0, 6.0, 90, 4, "left")}));
}

TEST_F(SessionRecordingTest, PractisedHandsFilterTheExpectedNotes) {
    struct Case {
        bool left;
        bool right;
        std::vector<int> pitches;
    };
    const auto lesson = lesson_of({make_note(48, 2.0, 3.0, 64, 3, "left"), make_note(60, 2.0, 3.0, 64, 3, "right"),
                                   make_note(72, 2.0, 3.0, 64, 3)});
    // Switching both hands off expects the same notes as switching both on. The 72 has no hand and
    // so stays in every selection.
    const Case cases[] = {{true, true, {48, 60, 72}}, {false, false, {48, 60, 72}}, {true, false, {48, 72}},
                          {false, true, {60, 72}}};
    for (const auto& c : cases) {
        const PracticeSession session(lesson, SECTION, profile_at(LearnerLevel::BEGINNER, c.left, c.right));
        std::vector<int> pitches;
        for (const auto& note : session.expected_notes()) {
            pitches.push_back(note.pitch);
        }
        EXPECT_EQ(pitches, c.pitches) << c.left << c.right;
        // The unfiltered list keeps all three notes whichever hands are practised.
        EXPECT_EQ(session.all_expected_notes().size(), 3U);
    }
}

TEST_F(SessionRecordingTest, PressesAndReleasesPairFirstInFirstOutPerChannelAndNote) {
    auto session = empty_session();
    session.start();
    const Keyboard keys{session, clock_};
    keys.press(3.0, 64);
    keys.press(3.5, 64, 80);
    // The same key on channel 1 is held separately. If the channel were ignored, the release at
    // 4.2 would close the press from 3.5 instead of this one.
    keys.press(3.6, 64, 70, 1);
    // Two presses of 64 are open on channel 0. This release closes the older one, from 3.0, and
    // the one at 4.5 closes the press with velocity 80.
    keys.release(4.0, 64);
    keys.release(4.2, 64, 1);
    clock_.at(4.5);
    session.record_message(MidiMessage::note_on(64, 0));  // a note_on without velocity releases
    EXPECT_EQ(played(session), (Notes{make_note(64, 1.0, 2.0, 64, 3, "right"), make_note(64, 1.6, 2.2, 70, 3, "right"),
                                      make_note(64, 1.5, 2.5, 80, 3, "right")}));
}

TEST_F(SessionRecordingTest, PlayedNotesStandInTheOrderOfRelease) {
    auto session = empty_session();
    session.start();
    const Keyboard keys{session, clock_};
    keys.press(2.0, 60);
    keys.press(2.5, 62);
    // The 62 is released first and so comes first, although the 60 was pressed earlier.
    keys.release(3.0, 62);
    keys.release(3.5, 60);
    EXPECT_EQ(played(session),
              (Notes{make_note(62, 0.5, 1.0, 64, 3, "right"), make_note(60, 0.0, 1.5, 64, 3, "right")}));
}

TEST_F(SessionRecordingTest, InputOutsideRecordingLeavesNoTrace) {
    auto session = empty_session();
    const Keyboard keys{session, clock_};
    keys.press(2.0, 60);  // before start
    session.start();
    // The press came before start and was not kept, so this release finds nothing to close.
    keys.release(2.5, 60);
    keys.release(2.6, 61);  // nothing held
    clock_.at(2.7);
    // Neither message presses or releases a key, so neither leaves a note.
    session.record_message(MidiMessage::control_change(64, 127));
    session.record_message(MidiMessage::other("pitchwheel"));
    keys.press(2.8, 62);
    session.suspend_recording();  // drops the held key
    keys.press(2.9, 63);          // suspended
    // Resuming does not bring back the 62 dropped by the suspension or the 63 pressed during it.
    // Both releases below find nothing held.
    session.resume_recording();
    keys.release(3.0, 62);
    keys.release(3.1, 63);
    keys.play(3.5, 4.0, 65);
    EXPECT_EQ(played(session), (Notes{make_note(65, 1.5, 2.0, 64, 3, "right")}));
}

TEST_F(SessionRecordingTest, PositionsBeforeTheSectionAreTimedZero) {
    auto session = PracticeSession(lesson_of({}), SECTION, profile_at(LearnerLevel::BEGINNER), 0.5, clock_.clock);
    session.start();
    const Keyboard keys{session, clock_};
    // Position 1.0 would be −2.0 practice seconds and is raised to 0.0. The release is timed
    // normally, (3.0 − 2.0) / 0.5 = 2.0.
    keys.play(1.0, 3.0, 55);
    EXPECT_EQ(played(session), (Notes{make_note(55, 0.0, 2.0, 64, 3, "left")}));
}

TEST_F(SessionRecordingTest, HandsComeFromTheNearestExpectedNoteOfThePitch) {
    const PracticeSession session(lesson_of({make_note(50, 3.0, 4.0, 64, 3, "left"),
                                             make_note(50, 5.0, 6.0, 64, 4, "right"), make_note(40, 2.0, 3.0)}),
                                  SECTION, profile_at(LearnerLevel::BEGINNER));
    // Pitches the lesson does not expect are split at 60, which itself belongs to the right hand.
    EXPECT_EQ(session.hand_at(59, 0.0), "left");
    EXPECT_EQ(session.hand_at(60, 0.0), "right");
    EXPECT_EQ(session.hand_at(40, 0.0), "left") << "expected only without a hand";
    // The two expected 50s start at practice seconds 1.0 and 3.0. At 2.0 both are equally near and
    // the earlier one wins; at 2.1 the later one is nearer.
    EXPECT_EQ(session.hand_at(50, 2.0), "left");
    EXPECT_EQ(session.hand_at(50, 2.1), "right");
    EXPECT_EQ(session.hand_at(50, 10.0), "right");
}

TEST_F(SessionRecordingTest, MeasuresComeFromTheLatestExpectedStart) {
    const PracticeSession session(
        lesson_of({make_note(50, 3.0, 4.0, 64, 7), make_note(52, 3.0, 4.0, 64, 8), make_note(50, 5.0, 6.0, 64, 9)}),
        SECTION, profile_at(LearnerLevel::BEGINNER));
    EXPECT_EQ(session.measure_at(0.5), 3);
    // Two notes start at 1.0, and the later one in the list gives the measure, 8 and not 7. Before
    // that start the section's own 3 is used.
    EXPECT_EQ(session.measure_at(1.0), 8);
    EXPECT_EQ(session.measure_at(2.99), 8);
    EXPECT_EQ(session.measure_at(3.0), 9);
    const PracticeSession empty(lesson_of({}), SECTION, profile_at(LearnerLevel::BEGINNER));
    EXPECT_EQ(empty.measure_at(1.0), 3);
}

TEST_F(SessionRecordingTest, DiscardRemovesInputFromTheInterruptedMeasureOn) {
    auto session = empty_session();
    session.start();
    const Keyboard keys{session, clock_};
    keys.play(2.5, 3.5, 60);  // 0.5 to 1.5: kept though released later
    keys.play(3.0, 3.2, 62);  // starts at the threshold: discarded
    keys.press(2.75, 64);     // held from 0.75: survives
    keys.press(3.25, 65);     // held from 1.25: dropped
    // Song position 3.0 is practice second 1.0. What counts is when a key went down, not when it
    // came up, and a start exactly on the threshold is removed.
    session.discard_from_song_position(3.0);
    keys.release(3.75, 64);
    keys.release(3.9, 65);
    EXPECT_EQ(played(session),
              (Notes{make_note(60, 0.5, 1.5, 64, 3, "right"), make_note(64, 0.75, 1.75, 64, 3, "right")}));

    // A finished session can be started again, here for a second attempt.
    session.start();
    keys.play(2.5, 3.5, 60);
    session.discard_from_song_position(1.0);  // before the section: everything
    EXPECT_TRUE(played(session).empty());
}

TEST_F(SessionRecordingTest, StartingAgainClearsTheAttempt) {
    auto session = empty_session();
    session.start();
    const Keyboard keys{session, clock_};
    keys.play(2.0, 2.5, 60);
    keys.press(2.6, 61);
    // Restarting without finishing also forgets the held 61, so its release below adds nothing.
    session.start();
    keys.release(2.7, 61);
    keys.play(3.0, 3.5, 62);
    EXPECT_EQ(played(session), (Notes{make_note(62, 1.0, 1.5, 64, 3, "right")}));
}

TEST_F(SessionRecordingTest, WithoutAClockPracticeTimeIsMonotonicTimeSinceStart) {
    double now = 100.0;
    // The time source reads now by reference, so assigning to the variable moves the session's
    // time.
    PracticeSession session(lesson_of({}), SECTION, profile_at(LearnerLevel::BEGINNER), 0.5, nullptr,
                            [&now] { return now; });
    session.start();
    EXPECT_EQ(session.started_at(), 100.0);
    // A time passed with the message replaces the time source. Practice time is the plain
    // difference from the start, 101.0 − 100.0 = 1.0, not divided by the speed of 0.5.
    session.record_message(MidiMessage::note_on(60, 90), 101.0);
    now = 102.5;
    session.record_message(MidiMessage::note_off(60));
    // This time lies before the start at 100.0 and is raised to 0.0.
    session.record_message(MidiMessage::note_on(61, 90), 99.0);
    // Held notes close at the section end, (6.0 − 2.0) / 0.5 practice seconds.
    EXPECT_EQ(played(session),
              (Notes{make_note(60, 1.0, 2.5, 90, 3, "right"), make_note(61, 0.0, 8.0, 90, 3, "right")}));
    EXPECT_FALSE(session.started_at());
}

// The input thread is declared after the session and the flag it uses. A failed ASSERT leaves the
// function early, and the jthread's destructor then joins before either is destroyed.
TEST_F(SessionRecordingTest, InputThreadRecordsWhileTheGuiThreadAssesses) {
    constexpr int PRESSES = 2000;
    auto clock = std::make_shared<PracticeClock>();
    PracticeSession session(lesson_of({make_note(60, 2.0, 2.5, 64, 3, "right")}), SECTION,
                            profile_at(LearnerLevel::BEGINNER), 1.0, clock);
    clock->start(1.0, 2.0);
    session.start();
    std::atomic<bool> done{false};
    std::jthread input([&session, &done] {
        for (int i = 0; i < PRESSES; ++i) {
            session.record_message(MidiMessage::note_on(40 + i % 40, 100, i % 2));
            session.record_message(MidiMessage::note_off(40 + i % 40, 0, i % 2));
        }
        done = true;
    });
    int assessments = 0;
    // The second condition forces at least one assessment even if the input thread finishes before
    // the loop begins.
    while (!done || assessments == 0) {
        const auto live = session.live_assessment();
        ASSERT_TRUE(live.has_value());
        // A press is counted at most once, as matched or as extra. One still waiting for its
        // expected note may be in neither, so only the upper bound holds here.
        EXPECT_LE(live->extra_notes.size() + static_cast<std::size_t>(live->matched_notes),
                  static_cast<std::size_t>(PRESSES));
        ++assessments;
    }
    // Joining first ensures that all messages are in before finish; one arriving later would not
    // be recorded, and the exact count below would fail.
    input.join();
    // At the section's end the whole attempt counts.
    clock->seek(SECTION.end_time);
    const auto result = session.finish();
    EXPECT_EQ(result.extra_notes.size() + static_cast<std::size_t>(result.matched_notes),
              static_cast<std::size_t>(PRESSES));
}

}  // namespace
}  // namespace cantaro::practice
