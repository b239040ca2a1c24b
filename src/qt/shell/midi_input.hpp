#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/event_flag.hpp"
#include "audio/midi_port.hpp"
#include "foundation/interfaces.hpp"

namespace cantaro::shell {

// Passes live MIDI on to its target until closed. Closing waits for a message
// being delivered, so no message reaches the target once close returns.
class MidiInputGate final : public MidiMessageSink {
public:
    explicit MidiInputGate(MidiMessageSink& target) : target_(target) {}

    void handle_live_midi(const MidiMessage& message) override;
    void close();

private:
    MidiMessageSink& target_;
    std::mutex lock_;
    bool closed_ = false;
};

// The system's MIDI ports, remembering why the last attempt found no port to
// read: none listed (also when there is no MIDI system at all), or the chosen
// port could not be opened. The reasons are the learner's words; the MIDI
// handler logs the technical ones.
class PortProblemRecorder final : public audio::MidiPortLayer {
public:
    static constexpr const char* NO_PORTS = "No MIDI keyboard found; the on-screen keys still play.";
    static constexpr const char* PORT_NOT_OPENED =
        "The MIDI keyboard {} could not be opened; the on-screen keys still play.";

    explicit PortProblemRecorder(std::unique_ptr<audio::MidiPortLayer> ports) : ports_(std::move(ports)) {}

    std::vector<std::string> input_names() override;
    std::unique_ptr<audio::MidiInputPort> open_input(const std::string& name) override;

    std::optional<std::string> problem() const;

private:
    void record(std::optional<std::string> problem);

    std::unique_ptr<audio::MidiPortLayer> ports_;
    mutable std::mutex lock_;
    std::optional<std::string> problem_;
};

// A named thread whose end can be awaited for a limited time. Joined when
// destroyed.
class WatchedThread {
public:
    WatchedThread(std::string name, std::function<void()> body);

    bool running() const { return !ended_.is_set(); }
    // True when the thread ended within `timeout`.
    bool wait_for_end(std::chrono::milliseconds timeout) const { return ended_.wait_for(timeout); }

private:
    audio::EventFlag ended_;
    std::jthread thread_;
};

}  // namespace cantaro::shell
