/*
 * Checks how a lesson is installed, replaced, removed and listened to, and how the measure and
 * status helpers treat their input. The coordinator tests share one fixture whose coordinator,
 * state, clock, control and event bus are inspected side by side. Typically a test activates a
 * lesson, moves time by hand with set_time or run_beats, and reads the effect from the clock, the
 * state and the recorded events.
 */
#include "app/measure_start.hpp"
#include "app/status_text.hpp"
#include "coordinator_fixture.hpp"
#include "foundation/exceptions.hpp"

namespace cantaro::app::test_support {
namespace {

using LessonTest = CoordinatorTest;
using PlaybackTest = CoordinatorTest;

// A lesson of 20 s whose last sound ends with the pedal.
MidiLesson listening_lesson() {
    MidiLesson lesson = practice_lesson(5);
    lesson.notes.push_back(audio::test_support::lesson_note(70, 18.0, 19.0, 20.0));
    return lesson;
}

TEST(MeasureStartTest, PositionsSnapToTheStartOfTheirMeasure) {
    MidiLesson lesson;
    // Measure 2 is listed ahead of measure 1, so the result must not depend on the order in which
    // the spans are written.
    lesson.measure_spans = {{2, {2.0, 4.0}}, {1, {0.0, 2.0}}};
    struct Case {
        double position;
        double start;
    };
    // A position a hair before a boundary counts as being on it: 1.99995 is 0.00005 s short of 2.0
    // and snaps forward, while 1.9998 is 0.0002 s short and stays in the measure from 0.0. Past
    // the last span, 5.0 keeps the last start; before the first, -1.0 comes back unchanged.
    for (const auto& c : std::vector<Case>{{1.99995, 2.0}, {1.9998, 0.0}, {2.0, 2.0}, {5.0, 2.0}, {-1.0, -1.0}}) {
        EXPECT_EQ(measure_start_at(&lesson, c.position), c.start) << c.position;
    }
    // With a lead-in and a gap, 0.5 has no measure behind it and is returned as given, while 2.5
    // lies between spans and falls back to 1.0, the latest start already reached. A null lesson
    // also leaves the position untouched.
    lesson.measure_spans = {{1, {1.0, 2.0}}, {2, {3.0, 4.0}}};
    EXPECT_EQ(measure_start_at(&lesson, 0.5), 0.5);
    EXPECT_EQ(measure_start_at(&lesson, 2.5), 1.0);
    EXPECT_EQ(measure_start_at(nullptr, 3.0), 3.0);
}

// Positions read as the transport's read-out shows them: whole seconds, the fraction cut off.
TEST(StatusTextTest, PositionsReadInMinutesAndWholeSeconds) {
    // Minutes are not folded into hours: 3725.5 s is 62 × 60 + 5.5, which reads 62:05. Just below
    // zero, -0.4 reads as zero with no minus sign.
    for (const auto& [seconds, status] :
         std::vector<std::pair<double, std::string>>{{0.0, "Position 0:00"}, {28.8, "Position 0:28"},
                                                     {59.999, "Position 0:59"}, {60.0, "Position 1:00"},
                                                     {3725.5, "Position 62:05"}, {-0.4, "Position 0:00"}}) {
        EXPECT_EQ(position_status(seconds), status) << seconds;
    }
    EXPECT_THROW(position_status(std::nan("")), std::domain_error);
}

// The load says once what the lesson does not play and why; the lesson
// screen says it for as long as the lesson is open.
TEST(StatusTextTest, ALoadedLessonSaysWhatItDoesNotPlayAndWhy) {
    // The field listed holds the wording that both texts share. When it is empty the status ends
    // after the title and the standing text is empty.
    struct Case {
        std::vector<UnplayedMusic> unplayed;
        std::string listed;
    };
    const Case cases[] = {{{}, ""},
                          {{{"staff 1", UnplayedReason::OSSIA, 1, true}}, "staff 1 (1 note, an ossia)"},
                          {{{"Ossia", UnplayedReason::OSSIA, 80, true},
                            {"Voice", UnplayedReason::OTHER_INSTRUMENT, 210, false}},
                           "Ossia (80 notes, an ossia) and Voice (210 notes, another instrument)"},
                          {{{"Piano 2", UnplayedReason::OTHER_INSTRUMENT, 449, false},
                            {"part 3", UnplayedReason::OTHER_INSTRUMENT, 5, false},
                            {"staff 4", UnplayedReason::CUE, 12, false}},
                           "Piano 2 (449 notes, another instrument), part 3 (5 notes, another instrument) "
                           "and staff 4 (12 notes, cue "
                           "notes)"}};
    for (const auto& c : cases) {
        MidiLesson lesson;
        lesson.title = "Quartet";
        lesson.unplayed_music = c.unplayed;
        if (c.listed.empty()) {
            EXPECT_EQ(loaded_lesson_status(lesson), "Loaded Quartet");
            EXPECT_EQ(unplayed_staves_text(lesson), "");
        } else {
            EXPECT_EQ(loaded_lesson_status(lesson), "Loaded Quartet - not played: " + c.listed + ", in grey");
            EXPECT_EQ(unplayed_staves_text(lesson), "Not played: " + c.listed + ", in grey");
        }
    }
}

TEST_F(LessonTest, ActivationInstallsTheLessonAndAnnouncesIt) {
    const auto lesson = std::make_shared<const MidiLesson>(practice_lesson());
    EXPECT_EQ(coordinator->activate_loaded_lesson("lessons/etude.musicxml", lesson), lesson);
    // Activating the same lesson again is not skipped: it publishes a second lesson_loaded and
    // status pair, so listeners must cope with repeats.
    EXPECT_EQ(coordinator->activate_loaded_lesson("lessons/etude.musicxml", lesson), lesson);
    EXPECT_EQ(kinds(), (std::vector<std::string>{"lesson_loaded", "status", "lesson_loaded", "status"}));
    EXPECT_EQ(*events()[0].value_if<std::shared_ptr<const MidiLesson>>("lesson"), lesson);
    EXPECT_EQ(state->status_message(), "Loaded Etude");
    EXPECT_EQ(state->current_lesson_path(), std::filesystem::path("lessons/etude.musicxml"));
    EXPECT_EQ(clock->position(), 0.0);
    EXPECT_FALSE(clock->is_running());
}

TEST_F(LessonTest, ActivationEndsPracticeAndPlaybackAndResetsTheRounds) {
    activate();
    start_playing(1);
    set_time(now.load() + 8.0);
    // Completing the round leaves a countdown to the next one pending. Activation has to drop it,
    // or the tick at 1e9 further down would start round 2 in the new lesson.
    coordinator->complete_practice_round(10.0);
    clear_events();
    activate(practice_lesson(4, 3, "Waltz"));
    const auto values = state->snapshot();
    EXPECT_FALSE(values.practice_active);
    EXPECT_EQ(values.practice_section_index, 0);
    EXPECT_EQ(values.practice_round, 1);
    EXPECT_EQ(values.practice_round_countdown, 0);
    EXPECT_TRUE(coordinator->practice_rounds().empty());
    EXPECT_EQ(control->practice_session(), nullptr);
    EXPECT_FALSE(coordinator->tick_practice_loop(1e9));

    ASSERT_TRUE(coordinator->start_playback());
    clear_events();
    coordinator->activate_loaded_lesson("lessons/waltz.musicxml", std::make_shared<const MidiLesson>(practice_lesson()));
    EXPECT_FALSE(state->playback_active());
    EXPECT_FALSE(control->lesson_playback_running());
    EXPECT_EQ(clock->position(), 0.0);
    EXPECT_FALSE(clock->is_running());
}

TEST_F(LessonTest, ActivationDuringPracticeCancelsItFirst) {
    activate();
    ASSERT_TRUE(coordinator->start_practice());
    clear_events();
    coordinator->activate_loaded_lesson("lessons/etude.musicxml", std::make_shared<const MidiLesson>(practice_lesson()));
    // Practice is still in its count-in here, so cancelling publishes practice_countdown_changed
    // first. The cancellation, with its own status, is finished before lesson_loaded goes out.
    EXPECT_EQ(kinds(), (std::vector<std::string>{"practice_countdown_changed", "practice_cancelled", "status",
                                                 "lesson_loaded", "status"}));
}

TEST_F(LessonTest, LoadingParsesWithTheLoader) {
    build(true, {.lesson_loader = [](const std::filesystem::path& path) {
                     if (path.extension() != ".musicxml") {
                         throw ResourceError("MusicXML lesson must include Staff1/Staff2 or explicit left/right hand parts.");
                     }
                     return practice_lesson(2, 4, path.stem().string());
                 }});
    const auto lesson = coordinator->load_lesson("lessons/minuet.musicxml");
    EXPECT_EQ(lesson->title, "minuet");
    EXPECT_EQ(state->current_lesson(), lesson);

    ASSERT_TRUE(coordinator->start_playback());
    set_time(now.load() + 1.0);
    // A failed load is not without effect. The loader's exception reaches the caller and the
    // earlier lesson stays current, yet playback has been stopped and the clock is back at 0.0.
    EXPECT_THROW(coordinator->load_lesson("lessons/broken.txt"), ResourceError);
    EXPECT_EQ(state->current_lesson(), lesson);
    EXPECT_FALSE(state->playback_active());
    EXPECT_EQ(clock->position(), 0.0);
    EXPECT_FALSE(clock->is_running());
}

TEST_F(LessonTest, UnloadingCancelsPracticeAndDisarmsTheMetronome) {
    activate();
    control->set_metronome_enabled(true);
    start_playing();
    set_time(now.load() + 8.0);
    coordinator->complete_practice_round(10.0);
    clear_events();
    coordinator->unload_lesson();
    EXPECT_EQ(kinds(), (std::vector<std::string>{"practice_cancelled", "status", "status"}));
    EXPECT_EQ(state->status_message(), "Choose a lesson");
    EXPECT_EQ(state->current_lesson(), nullptr);
    EXPECT_EQ(state->current_lesson_path(), std::nullopt);
    EXPECT_FALSE(control->metronome_enabled());
    // Unloading keeps the finished rounds readable, whereas activating a lesson clears them. With
    // no lesson, playback is refused and the seek to 3.0 lands on 0.0.
    EXPECT_EQ(coordinator->practice_rounds().size(), 1U);
    EXPECT_FALSE(coordinator->start_playback());
    EXPECT_EQ(state->status_message(), "Choose a lesson first");
    EXPECT_EQ(coordinator->seek_playback(3.0), 0.0);
}

TEST_F(PlaybackTest, StartPlaysFromTheClockAtThePracticeSpeed) {
    activate(listening_lesson());
    coordinator->set_practice_speed(0.5);
    clock->seek(3.0);
    clear_events();
    ASSERT_TRUE(coordinator->start_playback());
    EXPECT_EQ(statuses(), (std::vector<std::string>{"Playback started"}));
    EXPECT_TRUE(state->playback_active());
    EXPECT_FALSE(state->playback_paused());
    // Two seconds at half speed move the clock by 1 s, from 3.0 to 4.0.
    set_time(now.load() + 2.0);
    EXPECT_EQ(clock->position(), 4.0);

    // The clock is moved directly, without the clamp that seek_playback applies, so both the exact
    // end and a position beyond it can be tried. Starting there rewinds to 0.0.
    for (const double end : {20.0, 25.0}) {
        clock->seek(end);
        ASSERT_TRUE(coordinator->start_playback());
        EXPECT_EQ(clock->position(), 0.0) << end;
    }
}

TEST_F(PlaybackTest, PauseResumeAndStop) {
    activate(listening_lesson());
    // Pause and resume tell by their result whether they applied: both refuse with nothing
    // started, resume refuses while playing, and a second pause refuses without publishing
    // anything.
    EXPECT_FALSE(coordinator->pause_playback());
    EXPECT_FALSE(coordinator->resume_playback());
    ASSERT_TRUE(coordinator->start_playback());
    EXPECT_FALSE(coordinator->resume_playback());
    set_time(now.load() + 1.5);
    ASSERT_TRUE(coordinator->pause_playback());
    EXPECT_EQ(state->status_message(), "Playback paused");
    EXPECT_FALSE(clock->is_running());
    EXPECT_FALSE(control->lesson_playback_running());
    clear_events();
    EXPECT_FALSE(coordinator->pause_playback());
    EXPECT_TRUE(events().empty());

    ASSERT_TRUE(coordinator->resume_playback());
    EXPECT_EQ(state->status_message(), "Playback resumed");
    EXPECT_TRUE(clock->is_running());
    EXPECT_EQ(clock->position(), 1.5);

    coordinator->stop_playback();
    EXPECT_FALSE(state->playback_active());
    EXPECT_FALSE(clock->is_running());
    EXPECT_FALSE(control->lesson_playback_running());
    EXPECT_EQ(state->status_message(), "Playback resumed");
}

// The transport pauses listening at the lesson's end; Play then starts it
// again from the beginning instead of resuming at the end.
TEST_F(PlaybackTest, ResumingAtTheEndStartsFromTheBeginning) {
    activate(listening_lesson());
    for (const double end : {20.0, 21.5}) {
        coordinator->seek_playback(0.0);
        ASSERT_TRUE(coordinator->start_playback());
        // The clock does not stop by itself at the lesson's end: advanced by 21.5 s it reads 21.5,
        // so resuming must treat a position at or after 20.0 as finished. The restart then reports
        // "Playback started", not "Playback resumed".
        set_time(now.load() + end);
        ASSERT_TRUE(coordinator->pause_playback());
        ASSERT_EQ(clock->position(), end);
        ASSERT_TRUE(coordinator->resume_playback());
        EXPECT_EQ(clock->position(), 0.0) << end;
        EXPECT_EQ(state->status_message(), "Playback started") << end;
        EXPECT_TRUE(clock->is_running());
        EXPECT_TRUE(control->lesson_playback_running());
        set_time(now.load() + 1.0);
        EXPECT_EQ(clock->position(), 1.0);
        coordinator->stop_playback();
    }
}

TEST_F(PlaybackTest, SeeksAreHeldInsideTheLessonAndKeepThePlaybackState) {
    activate(listening_lesson());
    struct Case {
        double position;
        double target;
        std::string status;
    };
    // Seeks are clamped to the range 0.0 to 20.0, and the status names the clamped target: 99.0
    // reports 0:20, not 1:39. Seeking a stopped clock does not start it.
    for (const auto& c : std::vector<Case>{{-5.0, 0.0, "Position 0:00"}, {12.34, 12.34, "Position 0:12"},
                                           {99.0, 20.0, "Position 0:20"}}) {
        EXPECT_EQ(coordinator->seek_playback(c.position), c.target);
        EXPECT_EQ(state->status_message(), c.status);
        EXPECT_FALSE(clock->is_running());
    }
    ASSERT_TRUE(coordinator->start_playback());
    coordinator->seek_playback(6.0);
    EXPECT_TRUE(clock->is_running());
    EXPECT_EQ(clock->position(), 6.0);
    coordinator->pause_playback();
    coordinator->seek_playback(9.0);
    EXPECT_TRUE(state->playback_paused());
    EXPECT_FALSE(clock->is_running());
    coordinator->resume_playback();
    EXPECT_EQ(clock->position(), 9.0);
}

TEST_F(PlaybackTest, TheLessonEndsWithItsLastSound) {
    MidiLesson lesson;
    // The end is the latest time found among the notes, whatever their order. Here it is 3.0, from
    // note 64, although that note starts at 0.5 and is not last in the list; the 2.5 of note 65
    // falls short.
    lesson.notes = {audio::test_support::lesson_note(60, 1.0, 0.0, 0.0), audio::test_support::lesson_note(62, 2.0),
                    audio::test_support::lesson_note(64, 0.5, 3.0, 0.0), audio::test_support::lesson_note(65, 0.2, 1.0, 2.5)};
    activate(lesson);
    EXPECT_EQ(coordinator->seek_playback(10.0), 3.0);
    activate(MidiLesson{});
    EXPECT_EQ(coordinator->seek_playback(10.0), 0.0);
    EXPECT_TRUE(coordinator->start_playback());
    EXPECT_EQ(clock->position(), 0.0);
}

TEST_F(PlaybackTest, TheMetronomeClicksOnlyWhenSwitchedOn) {
    activate(listening_lesson());
    for (const bool enabled : {false, true}) {
        control->set_metronome_enabled(enabled);
        // Calls from the previous pass are cleared, because a recorded call beginning "noteon 7"
        // is what counts as a click.
        synth->clear();
        ASSERT_TRUE(coordinator->start_playback());
        run_beats(2.5);
        EXPECT_EQ(synth->calls_starting("noteon 7").empty(), !enabled) << enabled;
        coordinator->pause_playback();
        coordinator->resume_playback();
        coordinator->stop_playback();
    }
}

}  // namespace
}  // namespace cantaro::app::test_support
