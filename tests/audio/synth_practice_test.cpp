/*
 * Takes practice sessions through the control from start to finish or cancel. The fixture holds a
 * lesson with two notes in one section and a running clock, and live notes sent to the control are
 * recorded by the active session. Finishing a round scores the recording against the section, ends
 * the session and keeps the result as the last assessment. The tests also cover calls made while
 * no session is active, and the status texts that are announced.
 */
#include "synth_control_fixture.hpp"

namespace cantaro::audio {
namespace {

using test_support::lesson_note;
using test_support::SynthControlTest;

constexpr const char* ANALYSIS_COMPLETE = "Practice analysis complete; request coaching through Cantaro.";

class SynthPracticeTest : public SynthControlTest {
protected:
    SynthPracticeTest() {
        build();
        auto made = std::make_shared<MidiLesson>();
        made->notes = {lesson_note(60, 0.0, 0.5), lesson_note(62, 1.0, 1.5)};
        // The section covers both notes, from 0.0 to 2.0. Its measure numbers serve the status
        // text and have no link to these times.
        LessonSection section;
        section.start_time = 0.0;
        section.end_time = 2.0;
        section.start_measure = 12;
        section.end_measure = 15;
        made->sections = {section};
        // The lesson is filled in while it can still be changed, then held through a pointer to
        // const.
        lesson = made;
        // Starts at lesson position 0.0, so a key pressed before the time moves matches the first
        // note's onset.
        clock->start(1.0, 0.0);
    }

    void start(int section_index = 0, std::optional<LessonSection> section_override = std::nullopt) {
        control->start_practice_session(lesson, section_index, profile, 1.0, section_override);
    }

    // Plays the first lesson note on time, held for 0.5 s.
    void play_first_note() {
        set_time(now.load());
        control->handle_live_midi(MidiMessage::note_on(60, 64));
        set_time(now.load() + 0.5);
        control->handle_live_midi(MidiMessage::note_off(60));
    }

    std::shared_ptr<const MidiLesson> lesson;
    std::shared_ptr<const SharedProfile> profile = std::make_shared<SharedProfile>();
};

TEST_F(SynthPracticeTest, StartAnnouncesThePrintedMeasures) {
    start();
    ASSERT_TRUE(control->practice_session());
    EXPECT_EQ(statuses(), std::vector<std::string>{"Practising measures 12-15"});
}

TEST_F(SynthPracticeTest, OverrideSkipsTheSectionLookup) {
    LessonSection custom;
    custom.end_time = 2.0;
    custom.start_measure = 3;
    custom.end_measure = 4;
    // The lesson has a single section, so index 7 would fail if it were looked up.
    start(7, custom);
    // When the first and last measure are the same, the text names one measure instead of a range.
    custom.end_measure = 3;
    start(7, custom);
    EXPECT_EQ(statuses(), (std::vector<std::string>{"Practising measures 3-4", "Practising measure 3"}));
}

TEST_F(SynthPracticeTest, FailedStartKeepsTheRunningSession) {
    start();
    const auto running = control->practice_session();
    // Index 1 is past the only section. Both bad starts must fail before the session is replaced,
    // so the running one stays the same object.
    EXPECT_THROW(start(1), std::out_of_range);
    EXPECT_THROW(control->start_practice_session(lesson, 0, profile, 2.0), ValidationError);
    EXPECT_EQ(control->practice_session(), running);
}

TEST_F(SynthPracticeTest, LiveInputIsRecordedAndScoredOnFinish) {
    start();
    play_first_note();
    // Half a second has passed while the note was held, so this brings the position to 2.0. Both
    // lesson notes are then expected, but only the first was played.
    set_time(now.load() + 1.5);  // the section's end: every note counts
    const PracticeAssessment assessment = control->finish_practice_round();
    EXPECT_EQ(assessment.expected_notes, 2);
    EXPECT_EQ(assessment.matched_notes, 1);
    EXPECT_EQ(control->last_practice_assessment(), assessment);
    EXPECT_FALSE(control->practice_session());
}

TEST_F(SynthPracticeTest, RestartScoresOnlyWhatWasPlayedSince) {
    start();
    play_first_note();
    // Starting again without finishing throws away the recording, so the note played before it no
    // longer counts.
    start();
    EXPECT_EQ(control->finish_practice_round().matched_notes, 0);
}

TEST_F(SynthPracticeTest, SecondFinishFailsAndKeepsTheFirstAssessment) {
    start();
    play_first_note();
    const PracticeAssessment first = control->finish_practice_round();
    try {
        control->finish_practice_round();
        FAIL() << "no error";
    } catch (const StateError& error) {
        EXPECT_STREQ(error.what(), "No practice session is active.");
    }
    EXPECT_EQ(control->last_practice_assessment(), first);
    // Cancelling with no session active does no harm and leaves the last assessment in place.
    control->cancel_practice_session();
    EXPECT_EQ(control->last_practice_assessment(), first);
    EXPECT_FALSE(control->practice_progress());
}

TEST_F(SynthPracticeTest, FinishingTheSessionAnnouncesOnlyASuccess) {
    // Without a session the call throws before any status is sent, so no completion text appears
    // for work that never took place.
    EXPECT_THROW(control->finish_practice_session(), StateError);
    EXPECT_TRUE(statuses().empty());
    start();
    control->finish_practice_session();
    EXPECT_EQ(statuses().back(), ANALYSIS_COMPLETE);
}

TEST_F(SynthPracticeTest, ProgressAndRecordingControlsFollowTheSession) {
    // With no session these three calls do nothing and do not throw, so callers need not check
    // first.
    control->suspend_practice_recording();
    control->resume_practice_recording();
    control->discard_practice_from(1.0);
    EXPECT_FALSE(control->practice_progress());

    start();
    // The note is played while recording is suspended, and resuming does not bring it back, so
    // nothing matches at the end.
    control->suspend_practice_recording();
    play_first_note();
    control->resume_practice_recording();
    ASSERT_TRUE(control->practice_progress());
    EXPECT_EQ(control->finish_practice_round().matched_notes, 0);
}

TEST_F(SynthPracticeTest, CancelDropsTheSessionUnscored) {
    start();
    control->cancel_practice_session();
    EXPECT_FALSE(control->practice_session());
    EXPECT_FALSE(control->last_practice_assessment());
    // Live input must still be accepted once the session is gone; the test passes here if nothing
    // throws.
    control->handle_live_midi(MidiMessage::note_on(60, 64));
}

}  // namespace
}  // namespace cantaro::audio
