/*
 * Checks how a practice session scores an attempt while it runs and when it finishes. The tests
 * build a session over the section from 10.0 to 20.0 lesson seconds, start it, send key presses
 * through a Keyboard and move a parked clock by hand. The clock's position decides which expected
 * notes already count, so a test can play first and then step the clock back to look at an earlier
 * moment. The live assessment leaves the session running, while finishing closes held keys and
 * ends the attempt, so it has to come last.
 */
#include <gtest/gtest.h>

#include "foundation/exceptions.hpp"
#include "practice/scoring.hpp"
#include "practice/session_test_support.hpp"

namespace cantaro::practice {
namespace {

using Notes = std::vector<NoteEvent>;
// The 10.0 is the zero of practice time: at speed 1.0 a key pressed at 11.0 is recorded at 1.0.
// The 5 is the measure a played note gets when no expected note has started before it.
const LessonSection SECTION{1, 10.0, 20.0, 5, 8};

// The session and the Keyboard must both use clock_, because recording and assessment read the
// time from it.
class SessionAssessmentTest : public ::testing::Test {
protected:
    // The session is returned as a temporary and so is built directly in the caller's variable,
    // without a copy or a move. The defaults practise both hands at full speed with the beginner's
    // tolerance.
    PracticeSession session_for(Notes lesson_notes, LearnerLevel level = LearnerLevel::BEGINNER, double speed = 1.0,
                                bool left = true, bool right = true) {
        return PracticeSession(lesson_of(std::move(lesson_notes)), SECTION, profile_at(level, left, right), speed,
                               clock_.clock);
    }

    ParkedClock clock_;
};

TEST_F(SessionAssessmentTest, NothingToAssessUntilStartedAndAfterFinishing) {
    auto session = session_for({make_note(60, 10.0, 11.0)});
    EXPECT_FALSE(session.live_assessment());
    // The message is compared as well as the type, so a StateError raised for another reason would
    // not pass.
    try {
        session.finish();
        FAIL() << "expected a StateError";
    } catch (const StateError& error) {
        EXPECT_STREQ(error.what(), "Practice session has not started.");
    }
    session.start();
    clock_.at(10.0);
    EXPECT_TRUE(session.live_assessment());
    session.finish();
    // A finished session answers like one that was not started: no live assessment, and a second
    // finish throws.
    EXPECT_FALSE(session.live_assessment());
    EXPECT_THROW(session.finish(), StateError);
}

TEST_F(SessionAssessmentTest, AnExpectedNoteSettlesOneToleranceAfterItsStart) {
    // At half speed the note 2.0 s into the section is expected at 4.0 practice seconds. The note
    // played on time waits for it instead of counting as extra; a wrong note counts at once.
    auto session = session_for({make_note(60, 12.0, 13.0, 64, 6, "right")}, LearnerLevel::BEGINNER, 0.5);
    session.start();
    const Keyboard keys{session, clock_};
    keys.play(12.0, 13.0, 60);
    keys.play(12.0, 13.0, 61);
    struct Case {
        double position;  // lesson seconds; practice time is twice the distance from 10.0
        int expected;
        int matched;
        std::size_t extra;
    };
    // Both keys were already played, so the clock steps back here. Position 11.0 is practice
    // second 2.0, before the wrong note at 4.0. With the beginner's 0.3 s the expected note
    // settles at 4.3, which is position 12.15; 12.149 gives 4.298 and is still too early.
    const Case cases[] = {{11.0, 0, 0, 0}, {12.1, 0, 0, 1}, {12.149, 0, 0, 1}, {12.15, 1, 1, 1}, {14.0, 1, 1, 1}};
    for (const auto& c : cases) {
        clock_.at(c.position);
        const auto live = session.live_assessment();
        ASSERT_TRUE(live) << c.position;
        EXPECT_EQ(live->expected_notes, c.expected) << c.position;
        EXPECT_EQ(live->matched_notes, c.matched) << c.position;
        EXPECT_EQ(live->extra_notes.size(), c.extra) << c.position;
        // Neither an empty expectation nor the extra note lowers the score.
        EXPECT_EQ(live->score, 100) << c.position;
    }
}

TEST_F(SessionAssessmentTest, AHeldKeyCountsProvisionallyUntilItIsReleased) {
    auto session = session_for({make_note(60, 10.0, 12.0, 64, 5, "right")}, LearnerLevel::ADVANCED);
    session.start();
    const Keyboard keys{session, clock_};
    keys.press(10.0, 60);
    // The key has sounded for 1.0 s of the 2.0 s expected, hence an error of 1000 ms. At 11.5 it
    // has sounded for 1.5 s and 500 ms remain. The figure shrinks while the key stays down, so it
    // is final only after the release.
    clock_.at(11.0);
    const auto early = session.live_assessment();
    EXPECT_EQ(early->matched_notes, 1);
    EXPECT_EQ(early->mean_duration_error_ms, 1000.0) << "held until now";
    clock_.at(11.5);
    EXPECT_EQ(session.live_assessment()->mean_duration_error_ms, 500.0) << "still held";
    keys.release(12.0, 60);
    clock_.at(13.0);
    EXPECT_EQ(session.live_assessment()->mean_duration_error_ms, 0.0);
}

TEST_F(SessionAssessmentTest, FinishClosesHeldKeysAtTheClocksPosition) {
    auto session = session_for({make_note(60, 10.0, 11.0, 64, 5, "right"), make_note(48, 11.0, 13.0, 64, 6, "left")},
                               LearnerLevel::INTERMEDIATE);
    session.start();
    const Keyboard keys{session, clock_};
    keys.press(10.0, 60);
    keys.press(11.0, 48);
    // Nothing expects a 72, so this key becomes the extra note. It takes measure 6 from the
    // expected note that started last, the 48 at 11.0, and the right hand from its pitch.
    keys.press(12.0, 72, 90);
    clock_.at(13.0);
    const auto result = session.finish();
    EXPECT_EQ(result.matched_notes, 2);
    EXPECT_EQ(result.extra_notes, (Notes{make_note(72, 2.0, 3.0, 90, 6, "right")}));
    EXPECT_EQ(result.mean_duration_error_ms, 1000.0);  // 60 held 3.0 s of 1.0, 48 exactly 2.0
    // Only the extra note marks a measure. The 60 held 2.0 s too long raises the mean error but
    // does not make measure 5 a problem.
    EXPECT_EQ(result.problem_measures, (std::vector<int>{6}));
}

TEST_F(SessionAssessmentTest, AClockBeforeTheSectionEndsHeldKeysAtTheirStart) {
    auto session = session_for({});
    session.start();
    const Keyboard keys{session, clock_};
    keys.press(11.0, 60);
    // Position 9.0 would end the note before its start at 1.0. The end is raised to the start,
    // giving a length of zero rather than a negative one.
    clock_.at(9.0);
    EXPECT_EQ(session.finish().extra_notes, (Notes{make_note(60, 1.0, 1.0, 64, 5, "right")}));
}

TEST_F(SessionAssessmentTest, OnlyPractisedHandsAreAssessed) {
    auto session = session_for({make_note(48, 10.0, 11.0, 64, 5, "left"), make_note(60, 10.0, 11.0, 64, 5, "right")},
                               LearnerLevel::BEGINNER, 1.0, false, true);
    session.start();
    const Keyboard keys{session, clock_};
    // The 48 gets its hand from the expected left-hand note, so with the left hand switched off it
    // is neither matched nor extra.
    keys.play(10.0, 11.0, 48);
    keys.play(10.0, 11.0, 60);
    keys.play(12.0, 12.5, 50);  // no expected 50: below middle C, left hand
    clock_.at(14.0);
    // Taken before finish, since afterwards there would be no live assessment to dereference in
    // the loop.
    const auto live = session.live_assessment();
    const auto result = session.finish();
    for (const auto& assessment : {*live, result}) {
        EXPECT_EQ(assessment.expected_notes, 1);
        EXPECT_EQ(assessment.matched_notes, 1);
        EXPECT_TRUE(assessment.extra_notes.empty());
        EXPECT_EQ(assessment.score, 100);
    }
}

TEST_F(SessionAssessmentTest, DuringACountInNothingIsExpectedYet) {
    auto session = session_for({make_note(60, 10.0, 11.0)});
    session.start();
    session.suspend_recording();
    clock_.at(10.0);
    const auto live = session.live_assessment();
    ASSERT_TRUE(live);
    // A suspended session still returns an assessment, equal to scoring no expected against no
    // played notes.
    EXPECT_EQ(*live, PerformanceScorer{}.assess({}, {}, LearnerLevel::BEGINNER));
}

TEST_F(SessionAssessmentTest, FinishCountsEveryExpectedNoteAndTheLevelAtThatMoment) {
    // The test keeps its own pointer to the profile the session shares, so the level can change in
    // the middle of the attempt.
    const auto profile = profile_at(LearnerLevel::BEGINNER);
    PracticeSession session(lesson_of({make_note(60, 10.0, 11.0), make_note(62, 15.0, 16.0)}), SECTION, profile, 1.0,
                            clock_.clock);
    session.start();
    const Keyboard keys{session, clock_};
    keys.play(10.2, 11.0, 60);
    // 0.2 s late is now beyond the window.
    profile->change([](LearnerProfile& changed) { changed.level = LearnerLevel::ADVANCED; });
    // At the section's end the unplayed note at 15.0 counts too, which makes two expected. The
    // late 60 matches neither and turns into the extra note.
    clock_.at(SECTION.end_time);
    const auto result = session.finish();
    EXPECT_EQ(result.expected_notes, 2);
    EXPECT_EQ(result.matched_notes, 0);
    EXPECT_EQ(result.extra_notes.size(), 1U);
}

TEST_F(SessionAssessmentTest, AnAttemptStoppedEarlyIsAssessedAsFarAsItWent) {
    // The limit is inclusive: stopping at 15.3 is exactly 0.3 s after the third note, which is
    // then expected and missed in measure 6. The fourth note, at 18.0, adds measure 7 from 18.3
    // on, so stopping just before the end gives the same result as stopping at it.
    struct Case {
        double stopped_at;  // lesson seconds; the section ends at 20.0
        int expected;
        std::size_t missed;
        std::vector<int> problem_measures;
    };
    // The beginner's tolerance is 0.3 s: the note at 15.0 has not settled at 15.1.
    for (const auto& c : {Case{13.0, 2, 0, {}}, Case{15.1, 2, 0, {}}, Case{15.3, 3, 1, {6}},
                          Case{19.995, 4, 2, {6, 7}}, Case{20.0, 4, 2, {6, 7}}}) {
        auto session = session_for({make_note(60, 10.0, 11.0, 64, 5, "right"), make_note(62, 12.0, 13.0, 64, 5, "right"),
                                    make_note(64, 15.0, 16.0, 64, 6, "right"), make_note(65, 18.0, 19.0, 64, 7, "right")});
        session.start();
        const Keyboard keys{session, clock_};
        keys.play(10.0, 11.0, 60);
        keys.play(12.0, 13.0, 62);
        clock_.at(c.stopped_at);
        const auto result = session.finish();
        EXPECT_EQ(result.expected_notes, c.expected) << c.stopped_at;
        EXPECT_EQ(result.matched_notes, 2) << c.stopped_at;
        EXPECT_EQ(result.missed_notes.size(), c.missed) << c.stopped_at;
        EXPECT_EQ(result.problem_measures, c.problem_measures) << c.stopped_at;
    }
}

}  // namespace
}  // namespace cantaro::practice
