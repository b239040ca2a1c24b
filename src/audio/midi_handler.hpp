#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/midi_port.hpp"
#include "foundation/interfaces.hpp"

namespace cantaro::audio {

// Brings live input of one MIDI port to a sink: picks the configured port, a
// USB MIDI interface or the first port, polls it and hands on every message in
// arrival order. Serves one input run; any failure ends it for good.
class MidiHandler {
public:
    static constexpr std::chrono::milliseconds POLL_INTERVAL{10};
    static constexpr const char* USB_INTERFACE_NAME = "USB MIDI Interface";
    static constexpr const char* PORT_VARIABLE = "MIDI_INPUT_PORT";
    static constexpr const char* THREAD_NAME = "midi-input";

    // `message_sink` is borrowed and must outlive the handler.
    MidiHandler(MidiMessageSink& message_sink, std::unique_ptr<MidiPortLayer> ports);
    // Stops the input run and waits for the input thread.
    ~MidiHandler();

    MidiHandler(const MidiHandler&) = delete;
    MidiHandler& operator=(const MidiHandler&) = delete;

    // One whole input run on the calling thread; logs every failure, never throws.
    void start_midi_input();
    // start_midi_input on the handler's own "midi-input" thread.
    void start_input_thread();

    // The port to open, or none (logged once) when there is no input port or
    // no MIDI system.
    std::optional<std::string> get_midi_port();
    // Throws MidiHandlerError when the sink fails.
    void handle_midi_message(const MidiMessage& message);
    // Stops the run; any thread, any number of times, never throws. Only the
    // thread that reads the port closes it, so no read meets a closed port.
    void close_midi_input();

    bool running() const { return running_.load(); }

private:
    std::optional<std::vector<std::string>> port_names();
    void open_port(const std::string& name);
    void poll_until_stopped(MidiInputPort& port);

    MidiMessageSink& message_sink_;
    std::unique_ptr<MidiPortLayer> ports_;
    std::mutex port_lock_;
    std::unique_ptr<MidiInputPort> inport_;
    std::thread::id port_reader_;
    std::atomic<bool> running_{true};
    std::jthread input_thread_;
};

}  // namespace cantaro::audio
