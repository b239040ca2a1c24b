/*
 * Runs the MIDI handler against a scripted port layer and checks the messages that reach the sink,
 * the log lines and how often the port was closed. The handler takes ownership of the port layer,
 * so the tests steer and observe it through a PortScript that they keep themselves.
 * start_midi_input() runs the input loop on the calling thread, so each such test must supply
 * something that ends the run: no port, a failure or a close request. One test uses the handler's
 * own input thread instead. The last two tests cover the byte parser and a real RtMidi port.
 */
#include "audio/midi_handler.hpp"

#include <gtest/gtest.h>
#include <rtmidi/RtMidi.h>
#include <stdlib.h>

#include <deque>
#include <filesystem>

#include "audio/midi_port_rtmidi.hpp"
#include "foundation/app_logging.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/log_capture.hpp"

namespace cantaro::audio {
namespace {

using cantaro::test_support::LogCapture;

// The shared state of a fake port, kept by the test after the handler took the port.
struct PortScript {
    std::vector<std::string> names;
    // Each read of the port takes one batch from the front, so the batches left over show where
    // the handler stopped reading.
    std::deque<std::vector<MidiMessage>> batches;
    // Makes the port report itself closed from the first check on, although nobody called close().
    bool starts_closed = false;
    bool fail_list = false;
    bool fail_open = false;
    bool fail_close = false;
    std::vector<std::string> opened;
    int closes = 0;
    // Expected to stay zero: the handler must not read a port that it has already closed.
    int reads_after_close = 0;
};

// Holds a reference to the script, so the script must outlive the handler that owns this port.
class FakePort final : public MidiInputPort {
public:
    explicit FakePort(PortScript& script) : script_(script) {}
    bool closed() const override { return script_.starts_closed || closed_; }
    std::vector<MidiMessage> pending() override {
        // Only a real close() counts here; a port that merely starts closed does not raise the
        // counter.
        if (closed_) {
            ++script_.reads_after_close;
        }
        if (script_.batches.empty()) {
            return {};
        }
        auto batch = std::move(script_.batches.front());
        script_.batches.pop_front();
        return batch;
    }
    void close() override {
        closed_ = true;
        // State and counter change before the throw, so a failing close still counts as one close
        // and leaves the port closed.
        ++script_.closes;
        if (script_.fail_close) {
            throw std::runtime_error("device gone");
        }
    }

private:
    PortScript& script_;
    bool closed_ = false;
};

class FakePortLayer final : public MidiPortLayer {
public:
    explicit FakePortLayer(PortScript& script) : script_(script) {}
    std::vector<std::string> input_names() override {
        if (script_.fail_list) {
            throw ExternalServiceError("MIDI input is not available: no sequencer");
        }
        return script_.names;
    }
    std::unique_ptr<MidiInputPort> open_input(const std::string& name) override {
        if (script_.fail_open) {
            throw ExternalServiceError("port busy");
        }
        // Recorded after the failure check, so the list holds successful opens only.
        script_.opened.push_back(name);
        return std::make_unique<FakePort>(script_);
    }

private:
    PortScript& script_;
};

// Records messages; can fail on one note or close the handler after some messages.
class RecordingSink final : public MidiMessageSink {
public:
    void handle_live_midi(const MidiMessage& message) override {
        // The check comes before the recording, so the failing message never shows up in the
        // received list.
        if (message.note == failing_note) {
            throw std::runtime_error("synth exploded");
        }
        received.push_back(message);
        thread_name = current_thread_name();
        // Raised after the message and thread name are stored, so a thread that sees the new count
        // also sees those writes.
        ++handled;
        // Asks for the close from inside message handling, on the thread that runs the input loop.
        // The request is repeated for each later message once the limit is reached.
        if (handler != nullptr && received.size() >= stop_after) {
            handler->close_midi_input();
        }
    }

    std::vector<MidiMessage> received;
    std::string thread_name;
    // Atomic because the test thread polls it while the input thread is delivering messages.
    std::atomic<int> handled{0};
    int failing_note = -1;
    MidiHandler* handler = nullptr;
    std::size_t stop_after = 0;
};

// Sets an environment variable for one scope, or removes it when the value is null, and puts the
// former state back on destruction.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            // Copied into a string before the variable changes, since setenv may invalidate the
            // pointer that getenv returned.
            previous_ = old;
        }
        value == nullptr ? unsetenv(name) : setenv(name, value, 1);
    }
    ~ScopedEnvironment() { previous_ ? setenv(name_, previous_->c_str(), 1) : unsetenv(name_); }
    // A copy would restore the variable a second time, possibly after a later change.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    // Only the pointer is kept, so the name must outlive this object.
    const char* name_;
    // An empty optional means that the variable did not exist, so the destructor removes it
    // instead of setting it to an empty text.
    std::optional<std::string> previous_;
};

std::vector<std::string> messages_at(const LogCapture& capture, spdlog::level::level_enum level) {
    std::vector<std::string> found;
    for (const auto& record : capture.records()) {
        if (record.level == level) {
            // Keeps the first line only, so expectations need not spell out what follows in a
            // multi-line record. Without a newline find() returns npos and substr() keeps the
            // whole message.
            found.push_back(record.message.substr(0, record.message.find('\n')));
        }
    }
    return found;
}

class MidiHandlerTest : public ::testing::Test {
protected:
    // Every handler made here shares the fixture's script and sink, which outlive it because
    // handlers are locals or temporaries of the test body.
    MidiHandler make_handler() { return MidiHandler(sink, std::make_unique<FakePortLayer>(script)); }

    PortScript script;
    RecordingSink sink;
    LogCapture capture;
};

// The first listed port that is either the configured one or a recognised USB interface wins, so
// list order decides between the two. If neither occurs, the first port is taken: "My Port 2" is
// not "My Port", which leaves "Keyboard".
TEST_F(MidiHandlerTest, PortChoiceFollowsListOrderAcrossConfiguredAndUsbPorts) {
    struct Case {
        const char* label;
        std::vector<std::string> names;
        const char* configured;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"usb before configured", {"Keyboard", "Edirol USB MIDI Interface 1", "My Port"}, "My Port", "Edirol USB MIDI Interface 1"},
        {"configured before usb", {"Keyboard", "My Port", "Edirol USB MIDI Interface 1"}, "My Port", "My Port"},
        {"unset variable", {"Keyboard", "Edirol USB MIDI Interface 1"}, nullptr, "Edirol USB MIDI Interface 1"},
        {"prefix is not a match", {"Keyboard", "My Port 2"}, "My Port", "Keyboard"},
        {"case matters", {"Keyboard", "usb midi interface", "MY PORT"}, "My Port", "Keyboard"},
        {"empty counts as unset", {"Keyboard", ""}, "", "Keyboard"},
    };
    for (const auto& c : cases) {
        script.names = c.names;
        // Lives for one pass of the loop, so each case starts from the environment the test was
        // run in.
        const ScopedEnvironment env(MidiHandler::PORT_VARIABLE, c.configured);
        EXPECT_EQ(make_handler().get_midi_port(), c.expected) << c.label;
    }
}

TEST_F(MidiHandlerTest, UnavailableConfiguredPortWarnsAndFallsBackToTheFirstPort) {
    script.names = {"Keyboard", "Synth"};
    const ScopedEnvironment env(MidiHandler::PORT_VARIABLE, "Gone");

    EXPECT_EQ(make_handler().get_midi_port(), "Keyboard");
    // Comparing the whole list also proves that there was just one warning.
    EXPECT_EQ(messages_at(capture, spdlog::level::warn),
              std::vector<std::string>{"Configured MIDI input port is unavailable: Gone"});
    EXPECT_EQ(messages_at(capture, spdlog::level::info),
              std::vector<std::string>{"Using first available MIDI input port: Keyboard"});
}

TEST_F(MidiHandlerTest, EmptyVariableGivesNoWarning) {
    script.names = {"Keyboard"};
    const ScopedEnvironment env(MidiHandler::PORT_VARIABLE, "");
    make_handler().get_midi_port();
    EXPECT_TRUE(messages_at(capture, spdlog::level::warn).empty());
}

// A computer without a MIDI keyboard, or without a MIDI system at all, is an
// expected state: one informative line, no error.
TEST_F(MidiHandlerTest, NoKeyboardToReachIsOneInformativeLine) {
    struct Case {
        bool fail_list;
        const char* logged;
    };
    for (const auto& c : {Case{false, "No MIDI input ports found."},
                          Case{true, "No MIDI keyboard can be used: MIDI input is not available: no sequencer"}}) {
        // Script and log capture are made anew for each case, so the lines of the first case
        // cannot count for the second.
        PortScript local;
        local.fail_list = c.fail_list;
        LogCapture local_capture;
        MidiHandler handler(sink, std::make_unique<FakePortLayer>(local));
        handler.start_midi_input();

        EXPECT_EQ(messages_at(local_capture, spdlog::level::info), std::vector<std::string>{c.logged});
        for (const auto level : {spdlog::level::warn, spdlog::level::err, spdlog::level::critical}) {
            EXPECT_TRUE(messages_at(local_capture, level).empty()) << c.logged;
        }
        EXPECT_FALSE(handler.running());
        // No port was opened in either case, so there is nothing to close.
        EXPECT_EQ(local.closes, 0);
    }
}

// Of the three notes, 60 is stored, 61 makes the sink throw and 62 is never handed on. The error
// ends the whole run, and the port is still closed once.
TEST_F(MidiHandlerTest, SinkFailureDropsTheRestOfTheBatchAndClosesThePort) {
    script.names = {"Keyboard"};
    script.batches = {{MidiMessage::note_on(60, 90), MidiMessage::note_on(61, 90), MidiMessage::note_on(62, 90)}};
    sink.failing_note = 61;
    auto handler = make_handler();

    handler.start_midi_input();

    EXPECT_EQ(sink.received, std::vector<MidiMessage>{MidiMessage::note_on(60, 90)});
    EXPECT_EQ(script.closes, 1);
    EXPECT_FALSE(handler.running());
    const auto records = capture.records();
    const auto stopped = std::find_if(records.begin(), records.end(), [](const auto& record) {
        return record.message.starts_with("MIDI input stopped after a message-processing error");
    });
    ASSERT_NE(stopped, records.end());
    EXPECT_EQ(stopped->level, spdlog::level::err);
    // The chain runs from the loop's error through the handing-on error to the sink's failure.
    const auto loop = stopped->message.find("Error processing MIDI message");
    const auto handing = stopped->message.find("Error handling MIDI message: note_on channel=0 note=61 velocity=90");
    const auto cause = stopped->message.find("synth exploded");
    EXPECT_LT(loop, handing);
    EXPECT_LT(handing, cause);
    // find() returns npos, the largest value, for missing text. A missing cause would therefore
    // pass the comparison above, and this check is what catches it; a missing link earlier in the
    // chain already fails one of the comparisons.
    EXPECT_NE(cause, std::string::npos);
    EXPECT_EQ(messages_at(capture, spdlog::level::info).back(), "Closed MIDI input port.");
}

// Calls the hand-over step directly, without a port or a loop. The wrapper's text names the
// message, while the stored exception pointer keeps the sink's own error type.
TEST_F(MidiHandlerTest, HandlingOnKeepsTheSinkFailureAsOriginalException) {
    sink.failing_note = 5;
    auto handler = make_handler();
    try {
        handler.handle_midi_message(MidiMessage::note_off(5));
        FAIL() << "no error";
    } catch (const MidiHandlerError& error) {
        EXPECT_STREQ(error.what(), "Error handling MIDI message: note_off channel=0 note=5 velocity=0");
        EXPECT_THROW(std::rethrow_exception(error.original_exception), std::runtime_error);
    }
}

// A close request takes effect between batches: the sink asks after the first message, yet the
// controller message of the same batch still arrives. The second batch stays unread, and the
// repeated request leads to only one close.
TEST_F(MidiHandlerTest, StopRequestFromTheSinkEndsTheRunAfterTheBatch) {
    script.names = {"Keyboard"};
    script.batches = {{MidiMessage::note_on(60, 90), MidiMessage::control_change(64, 127)}, {MidiMessage::note_off(60)}};
    auto handler = make_handler();
    sink.handler = &handler;
    sink.stop_after = 1;

    handler.start_midi_input();

    EXPECT_EQ(sink.received.size(), 2U);
    EXPECT_EQ(script.batches.size(), 1U);
    EXPECT_EQ(script.closes, 1);
    EXPECT_EQ(script.reads_after_close, 0);
}

TEST_F(MidiHandlerTest, FailuresOfThePortLayerEndTheRunQuietly) {
    struct Case {
        const char* label;
        bool fail_open;
        bool starts_closed;
        const char* logged;
        int closes;
    };
    // A port that failed to open is never closed, while one that opened but reports itself closed
    // is still closed once by the handler.
    const std::vector<Case> cases = {
        {"open fails", true, false, "MIDI input stopped after an unexpected error", 0},
        {"closed at once", false, true, "MIDI input port is closed unexpectedly.", 1},
    };
    for (const auto& c : cases) {
        PortScript local;
        local.names = {"Keyboard"};
        local.fail_open = c.fail_open;
        local.starts_closed = c.starts_closed;
        LogCapture local_capture;
        MidiHandler(sink, std::make_unique<FakePortLayer>(local)).start_midi_input();
        EXPECT_EQ(messages_at(local_capture, spdlog::level::err), std::vector<std::string>{c.logged}) << c.label;
        EXPECT_EQ(local.closes, c.closes) << c.label;
    }
}

TEST_F(MidiHandlerTest, FailedCloseIsLoggedAndTheRunStillEnds) {
    script.names = {"Keyboard"};
    script.fail_close = true;
    auto handler = make_handler();
    // Requested before any port is open. The script offers no messages and no read failure, so
    // this early request is what lets the following run end.
    handler.close_midi_input();

    handler.start_midi_input();
    // The port is already gone, so this call must not close it again or log a second error.
    handler.close_midi_input();

    EXPECT_EQ(script.opened, std::vector<std::string>{"Keyboard"});
    EXPECT_EQ(script.closes, 1);
    EXPECT_EQ(messages_at(capture, spdlog::level::err), std::vector<std::string>{"Error closing MIDI input port"});
}

TEST_F(MidiHandlerTest, InputThreadOwnsThePortWhileAnotherThreadCloses) {
    script.names = {"Keyboard"};
    script.batches = {{MidiMessage::note_on(60, 90)}};
    auto handler = std::make_unique<MidiHandler>(sink, std::make_unique<FakePortLayer>(script));
    handler->start_input_thread();
    // Waits for the message to get through; a close that came sooner could end the thread before
    // it read the batch.
    while (sink.handled.load() == 0) {
        std::this_thread::sleep_for(MidiHandler::POLL_INTERVAL);
    }

    handler->close_midi_input();
    handler->close_midi_input();
    // Destroys the handler before the expectations, because the counters and the received list are
    // plain fields written by the input thread, and reading them while it ran would be a data
    // race.
    handler.reset();

    EXPECT_EQ(script.closes, 1);
    EXPECT_EQ(script.reads_after_close, 0);
    EXPECT_EQ(sink.received.size(), 1U);
    EXPECT_EQ(sink.thread_name, "midi-input");
}

TEST(MidiBytes, ParsesNotesControllersAndOtherKinds) {
    using Bytes = std::vector<unsigned char>;
    struct Case {
        Bytes bytes;
        std::optional<MidiMessage> expected;
    };
    // The upper half of the status byte gives the kind and the lower half the channel, so 0x93 is
    // a note-on for channel 3. No message results when a data byte is missing, when one exceeds
    // 127, as 200 does, or when the status byte itself is absent.
    const std::vector<Case> cases = {
        {{0x93, 60, 100}, MidiMessage::note_on(60, 100, 3)},
        {{0x80, 60, 64}, MidiMessage::note_off(60, 64)},
        {{0xB1, 64, 127}, MidiMessage::control_change(64, 127, 1)},
        {{0xE0, 0, 64}, MidiMessage::other("pitchwheel")},
        {{0xC2, 5}, MidiMessage::other("program_change", 2)},
        {{0xF8}, MidiMessage::other("clock")},
        {{0x90, 60}, std::nullopt},
        {{0x90, 200, 1}, std::nullopt},
        {{60, 100}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_midi_bytes(c.bytes), c.expected);
    }
}

TEST(RtMidiPorts, ReadsFromAVirtualPortWhereTheSequencerExists) {
    // The virtual port needs the ALSA sequencer device, so machines without it skip the test.
    if (!std::filesystem::exists("/dev/snd/seq")) {
        GTEST_SKIP() << "no ALSA sequencer";
    }
    const std::string name = "Cantaro test keyboard";
    RtMidiOut keyboard;
    keyboard.openVirtualPort(name);
    RtMidiPortLayer ports;
    const auto names = ports.input_names();
    // The system's port name can contain more than the name chosen here, so a substring match
    // finds the entry, and the full listed name is then used to open it.
    const auto listed = std::find_if(names.begin(), names.end(),
                                     [&](const std::string& port) { return port.find(name) != std::string::npos; });
    ASSERT_NE(listed, names.end());
    const auto port = ports.open_input(*listed);
    ASSERT_FALSE(port->closed());

    const std::vector<unsigned char> note = {0x90, 60, 100};
    keyboard.sendMessage(&note);
    std::vector<MidiMessage> received;
    // Delivery is asynchronous, so the port is polled up to 100 times and the loop ends with the
    // first message.
    for (int attempt = 0; attempt < 100 && received.empty(); ++attempt) {
        std::this_thread::sleep_for(MidiHandler::POLL_INTERVAL);
        received = port->pending();
    }
    EXPECT_EQ(received, std::vector<MidiMessage>{MidiMessage::note_on(60, 100)});
    port->close();
    EXPECT_TRUE(port->closed());
}

}  // namespace
}  // namespace cantaro::audio
