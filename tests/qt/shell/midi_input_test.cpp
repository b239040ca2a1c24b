/*
 * Tests three parts of live MIDI input without a MIDI system: a gate that passes messages to a
 * sink until it is closed, a port layer wrapper that keeps a text about the last failure, and a
 * thread that can tell whether its body has ended. A counting sink and a scripted port layer take
 * the place of the real ones.
 */
#include "qt/shell/midi_input.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "foundation/exceptions.hpp"

namespace cantaro::shell {
namespace {

using namespace std::chrono_literals;

class CountingSink final : public MidiMessageSink {
public:
    void handle_live_midi(const MidiMessage& /*message*/) override { ++received; }
    std::atomic<int> received{0};
};

// Lists `names`, or fails as a missing MIDI system does.
class ScriptedPorts final : public audio::MidiPortLayer {
public:
    std::vector<std::string> input_names() override {
        if (fail) {
            throw ExternalServiceError("MIDI input is not available: no sequencer");
        }
        return names;
    }
    // Fails even for a name that input_names lists, so the wording for a port that cannot be
    // opened is reached without a device.
    std::unique_ptr<audio::MidiInputPort> open_input(const std::string& name) override {
        throw ExternalServiceError("Could not open " + name);
    }

    std::vector<std::string> names;
    bool fail = false;
};

TEST(MidiInputGateTest, DeliversUntilClosedAndNothingAfterwards) {
    CountingSink target;
    MidiInputGate gate(target);
    gate.handle_live_midi(MidiMessage::note_on(60, 90));
    gate.close();
    gate.handle_live_midi(MidiMessage::note_on(62, 90));
    // Closing a closed gate must do no harm.
    gate.close();
    EXPECT_EQ(target.received.load(), 1);
}

TEST(PortProblemRecorderTest, RemembersWhyTheLastLookFoundNoPortToRead) {
    auto owned = std::make_unique<ScriptedPorts>();
    // Taken before ownership moves to the recorder. The move leaves the object where it is, so the
    // test can go on changing its script through this reference.
    ScriptedPorts& ports = *owned;
    PortProblemRecorder recorder(std::move(owned));
    EXPECT_FALSE(recorder.problem());

    EXPECT_TRUE(recorder.input_names().empty());
    EXPECT_EQ(recorder.problem(), "No MIDI keyboard found; the on-screen keys still play.");

    ports.names = {"Piano"};
    EXPECT_EQ(recorder.input_names(), std::vector<std::string>{"Piano"});
    // A look that finds a port clears the earlier problem.
    EXPECT_FALSE(recorder.problem());
    EXPECT_THROW(recorder.open_input("Piano"), ExternalServiceError);
    EXPECT_EQ(recorder.problem(), "The MIDI keyboard Piano could not be opened; the on-screen keys still play.");

    ports.fail = true;
    EXPECT_THROW(recorder.input_names(), ExternalServiceError);
    // A failed look leaves the same text as an empty list; the layer's own message travels in the
    // exception instead.
    EXPECT_EQ(recorder.problem(), "No MIDI keyboard found; the on-screen keys still play.");
}

TEST(WatchedThreadTest, TellsWhetherItsBodyHasEndedWithinAWait) {
    // Declared before the thread, whose body reads it by reference, so it is destroyed later.
    std::atomic<bool> release{false};
    WatchedThread thread("midi-input", [&] {
        while (!release.load()) {
            std::this_thread::yield();
        }
    });
    EXPECT_TRUE(thread.running());
    // The body cannot end before `release` is set, so this wait has to run out.
    EXPECT_FALSE(thread.wait_for_end(1ms));
    release.store(true);
    EXPECT_TRUE(thread.wait_for_end(5s));
    EXPECT_FALSE(thread.running());
}

}  // namespace
}  // namespace cantaro::shell
