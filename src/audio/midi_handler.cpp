/*
 * Carries one MIDI input run from choosing a port to closing it. start_midi_input picks a name,
 * opens that port, polls it until running_ turns false and then closes it, either on the calling
 * thread or on the one start_input_thread creates. running_ is the stop signal between threads,
 * while port_lock_ guards the handover of inport_ and port_reader_. Sink errors travel up wrapped
 * in MidiHandlerError and end in the log.
 */
#include "audio/midi_handler.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdlib>

#include "foundation/app_logging.hpp"
#include "foundation/exceptions.hpp"

namespace cantaro::audio {
namespace {

constexpr const char* NO_PORTS = "No MIDI input ports found.";

std::string configured_port() {
    const char* value = std::getenv(MidiHandler::PORT_VARIABLE);
    return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

MidiHandler::MidiHandler(MidiMessageSink& message_sink, std::unique_ptr<MidiPortLayer> ports)
    : message_sink_(message_sink), ports_(std::move(ports)) {}

// Called from another thread, the close only clears running_; the polling thread then closes the
// port itself. The join must finish before the members go, because that thread uses them.
MidiHandler::~MidiHandler() {
    close_midi_input();
    if (input_thread_.joinable()) {
        input_thread_.join();
    }
}

void MidiHandler::start_input_thread() {
    input_thread_ = std::jthread([this] {
        set_current_thread_name(THREAD_NAME);
        start_midi_input();
    });
}

// Without a MIDI system no keyboard can be reached: an expected state on a
// computer without one, told in one line rather than as a failure.
std::optional<std::vector<std::string>> MidiHandler::port_names() {
    try {
        return ports_->input_names();
    } catch (const ExternalServiceError& error) {
        LOGGER->info("No MIDI keyboard can be used: {}", error.what());
        return std::nullopt;
    }
}

std::optional<std::string> MidiHandler::get_midi_port() {
    const auto listed = port_names();
    if (!listed) {
        return std::nullopt;
    }
    const std::vector<std::string>& names = *listed;
    LOGGER->debug("Available MIDI input ports: {}", names);
    const std::string configured = configured_port();
    // A missing configured port is only reported here; the choice goes on with the USB interface
    // name and then the first port.
    if (!configured.empty() && std::find(names.begin(), names.end(), configured) == names.end()) {
        LOGGER->warn("Configured MIDI input port is unavailable: {}", configured);
    }
    const auto chosen = std::find_if(names.begin(), names.end(), [&](const std::string& name) {
        return (!configured.empty() && name == configured) || name.find(USB_INTERFACE_NAME) != std::string::npos;
    });
    if (chosen != names.end()) {
        return *chosen;
    }
    if (!names.empty()) {
        LOGGER->info("Using first available MIDI input port: {}", names.front());
        return names.front();
    }
    LOGGER->info(NO_PORTS);
    return std::nullopt;
}

void MidiHandler::start_midi_input() {
    try {
        // The port choice has said why there is none.
        const std::optional<std::string> name = get_midi_port();
        if (name && name->empty()) {
            LOGGER->info(NO_PORTS);
        } else if (name) {
            open_port(*name);
            if (inport_->closed()) {
                LOGGER->error("MIDI input port is closed unexpectedly.");
            } else {
                poll_until_stopped(*inport_);
            }
        }
    } catch (const MidiHandlerError&) {
        log_exception("MIDI input stopped after a message-processing error");
    } catch (...) {
        log_exception("MIDI input stopped after an unexpected error");
    }
    // Reached after every outcome, so running() is false once a run has ended, even when no port
    // was opened.
    close_midi_input();
}

void MidiHandler::open_port(const std::string& name) {
    // Opening happens outside the lock, so a slow open does not hold up another thread's
    // close_midi_input.
    auto port = ports_->open_input(name);
    {
        const std::lock_guard guard(port_lock_);
        inport_ = std::move(port);
        port_reader_ = std::this_thread::get_id();
    }
    LOGGER->info("Opened MIDI input port: {}", name);
}

void MidiHandler::poll_until_stopped(MidiInputPort& port) {
    // The flag is tested between batches: messages already fetched are still delivered after a
    // stop request.
    while (running_.load()) {
        for (const MidiMessage& message : port.pending()) {
            try {
                handle_midi_message(message);
            } catch (...) {
                throw MidiHandlerError("Error processing MIDI message", std::current_exception());
            }
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
}

void MidiHandler::handle_midi_message(const MidiMessage& message) {
    try {
        message_sink_.handle_live_midi(message);
    } catch (...) {
        throw MidiHandlerError("Error handling MIDI message: " + to_string(message), std::current_exception());
    }
}

void MidiHandler::close_midi_input() {
    running_.store(false);
    const std::lock_guard guard(port_lock_);
    // A thread other than the reader leaves here with running_ already false; the reader notices
    // after its current batch and sleep, then closes the port.
    if (!inport_ || port_reader_ != std::this_thread::get_id()) {
        return;
    }
    try {
        inport_->close();
        LOGGER->info("Closed MIDI input port.");
    } catch (...) {
        log_exception("Error closing MIDI input port");
    }
    // Dropped even when close() failed, so a repeated call finds no port and returns early.
    inport_.reset();
}

}  // namespace cantaro::audio
