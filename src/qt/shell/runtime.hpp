#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "app/coordinator.hpp"
#include "audio/midi_handler.hpp"
#include "audio/synthesizer_control.hpp"
#include "foundation/events.hpp"
#include "foundation/profile_store.hpp"
#include "foundation/state.hpp"
#include "qt/shell/midi_input.hpp"

namespace cantaro::shell {

// The notices there are, in order, as one status line; none when there are none.
std::optional<std::string> joined_problems(std::initializer_list<std::optional<std::string>> problems);

// Why the window runs without sound and MIDI when the runtime could not be
// built, in the learner's words, with what mends it; the log keeps the
// technical reason.
inline constexpr const char* NO_INSTRUMENT_STATUS =
    "Sound and MIDI input are off: the piano sound could not be loaded. Run Cantaro's set-up again.";
inline constexpr const char* NO_SOUND_SYSTEM_STATUS =
    "Sound and MIDI input are off: the sound system could not be started. Run Cantaro's set-up again.";
std::string runtime_failure_status(const std::exception_ptr& failure);

// Where the runtime's sound and MIDI come from; the defaults are the real ones.
struct RuntimeSources {
    audio::SynthesizerSources synthesizer;
    std::function<std::unique_ptr<audio::MidiPortLayer>()> midi_ports;
};

// Owns the services that need sound hardware and MIDI input, for the life of
// the process: the event bus, the learner profile and its store, the
// synthesizer control, the application state, the coordinator and the MIDI
// handler, built in that order. `start` runs the "midi-input" thread; `close`
// stops it and releases the synthesizer.
class QtApplicationRuntime {
public:
    static constexpr double SYNTHESIZER_BPM = 72.0;
    static constexpr std::chrono::milliseconds MIDI_STOP_TIMEOUT{2000};
    static constexpr const char* MIDI_THREAD_NAME = "midi-input";
    static constexpr const char* MISSING_DEVICE_SEPARATOR = " \u00B7 ";
    static constexpr const char* UNREADABLE_PROFILE_STATUS =
        "Your saved settings could not be read and are kept aside; the default settings are in use.";

    // Throws what a service throws while it is built; a failure after the
    // synthesizer control exists cleans that up first. A saved profile that
    // cannot be read is no such failure: the default profile is used, and the
    // store keeps the file aside at its first save.
    explicit QtApplicationRuntime(RuntimeSources sources = {});
    // Closes first, so every thread that can call into the coordinator, the
    // state or the bus has ended before they go.
    ~QtApplicationRuntime();

    QtApplicationRuntime(const QtApplicationRuntime&) = delete;
    QtApplicationRuntime& operator=(const QtApplicationRuntime&) = delete;

    // StateError on a closed runtime; a second start while input runs does nothing.
    void start();
    // Once: stops MIDI input, waits for its thread, then cleans up the
    // synthesizer. Never throws.
    void close() noexcept;

    // What the learner cannot use although the runtime runs (no audio output,
    // no MIDI input), as one status line; none when everything is there.
    std::optional<std::string> missing_devices() const;
    // What the learner should know about the runtime: that the saved profile
    // could not be read, the saved-data notice, then the missing devices; one
    // status line, none when all is well.
    std::optional<std::string> status_notice() const;
    // A problem of the learner's saved data found outside the runtime (the
    // course progress), kept in every status notice, also the one the input
    // thread publishes when it finds no port. Called before start().
    void keep_saved_data_notice(std::string notice);

    // Declared in the order of building; destroyed the other way round.
    std::shared_ptr<EventBus> events;
    std::shared_ptr<const ProfileStore> profile_store;

private:
    // Set while `profile` is built, so declared before it.
    bool profile_unreadable_ = false;
    std::optional<std::string> saved_data_notice_;

public:
    LearnerProfile profile;
    std::unique_ptr<audio::SynthesizerControl> synth_control;
    std::shared_ptr<ApplicationState> state;
    std::unique_ptr<app::ApplicationCoordinator> coordinator;

private:
    LearnerProfile load_profile();
    void build_coordinator_and_midi(RuntimeSources& sources);
    void run_midi_input();

    // Read by the input thread to tell a run that ended by itself from one that was stopped.
    std::atomic<bool> _closed{false};
    PortProblemRecorder* midi_ports_ = nullptr;
    std::unique_ptr<MidiInputGate> midi_gate_;
    std::unique_ptr<audio::MidiHandler> midi_handler_;
    // Last, so that it is joined before the handler it runs goes.
    std::unique_ptr<WatchedThread> _midi_thread;
};

}  // namespace cantaro::shell
