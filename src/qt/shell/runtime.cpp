/*
 * Builds, starts and stops the sound and MIDI services and words their problems for the status
 * line. Live messages go from the MIDI handler through the gate to the synthesizer control, while
 * the port recorder keeps the reason when no port can be read. The input thread runs the handler
 * and, if that run ends with a problem and without a close, publishes the notice on the event bus.
 */
#include "qt/shell/runtime.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include "audio/midi_port_rtmidi.hpp"
#include "audio/preset_manager.hpp"
#include "foundation/app_logging.hpp"
#include "foundation/exceptions.hpp"

namespace cantaro::shell {
namespace {

std::unique_ptr<audio::MidiPortLayer> system_midi_ports() {
    return std::make_unique<audio::RtMidiPortLayer>();
}

}  // namespace

std::string runtime_failure_status(const std::exception_ptr& failure) {
    // Rethrowing lets the catch clauses sort the failure by type; the pointer must not be null.
    try {
        std::rethrow_exception(failure);
    } catch (const audio::PresetError&) {
        return NO_INSTRUMENT_STATUS;
    } catch (...) {
        return NO_SOUND_SYSTEM_STATUS;
    }
}

std::optional<std::string> joined_problems(std::initializer_list<std::optional<std::string>> problems) {
    std::vector<std::string> present;
    for (const auto& problem : problems) {
        if (problem) {
            present.push_back(*problem);
        }
    }
    if (present.empty()) {
        return std::nullopt;
    }
    return fmt::format("{}", fmt::join(present, QtApplicationRuntime::MISSING_DEVICE_SEPARATOR));
}

QtApplicationRuntime::QtApplicationRuntime(RuntimeSources sources)
    : events(std::make_shared<EventBus>()),
      profile_store(std::make_shared<const ProfileStore>()),
      profile(load_profile()),
      synth_control(std::make_unique<audio::SynthesizerControl>(SYNTHESIZER_BPM, events, nullptr,
                                                                profile.master_volume,
                                                                std::move(sources.synthesizer))),
      state(std::make_shared<ApplicationState>()) {
    try {
        build_coordinator_and_midi(sources);
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the synthesizer is
        // cleaned up here.
        synth_control->cleanup();
        throw;
    }
}

QtApplicationRuntime::~QtApplicationRuntime() { close(); }

// Runs among the member initialisers, so it may use only members declared before profile, such as
// the store and the flag it sets.
LearnerProfile QtApplicationRuntime::load_profile() {
    try {
        return profile_store->load();
    } catch (const ControllerError&) {
        // Sound, MIDI and settings must not depend on one damaged file.
        log_exception("Could not read the learner profile {}; starting with the default profile",
                      profile_store->path().string());
        profile_unreadable_ = true;
        return LearnerProfile{};
    }
}

void QtApplicationRuntime::build_coordinator_and_midi(RuntimeSources& sources) {
    coordinator = std::make_unique<app::ApplicationCoordinator>(
        *synth_control, profile, app::ApplicationCoordinator::Options{.event_bus = events, .state = state, .profile_store = profile_store});
    synth_control->set_sustain_enabled("left", profile.left_sustain_enabled);
    synth_control->set_sustain_enabled("right", profile.right_sustain_enabled);
    auto ports = std::make_unique<PortProblemRecorder>(sources.midi_ports ? sources.midi_ports() : system_midi_ports());
    // The handler takes ownership of the recorder below; this plain pointer, kept to ask for its
    // problem, is good as long as the handler lives.
    midi_ports_ = ports.get();
    midi_gate_ = std::make_unique<MidiInputGate>(*synth_control);
    midi_handler_ = std::make_unique<audio::MidiHandler>(*midi_gate_, std::move(ports));
}

void QtApplicationRuntime::start() {
    if (_closed) {
        throw StateError("Cannot start a closed Qt application runtime.");
    }
    if (_midi_thread && _midi_thread->running()) {
        LOGGER->debug("Qt application runtime is already running");
        return;
    }
    // Reached with no thread or one that has ended, so the join is short and input can be started
    // again after a lost port.
    _midi_thread.reset();
    _midi_thread = std::make_unique<WatchedThread>(MIDI_THREAD_NAME, [this] { run_midi_input(); });
    LOGGER->info("Audio/MIDI runtime started");
}

void QtApplicationRuntime::run_midi_input() {
    midi_handler_->start_midi_input();
    // An input run that ended by itself found no port to read or lost it.
    if (midi_ports_->problem() && !_closed.load()) {
        events->publish(EventType::STATUS, {{"message", *status_notice()}});
    }
}

void QtApplicationRuntime::close() noexcept {
    // The exchange lets one caller through. Setting the flag before input stops also keeps
    // run_midi_input() from announcing the stop as a problem.
    if (_closed.exchange(true)) {
        return;
    }
    try {
        midi_handler_->close_midi_input();
        // After a timeout the shutdown goes on, but destroying _midi_thread later still joins it,
        // with no limit.
        if (_midi_thread && !_midi_thread->wait_for_end(MIDI_STOP_TIMEOUT)) {
            LOGGER->warn("MIDI input thread did not stop within 2 seconds");
        }
        // A thread that is still running delivers nothing past this point.
        midi_gate_->close();
    } catch (...) {
        log_exception("Could not shut down MIDI input cleanly");
    }
    // A separate try, so that a failure in stopping MIDI does not keep the synthesizer from being
    // cleaned up.
    try {
        synth_control->cleanup();
    } catch (...) {
        log_exception("Could not shut down the synthesizer cleanly");
    }
    LOGGER->info("Audio/MIDI runtime stopped");
}

std::optional<std::string> QtApplicationRuntime::status_notice() const {
    // missing_devices() may already be two joined problems; the same separator is used at both
    // levels, so the line reads as one flat list.
    return joined_problems({profile_unreadable_ ? std::optional<std::string>(UNREADABLE_PROFILE_STATUS) : std::nullopt,
                            saved_data_notice_, missing_devices()});
}

void QtApplicationRuntime::keep_saved_data_notice(std::string notice) {
    // Stored without a lock although the input thread reads it, so it has to be set before that
    // thread starts.
    saved_data_notice_ = std::move(notice);
}

std::optional<std::string> QtApplicationRuntime::missing_devices() const {
    return joined_problems({synth_control->audio_problem(), midi_ports_->problem()});
}

}  // namespace cantaro::shell
