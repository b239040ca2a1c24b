/*
 * Drives the metronome's scheduler thread through steady clicking, replanning, late callbacks and
 * shutdown. For each beat the thread runs the beat callback, then sends a note-on and later the
 * matching note-off, so the recorded notes form pairs that the tests index by position. Apart from
 * the last test, time moves only when a test or a callback moves the manual clock, which makes the
 * expected times exact. The stop tests own their metronome and end its thread by stopping or
 * destroying it before they read the notes.
 */
#include "metronome_test_fixture.hpp"

#include "foundation/app_logging.hpp"

#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace cantaro::audio::testing {
namespace {

TEST_F(MetronomeTest, ClicksOnTheGridWithAccentedDownbeats) {
    metronome.start_recording(0.0);
    clock.advance_to(4.5);
    expect_clicks({{0.0, A}, {1.0, R}, {2.0, R}, {3.0, R}, {4.0, A}});
    const auto notes = synth.notes();
    ASSERT_EQ(notes.size(), 10U);
    // Steps by two because each note-on is directly followed by its own note-off; five clicks give
    // the ten calls.
    for (std::size_t i = 0; i < notes.size(); i += 2) {
        EXPECT_EQ(notes[i].channel, CLICK_CHANNEL);
        EXPECT_EQ(notes[i].velocity, notes[i].key == A ? 100 : 80);
        EXPECT_FALSE(notes[i + 1].on);
        EXPECT_EQ(notes[i + 1].key, notes[i].key);
        EXPECT_NEAR(notes[i + 1].time - notes[i].time, Metronome::CLICK_SECONDS, TIME_NEAR);
    }
}

TEST_F(MetronomeTest, ShortBeatsHoldEachClickForTheBeat) {
    metronome.set_tempo(1200.0);  // 0.05 s beats
    metronome.start_recording(0.0);
    clock.advance_to(0.12);
    // The list runs on, off, on, off: entry 1 ends the first click at the very moment entry 2
    // starts the second, since the beat is shorter than the normal click length.
    const auto notes = synth.notes();
    ASSERT_GE(notes.size(), 4U);
    EXPECT_NEAR(notes[1].time, 0.05, TIME_NEAR);
    EXPECT_NEAR(notes[2].time, 0.05, TIME_NEAR);
    EXPECT_NEAR(notes[3].time, 0.10, TIME_NEAR);
}

TEST_F(MetronomeTest, TimelineGapsAreStretchedBySpeedThenTheGridTakesOver) {
    metronome.set_tempo(120.0);
    metronome.set_measure_timeline({{1, {10.0, 11.5}}}, {}, {{1, {10.0, 10.5, 11.0}}});
    metronome.set_speed(0.5);
    // The measure's end at 11.5 lies 1.5 s past the start, which speed 0.5 stretches to 3.0; there
    // the grid starts over with an accent.
    metronome.start_recording(10.0);
    clock.advance_to(4.5);
    // Entries at 10.0, 10.5, 11.0, then the grid from beat 0 at the 1 s beat of speed 0.5.
    expect_clicks({{0.0, A}, {1.0, R}, {2.0, R}, {3.0, A}, {4.0, R}});
}

TEST_F(MetronomeTest, AlignsToATimelineEntryAfterAWait) {
    metronome.set_measure_timeline({{1, {0.0, 4.0}}});
    metronome.start_recording(0.5);
    // The next entry after 0.5 is 1.0, so the first click waits half a second and is a plain beat,
    // not a downbeat.
    clock.advance_to(2.5);
    expect_clicks({{0.5, R}, {1.5, R}, {2.5, R}});
}

TEST_F(MetronomeTest, EntriesAtOnePositionSoundBackToBack) {
    metronome.set_measure_timeline({{1, {0.0, 2.0}}}, {}, {{1, {0.0, 0.5, 0.5, 1.0}}});
    metronome.start_recording(0.0);
    clock.advance_to(1.2);
    expect_clicks({{0.0, A}, {0.5, R}, {0.5, R}, {1.0, R}});
    const auto notes = synth.notes();
    EXPECT_NEAR(notes[3].time, 0.5, TIME_NEAR);  // switched off as soon as it was switched on
}

TEST_F(MetronomeTest, ANewTimelineReplansAtOnceButTempoAndSpeedWait) {
    metronome.start_recording(0.0);
    clock.advance_to(0.5);
    metronome.set_tempo(120.0);
    metronome.set_speed(2.0);
    // Two changes of tempo and speed give a beat of 60 / 120 / 2 = 0.25 s; a plan remade at 0.5
    // would have clicked again before 0.9.
    clock.advance_to(0.9);
    expect_clicks({{0.0, A}});
    // The planned click keeps its time; the next one follows the new beat of 0.25 s.
    clock.advance_to(1.3);
    expect_clicks({{0.0, A}, {1.0, R}, {1.25, R}});
    // Even an empty timeline makes a new plan. Its click is due at 1.3, so settling is enough and
    // the clock need not move.
    metronome.set_measure_timeline({});
    clock.settle();
    expect_clicks({{0.0, A}, {1.0, R}, {1.25, R}, {1.3, R}});
}

TEST_F(MetronomeTest, SynchronizeJumpsTheNextClick) {
    metronome.start_recording(0.0);
    clock.advance_to(0.2);
    // The jump also moves the accent: beat 3 sounds at 0.45, and beat 4, the next downbeat, at
    // 1.45.
    metronome.synchronize(2.75);  // next beat 3 in 0.25 s
    clock.advance_to(1.5);
    expect_clicks({{0.0, A}, {0.45, R}, {1.45, A}});
}

TEST_F(MetronomeTest, ASlowCallbackIsCaughtUpWithoutDrift) {
    std::atomic<int> calls{0};
    metronome.set_beat_callback([&](bool) {
        if (++calls == 2) {
            clock.jump_from_scheduler(3.0);
        }
    });
    metronome.start_recording(0.0);
    clock.advance_to(5.5);
    // The second call takes the clock from 1.0 to 4.0 before its note-on, so beat 1 sounds at 4.0.
    // Beats 2, 3 and 4 are overdue and follow one after another, 0.06 s apart, with beat 4 keeping
    // its accent. Beat 5 is back on the original grid at 5.0.
    expect_clicks({{0.0, A}, {4.0, R}, {4.06, R}, {4.12, R}, {4.18, A}, {5.0, R}});
}

TEST_F(MetronomeTest, BeatCallbackSeesEveryAudibleClickUntilRemoved) {
    std::vector<bool> accents;
    metronome.set_beat_callback([&](bool accent) { accents.push_back(accent); });
    metronome.start_recording(0.0);
    clock.advance_to(4.5);
    metronome.set_beat_callback(nullptr);
    clock.advance_to(6.5);
    EXPECT_EQ(accents, (std::vector<bool>{true, false, false, false, true}));
    // The clicks at 5.0 and 6.0 still sound after the callback is gone; only five of the seven
    // were reported.
    EXPECT_EQ(clicks().size(), 7U);
}

TEST_F(MetronomeTest, StopRecordingCutsASoundingClickAndSilences) {
    int callbacks = 0;
    metronome.set_beat_callback([&](bool) { ++callbacks; });
    metronome.start_recording(0.0);
    clock.advance_to(1.03);
    metronome.stop_recording();
    clock.advance_to(10.0);
    const auto notes = synth.notes();
    ASSERT_EQ(notes.size(), 4U);
    // The second click began at 1.0 and is switched off at the moment of the stop, not at its
    // usual end.
    EXPECT_NEAR(notes[3].time, 1.03, TIME_NEAR);
    EXPECT_EQ(callbacks, 2);
}

TEST_F(MetronomeTest, StopWhileIdleOrWaitingSendsNothingMore) {
    metronome.stop();
    EXPECT_TRUE(synth.notes().empty());
}

TEST_F(MetronomeTest, StopWhileSoundingSwitchesTheNoteOffFirst) {
    metronome.start_recording(0.0);
    clock.advance_to(0.03);
    metronome.stop();
    // Read without settling: the note-off has to be sent by the time stop returns.
    const auto notes = synth.notes();
    ASSERT_EQ(notes.size(), 2U);
    EXPECT_FALSE(notes[1].on);
    EXPECT_NEAR(notes[1].time, 0.03, TIME_NEAR);
}

// A metronome of its own, for tests that must see its thread joined.
struct LocalMetronome {
    // Order matters: the synthesizer refers to the clock and the metronome to both, so the
    // metronome is declared last and destroyed first. The optional lets a test destroy it earlier
    // and still read the notes.
    ManualSchedulerClock clock;
    RecordingMetronomeSynth synth{clock};
    std::optional<Metronome> metronome{std::in_place, synth, CLICK_CHANNEL, 60.0, TimeSignature{}, clock};
};

TEST(MetronomeStop, FromACallbackOnlySetsTheFlags) {
    LocalMetronome rig;
    rig.metronome->set_beat_callback([&](bool) { rig.metronome->stop(); });  // neither deadlocks nor throws
    rig.metronome->start_recording(0.0);
    // The click already planned still sounds and is switched off; then the thread ends.
    ASSERT_TRUE(rig.synth.wait_for_notes(2));
    // Destroyed from the test thread, since the callback runs on the metronome's own thread, which
    // cannot join itself. Afterwards no note can be added, so the count of two is final.
    rig.metronome.reset();
    const auto notes = rig.synth.notes();
    ASSERT_EQ(notes.size(), 2U);
    EXPECT_TRUE(notes[0].on);
    EXPECT_FALSE(notes[1].on);
}

// A count-in completion under way at quit still works with the synthesizer,
// so stopping waits for it before the synthesizer may go.
TEST(MetronomeStop, WaitsForACallbackUnderWay) {
    LocalMetronome rig;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> callback_done{false};
    rig.metronome->set_beat_callback([&entered, &callback_done, released](bool) {
        // A promise can be set only once. That holds here because the manual clock never moves, so
        // just the first beat comes due.
        entered.set_value();
        released.wait();
        callback_done.store(true);
    });
    rig.metronome->start_recording(0.0);
    entered.get_future().wait();
    auto stopping = std::async(std::launch::async, [&] {
        rig.metronome->stop();
        // Read right after the stop returns, so the result is true only if the callback had
        // finished by then.
        return callback_done.load();
    });
    // Whatever the machine's pace, a stop that has returned by now did not wait.
    EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    release.set_value();
    EXPECT_TRUE(stopping.get()) << "stop returned before the callback did";
    const auto notes = rig.synth.notes();
    ASSERT_EQ(notes.size(), 2U) << "the click of the callback sounds and is switched off before the thread ends";
    EXPECT_FALSE(notes[1].on);
}

// Starts the metronome with a beat callback that throws, and returns once it has run.
void fail_in_first_beat_callback(LocalMetronome& rig) {
    std::promise<void> entered;
    rig.metronome->set_beat_callback([&entered](bool) {
        entered.set_value();
        throw std::runtime_error("callback failed");
    });
    rig.metronome->start_recording(0.0);
    // The wait ends when the callback is entered, and the throw may still be under way. Callers
    // therefore stop or destroy the metronome before they look at the notes or the log.
    entered.get_future().wait();
}

TEST(MetronomeStop, AnErrorInACallbackEndsTheThreadAndIsLogged) {
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    // The logger's list of sinks has no lock of its own, so the sink goes in before the metronome
    // thread exists and comes out after it has ended.
    application_logger().sinks().push_back(sink);
    LocalMetronome rig;
    fail_in_first_beat_callback(rig);
    rig.metronome.reset();
    auto& sinks = application_logger().sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
    // The callback runs before the note-on, so its error leaves no note at all.
    EXPECT_TRUE(rig.synth.notes().empty());
    const auto lines = sink->last_formatted();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("Unhandled exception in thread metronome") != std::string::npos &&
               line.find("callback failed") != std::string::npos;
    })) << (lines.empty() ? "nothing logged" : lines.back());
}

TEST(MetronomeStop, AfterAnErrorTheMetronomeStaysSilent) {
    LocalMetronome rig;
    fail_in_first_beat_callback(rig);
    rig.metronome->set_beat_callback(nullptr);
    rig.metronome->start_recording(0.0);
    rig.metronome->stop();
    // Stopping again, with the thread already gone, must do no harm.
    rig.metronome->stop();
    EXPECT_TRUE(rig.synth.notes().empty());
}

TEST(MetronomeRealClock, ClicksInOrderOnTheSteadyClock) {
    RecordingMetronomeSynth synth{steady_scheduler_clock()};
    std::mutex lock;
    std::condition_variable enough;
    int count = 0;
    constexpr int WANTED = 5;
    // Declared after the lock, the counter and the condition variable, so its thread is gone
    // before the things its callback uses are destroyed.
    Metronome metronome(synth, CLICK_CHANNEL, 1200.0);
    metronome.set_beat_callback([&](bool) {
        const std::lock_guard guard(lock);
        ++count;
        enough.notify_all();
    });
    metronome.start_recording(0.0);
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(enough.wait_for(guard, std::chrono::seconds(10), [&] { return count >= WANTED; }));
    }
    metronome.stop();
    const auto notes = synth.notes();
    // The fifth callback comes before its own note-on, so only the four clicks before it, eight
    // calls, are certain.
    ASSERT_GE(notes.size(), 2U * (WANTED - 1));
    EXPECT_EQ(notes.front().key, A);
    for (std::size_t i = 0; i + 1 < notes.size(); i += 2) {
        EXPECT_TRUE(notes[i].on);
        EXPECT_FALSE(notes[i + 1].on);
        EXPECT_EQ(notes[i].key, notes[i + 1].key);
        // Half the index is the number of the click; every fourth one, starting with 0, is
        // accented.
        EXPECT_EQ(notes[i].key, (i / 2) % 4 == 0 ? A : R);
    }
}

}  // namespace
}  // namespace cantaro::audio::testing
