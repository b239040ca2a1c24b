#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/midi_message.hpp"

namespace cantaro::audio {

// One open MIDI input port. Used by one thread at a time.
class MidiInputPort {
public:
    virtual ~MidiInputPort() = default;

    virtual bool closed() const = 0;
    // Every message received since the last call, in arrival order; never waits.
    virtual std::vector<MidiMessage> pending() = 0;
    virtual void close() = 0;

protected:
    MidiInputPort() = default;
    MidiInputPort(const MidiInputPort&) = default;
    MidiInputPort& operator=(const MidiInputPort&) = default;
};

// The system's MIDI input ports.
class MidiPortLayer {
public:
    virtual ~MidiPortLayer() = default;

    // Port names in the order the system lists them.
    virtual std::vector<std::string> input_names() = 0;
    // Throws ExternalServiceError when no port of that name can be opened.
    virtual std::unique_ptr<MidiInputPort> open_input(const std::string& name) = 0;

protected:
    MidiPortLayer() = default;
    MidiPortLayer(const MidiPortLayer&) = default;
    MidiPortLayer& operator=(const MidiPortLayer&) = default;
};

}  // namespace cantaro::audio
