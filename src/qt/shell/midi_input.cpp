/*
 * Wraps MIDI input for a clean stop and a readable reason: a gate that cuts delivery off, a port
 * layer that notes why no port could be read, and a thread whose end can be awaited.
 */
#include "qt/shell/midi_input.hpp"

#include <fmt/format.h>

#include <exception>

#include "foundation/app_logging.hpp"

namespace cantaro::shell {

void MidiInputGate::handle_live_midi(const MidiMessage& message) {
    // Held through the delivery, which is what makes close() wait. The target must not call back
    // into this gate, as the mutex is not recursive.
    const std::lock_guard guard(lock_);
    if (!closed_) {
        target_.handle_live_midi(message);
    }
}

void MidiInputGate::close() {
    const std::lock_guard guard(lock_);
    closed_ = true;
}

std::vector<std::string> PortProblemRecorder::input_names() {
    try {
        std::vector<std::string> names = ports_->input_names();
        // A listing that finds ports clears an earlier problem; opening a port successfully leaves
        // it as it is.
        record(names.empty() ? std::optional<std::string>(NO_PORTS) : std::nullopt);
        return names;
    } catch (const std::exception&) {
        // Without a MIDI system there is no port either; the handler logs the reason.
        record(NO_PORTS);
        throw;
    }
}

std::unique_ptr<audio::MidiInputPort> PortProblemRecorder::open_input(const std::string& name) {
    try {
        return ports_->open_input(name);
    } catch (const std::exception&) {
        record(fmt::format(fmt::runtime(PORT_NOT_OPENED), name));
        throw;
    }
}

std::optional<std::string> PortProblemRecorder::problem() const {
    const std::lock_guard guard(lock_);
    return problem_;
}

void PortProblemRecorder::record(std::optional<std::string> problem) {
    const std::lock_guard guard(lock_);
    problem_ = std::move(problem);
}

WatchedThread::WatchedThread(std::string name, std::function<void()> body)
    : thread_([this, name = std::move(name), body = std::move(body)] {
          run_thread_body(name, body);
          // Set after the body is done; ended_ is declared before thread_, so it exists before the
          // thread starts and until it is joined.
          ended_.set();
      }) {}

}  // namespace cantaro::shell
