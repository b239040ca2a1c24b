/*
 * Checks how MIDI messages are built, classified, printed and hashed, and that a sink receives
 * them unchanged. The builders are the gate for range checks: values outside the allowed ranges
 * throw ValidationError before a message exists.
 */
#include "foundation/midi_message.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "foundation/exceptions.hpp"
#include "foundation/interfaces.hpp"

namespace cantaro {
namespace {

using ::testing::ElementsAre;

TEST(MidiMessageTest, BuildersCheckDataBytesAndTellPressFromRelease) {
    const auto press = MidiMessage::note_on(60, 100);
    EXPECT_TRUE(press.is_note_on());
    // In MIDI a note-on with velocity 0 means a release.
    EXPECT_TRUE(MidiMessage::note_on(60, 0).is_note_release());
    EXPECT_TRUE(MidiMessage::note_off(60, 64).is_note_release());
    EXPECT_FALSE(MidiMessage::control_change(64, 127).is_note_on());
    EXPECT_EQ(to_string(press), "note_on channel=0 note=60 velocity=100");
    EXPECT_EQ(to_string(MidiMessage::control_change(64, 127, 2)),
              "control_change channel=2 control=64 value=127");
    EXPECT_EQ(press.with_channel(3).channel, 3);
    // Equal messages need equal hashes to work as keys in unordered containers.
    EXPECT_EQ(std::hash<MidiMessage>{}(press), std::hash<MidiMessage>{}(MidiMessage::note_on(60, 100)));
    // Data bytes run from 0 to 127 and channels from 0 to 15, so 128, -1 and channel 16 are each
    // just outside.
    EXPECT_THROW(MidiMessage::note_on(128, 1), ValidationError);
    EXPECT_THROW(MidiMessage::note_on(60, -1), ValidationError);
    EXPECT_THROW(MidiMessage::control_change(64, 128), ValidationError);
    EXPECT_THROW(MidiMessage::note_off(60, 0, 16), ValidationError);
}

TEST(MidiMessageSinkTest, ImplementationsReceiveEachMessage) {
    struct Recorder : MidiMessageSink {
        std::vector<MidiMessage> messages;
        void handle_live_midi(const MidiMessage& message) override { messages.push_back(message); }
    } sink;
    // Calls through the interface, so the override is reached by virtual dispatch.
    MidiMessageSink& as_sink = sink;
    as_sink.handle_live_midi(MidiMessage::other("clock"));
    EXPECT_THAT(sink.messages, ElementsAre(MidiMessage::other("clock")));
}

}  // namespace
}  // namespace cantaro
