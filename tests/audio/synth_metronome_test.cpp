/*
 * Runs the control's metronome at a fast tempo and checks when it clicks and which tempo and metre
 * it follows. A click is a note-on call on channel 7, and the tests count these over a stretch of
 * real time. A start is either forced, which clicks whatever the metronome switch says, or
 * unforced, which needs the switch on. Count-ins and standalone clicks share the same metronome,
 * so the tests also check the state that each of them leaves behind.
 */
#include <functional>
#include <future>
#include <thread>

#include "synth_control_fixture.hpp"

namespace cantaro::audio {
namespace {

using test_support::lesson_note;
using test_support::SynthControlTest;

constexpr double FAST_BPM = 600.0;  // 0.1 s quarter beats keep the waits short
// Long enough for about three beats of 0.1 s, so one late click does not make a running metronome
// look silent.
constexpr auto CLICK_WATCH = std::chrono::milliseconds(350);

class SynthMetronomeTest : public SynthControlTest {
protected:
    SynthMetronomeTest() { build(1.0, FAST_BPM); }

    std::size_t clicks() const { return synth->calls_starting("noteon 7 ").size(); }

    bool clicking() const {
        // Compares the count before and after the wait, so clicks from an earlier part of the test
        // do not matter.
        const std::size_t before = clicks();
        std::this_thread::sleep_for(CLICK_WATCH);
        return clicks() > before;
    }

    static MidiLesson fast_lesson(cantaro::TimeSignature metre) {
        MidiLesson lesson;
        lesson.tempo_bpm = FAST_BPM;
        lesson.time_signature = metre;
        return lesson;
    }
};

TEST_F(SynthMetronomeTest, SwitchCannotSilenceForcedClicks) {
    control->start_metronome(0.0, true);
    control->set_metronome_enabled(false);
    EXPECT_TRUE(control->metronome_forced());
    EXPECT_TRUE(clicking());

    // Stopping also ends the forced state. The switch is still off, so the unforced start that
    // follows stays silent.
    control->stop_metronome();
    EXPECT_FALSE(control->metronome_forced());
    control->start_metronome(0.0);
    EXPECT_FALSE(clicking());
}

TEST_F(SynthMetronomeTest, UnforcedStartNeedsTheSwitchAndEndsTheForcedState) {
    control->start_metronome();
    EXPECT_FALSE(control->metronome_forced());
    EXPECT_FALSE(clicking());

    // The second start replaces the forced state of the first. That is why turning the switch off
    // now silences the clicks, which it could not do while they were forced.
    control->set_metronome_enabled(true);
    control->start_metronome(0.0, true);
    control->start_metronome(0.0);
    EXPECT_FALSE(control->metronome_forced());
    control->set_metronome_enabled(false);
    EXPECT_FALSE(clicking());
}

TEST_F(SynthMetronomeTest, DisarmedMetronomeClicksOnlyWhenForced) {
    control->set_metronome_enabled(true);
    // Disarming turns the switch itself off, so an unforced start is silent while a forced one
    // still clicks.
    control->disarm_metronome();
    EXPECT_FALSE(control->metronome_enabled());
    control->start_metronome(0.0);
    EXPECT_FALSE(clicking());
    control->start_metronome(0.0, true);
    EXPECT_TRUE(clicking());
}

TEST_F(SynthMetronomeTest, CountInHasOneMeasureOfBeats) {
    struct Case {
        std::optional<cantaro::TimeSignature> metre;
        int beats;
    };
    // The beats follow the upper number of the metre: 3/4 counts three and 6/8 counts six. The
    // last case passes no lesson to the count-in and counts four, after a 4/4 setup.
    for (const auto& c : std::vector<Case>{{cantaro::TimeSignature{3, 4}, 3}, {cantaro::TimeSignature{6, 8}, 6}, {std::nullopt, 4}}) {
        const MidiLesson lesson = fast_lesson(c.metre.value_or(cantaro::TimeSignature{4, 4}));
        control->configure_metronome(lesson);
        std::atomic<int> beats{0};
        std::promise<void> completed;
        control->start_practice_count_in(c.metre ? &lesson : nullptr, 0.0, [&] { completed.set_value(); },
                                         [&](int) { ++beats; });
        EXPECT_TRUE(control->metronome_forced());
        // The bounded wait makes a count-in that never completes fail after five seconds instead
        // of blocking the test.
        ASSERT_EQ(completed.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(beats.load(), c.beats);
        control->stop_metronome();
    }
}

// The standalone clicks have their own tempo, grid and speed; whatever ends
// them gives the lesson's clicks and count-ins their own tempo and metre back.
TEST_F(SynthMetronomeTest, StandaloneClicksLeaveTheLessonsSetupAsItWas) {
    constexpr double STANDALONE_BPM = 120.0;
    control->set_lesson_playback_speed(0.5);
    const MidiLesson lesson = fast_lesson({6, 8});
    control->configure_metronome(lesson);
    // The lesson's 600 bpm at half speed gives 300 bpm. The beat length is read from the metronome
    // before any standalone clicks begin, and serves as the reference after each ending.
    const double lesson_bpm = FAST_BPM * 0.5;
    const double lesson_beat = control->metronome().beat_duration();
    using Ending = std::function<void()>;
    const std::vector<std::pair<const char*, Ending>> endings = {
        {"stop", [&] { control->stop_metronome(); }},
        {"lesson clicks", [&] { control->start_metronome(0.0, true); }},
        {"count-in", [&] { control->start_practice_count_in(&lesson, 0.0, [] {}); }},
    };
    for (const auto& [name, end] : endings) {
        control->start_standalone_clicks(STANDALONE_BPM);
        EXPECT_TRUE(control->standalone_clicks());
        EXPECT_DOUBLE_EQ(control->metronome().bpm(), STANDALONE_BPM) << name;
        // Setting the speed and synchronizing are meant for the lesson's clicks, so while
        // standalone clicks run neither may move the tempo away from 120.
        control->set_lesson_playback_speed(0.5);
        control->synchronize_metronome(3.0);
        EXPECT_DOUBLE_EQ(control->metronome().bpm(), STANDALONE_BPM) << "the practice speed is the lesson's: " << name;

        end();
        EXPECT_FALSE(control->standalone_clicks()) << name;
        EXPECT_DOUBLE_EQ(control->metronome().bpm(), lesson_bpm) << name;
        EXPECT_DOUBLE_EQ(control->metronome().beat_duration(), lesson_beat) << "eighth-note beats: " << name;
        // Two of the endings leave the metronome running, so it is stopped before the next one is
        // tried.
        control->stop_metronome();
    }
}

TEST(SynthMetronomeOnsets, FirstOnsetWindowReachesJustBeforeTheMeasure) {
    MidiLesson lesson;
    lesson.measure_spans = {{1, {2.0, 4.0}}, {2, {4.0, 6.0}}, {3, {6.0, 8.0}}};
    // The note at 3.9999995 is half a microsecond before measure 2 and counts as its onset, not as
    // one of measure 1. In measure 1 the earlier 1.9999995 wins over 2.5 although it is listed
    // later. Measure 3 has no notes and so gets no entry.
    lesson.notes = {lesson_note(60, 3.9999995), lesson_note(62, 2.5), lesson_note(64, 1.9999995)};
    EXPECT_EQ(SynthesizerControl::_first_note_onsets(lesson), (FirstNoteOnsets{{1, 1.9999995}, {2, 3.9999995}}));
}

TEST_F(SynthMetronomeTest, ConfiguringFollowsTheLessonAtThePlaybackSpeed) {
    control->set_lesson_playback_speed(0.5);
    MidiLesson lesson = fast_lesson({3, 4});
    control->configure_metronome(lesson);
    EXPECT_DOUBLE_EQ(control->metronome().bpm(), FAST_BPM * 0.5);

    // A tempo of zero is refused before anything changes, so the 300 bpm from the valid setup
    // stays in force.
    lesson.tempo_bpm = 0.0;
    EXPECT_THROW(control->configure_metronome(lesson), ValidationError);
    EXPECT_DOUBLE_EQ(control->metronome().bpm(), FAST_BPM * 0.5);
}

}  // namespace
}  // namespace cantaro::audio
