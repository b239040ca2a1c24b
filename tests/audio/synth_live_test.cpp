/*
 * Feeds live MIDI messages, on-screen keys and sustain switches to the control and compares two
 * outputs: the calls the synthesizer recorded, written as text, and the note events that were
 * published. The first number in a call is the channel: 0 takes the left hand or the full
 * keyboard, 1 the right hand in split mode, and 8 the lesson playback. Tests clear the recorded
 * calls after their setup, so a comparison sees just the step in question.
 */
#include <functional>
#include <thread>

#include "synth_control_fixture.hpp"

namespace cantaro::audio {
namespace {

using test_support::PublishedNote;
using test_support::SynthControlTest;
using Calls = std::vector<std::string>;

class SynthLiveTest : public SynthControlTest {
protected:
    SynthLiveTest() { build(); }

    // A playback that waits for a note far ahead of the stopped clock.
    void start_waiting_playback() {
        auto lesson = std::make_shared<MidiLesson>();
        lesson->notes = {test_support::lesson_note(72, 50.0, 51.0)};
        control->start_lesson_playback(lesson, std::nullopt, 0.0);
        // Drops the calls made while the playback was being started, so that the tests compare
        // only what the pedal causes.
        synth->clear();
    }
};

TEST_F(SynthLiveTest, NotesSoundBeforeTheirEventsAreAnnounced) {
    struct Case {
        MidiMessage message;
        std::string call;
        EventType event;
    };
    // A note-on with velocity 0 is a release by MIDI convention, so the second message expects a
    // noteoff call and a NOTE_OFF event. The third argument of the first message leaves no trace:
    // the note still sounds on channel 0.
    const std::vector<Case> cases = {
        {MidiMessage::note_on(60, 90, 5), "noteon 0 60 90", EventType::NOTE_ON},
        {MidiMessage::note_on(60, 0), "noteoff 0 60", EventType::NOTE_OFF},
        {MidiMessage::note_off(61, 64), "noteoff 0 61", EventType::NOTE_OFF},
    };
    for (const auto& c : cases) {
        synth->clear();
        // Published notes pile up over the cases, unlike the synthesizer calls, so each case
        // checks for exactly one more than before.
        const std::size_t before = notes().size();
        control->handle_live_midi(c.message);
        EXPECT_EQ(synth->calls(), Calls{c.call});
        ASSERT_EQ(notes().size(), before + 1);
        EXPECT_EQ(notes().back(), (PublishedNote{c.event, c.message.note, true}));
    }
}

TEST_F(SynthLiveTest, OnlyTheSustainPedalReachesTheSynthesizer) {
    // The pedal is passed on as fully down or fully up, with the boundary at 64: a value of 64
    // becomes 127 and 63 becomes 0. Other controllers and message kinds cause no call at all.
    const std::vector<std::pair<MidiMessage, Calls>> cases = {
        {MidiMessage::control_change(64, 64), {"cc 0 64 127"}},
        {MidiMessage::control_change(64, 63), {"cc 0 64 0"}},
        {MidiMessage::control_change(1, 100), {}},
        {MidiMessage::control_change(7, 100), {}},
        {MidiMessage::control_change(67, 127), {}},
        {MidiMessage::other("pitchwheel"), {}},
        {MidiMessage::other("program_change"), {}},
    };
    for (const auto& [message, calls] : cases) {
        synth->clear();
        control->handle_live_midi(message);
        EXPECT_EQ(synth->calls(), calls) << to_string(message);
    }
    EXPECT_TRUE(notes().empty());
}

TEST_F(SynthLiveTest, SplitModeRoutesByTheSplitPoint) {
    control->set_mode("split");
    synth->clear();
    // The split note itself belongs to the upper side: 59 goes to channel 0 and 60 to channel 1.
    control->handle_live_midi(MidiMessage::note_on(59, 80));
    control->handle_live_midi(MidiMessage::note_on(60, 80));
    EXPECT_EQ(synth->calls(), (Calls{"noteon 0 59 80", "noteon 1 60 80"}));
    control->set_mode("full");
    synth->clear();
    // In full mode a split point has no effect on routing: 90 lies far above 30 and still goes to
    // channel 0.
    control->set_split_point(30);
    control->handle_live_midi(MidiMessage::note_on(90, 80));
    EXPECT_EQ(synth->calls(), Calls{"noteon 0 90 80"});
}

// A key held while the split changes is released where it sounds; the next
// press of it follows the new split.
TEST_F(SynthLiveTest, AReleaseGoesToTheChannelItsPressUsed) {
    // Each change moves one held key to the other side: a split at 59 would send key 59 to channel
    // 1, and full mode would send key 72 to channel 0. Looking the channel up again at release
    // would leave the old note sounding.
    const std::vector<std::function<void()>> split_changes = {
        [this] { control->set_split_point(59); },
        [this] { control->set_mode("full"); },
    };
    for (const auto& change : split_changes) {
        control->set_mode("split");
        control->set_split_point(60);
        control->handle_live_midi(MidiMessage::note_on(59, 80));
        control->handle_live_midi(MidiMessage::note_on(72, 80));
        change();
        synth->clear();
        control->handle_live_midi(MidiMessage::note_off(59));
        // Releases the second key with a zero-velocity note-on, so that this form too must find
        // the channel of the press.
        control->handle_live_midi(MidiMessage::note_on(72, 0));
        EXPECT_EQ(synth->calls(), (Calls{"noteoff 0 59", "noteoff 1 72"}));
        EXPECT_EQ(notes().back(), (PublishedNote{EventType::NOTE_OFF, 72, true}));
    }
    control->set_mode("split");
    control->set_split_point(59);
    synth->clear();
    control->handle_live_midi(MidiMessage::note_on(59, 80));
    control->handle_live_midi(MidiMessage::note_off(59));
    EXPECT_EQ(synth->calls(), (Calls{"noteon 1 59 80", "noteoff 1 59"}));
}

TEST_F(SynthLiveTest, PedalFollowsThePerHandSwitches) {
    struct Case {
        const char* mode;
        bool left;
        bool right;
        Calls calls;
    };
    // In full mode the left switch alone decides, since everything sounds on channel 0; the right
    // switch adds channel 1 only in split mode.
    const std::vector<Case> cases = {
        {"split", true, false, {"cc 0 64 127"}},
        {"split", true, true, {"cc 0 64 127", "cc 1 64 127"}},
        {"full", false, true, {}},
        {"full", true, false, {"cc 0 64 127"}},
    };
    for (const auto& c : cases) {
        control->set_mode(c.mode);
        control->set_sustain_enabled("left", c.left);
        control->set_sustain_enabled("right", c.right);
        // Turning a switch off sends a pedal lift of its own, which must not count as an answer to
        // the pedal message below.
        synth->clear();
        control->handle_live_midi(MidiMessage::control_change(64, 100));
        EXPECT_EQ(synth->calls(), c.calls) << c.mode << c.left << c.right;
    }
}

TEST_F(SynthLiveTest, PedalAlsoHoldsARunningLessonPlayback) {
    // The right switch is still on, which is enough for the playback channel to follow the pedal.
    // Channel 0 gets nothing because the left switch is off.
    control->set_sustain_enabled("left", false);
    start_waiting_playback();
    ASSERT_TRUE(control->lesson_playback_running());

    control->handle_live_midi(MidiMessage::control_change(64, 127));
    control->handle_live_midi(MidiMessage::control_change(1, 127));
    EXPECT_EQ(synth->calls(), Calls{"cc 8 64 127"});

    control->stop_lesson_playback();
    synth->clear();
    // With the playback stopped, channel 8 no longer follows the pedal, and the left switch still
    // keeps it from channel 0.
    control->handle_live_midi(MidiMessage::control_change(64, 127));
    EXPECT_TRUE(synth->calls().empty());
}

TEST_F(SynthLiveTest, PedalSkipsThePlaybackWithBothSwitchesOffOrOnceItHasEnded) {
    start_waiting_playback();
    control->set_sustain_enabled("left", false);
    control->set_sustain_enabled("right", false);
    synth->clear();
    control->handle_live_midi(MidiMessage::control_change(64, 127));
    EXPECT_TRUE(synth->calls().empty());

    control->set_sustain_enabled("left", true);
    control->start_lesson_playback(std::make_shared<MidiLesson>(), std::nullopt, 0.0);  // ends by itself
    // Polls for at most 300 times 10 ms, about three seconds, so a playback that never ends fails
    // the assertion below instead of hanging the test.
    for (int slice = 0; slice < 300 && control->lesson_playback_running(); ++slice) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(control->lesson_playback_running());
    synth->clear();
    control->handle_live_midi(MidiMessage::control_change(64, 127));
    EXPECT_EQ(synth->calls(), Calls{"cc 0 64 127"});
}

TEST_F(SynthLiveTest, SustainSwitchesLiftThePedalWhereTheyTurnOff) {
    control->set_sustain_enabled("left", true);
    EXPECT_TRUE(synth->calls().empty());
    control->set_sustain_enabled("left", false);
    EXPECT_EQ(synth->calls(), Calls{"cc 0 64 0"});
    synth->clear();
    // Switching off the right hand lifts channel 1, and also channel 8, because no switch is left
    // on that would let the pedal hold the playback.
    control->set_sustain_enabled("right", false);
    EXPECT_EQ(synth->calls(), (Calls{"cc 1 64 0", "cc 8 64 0"}));
    synth->clear();
    // Both hands are already off, so neither of their channels is lifted again; only the playback
    // channel is.
    control->set_sustain_enabled("both", false);
    EXPECT_EQ(synth->calls(), Calls{"cc 8 64 0"});
    EXPECT_FALSE(control->left_sustain_enabled() || control->right_sustain_enabled());
}

TEST_F(SynthLiveTest, OnScreenKeysTakeTheKeyboardPath) {
    control->play_virtual_note(60);
    control->release_virtual_note(60);
    EXPECT_EQ(synth->calls(), (Calls{"noteon 0 60 100", "noteoff 0 60"}));
    EXPECT_EQ(notes(), (std::vector<PublishedNote>{{EventType::NOTE_ON, 60, true}, {EventType::NOTE_OFF, 60, true}}));
    // MIDI keys run from 0 to 127. The bad key is refused before it reaches the synthesizer, so
    // the call count stays at two.
    EXPECT_THROW(control->play_virtual_note(128), ValidationError);
    EXPECT_EQ(synth->calls().size(), 2U);
}

}  // namespace
}  // namespace cantaro::audio
