#pragma once

#include <optional>
#include <span>

#include "audio/midi_port.hpp"

namespace cantaro::audio {

// The raw bytes of one MIDI message as a record: notes and controllers with
// their data, every other status byte as its kind alone. Empty for bytes that
// form no complete message.
std::optional<MidiMessage> parse_midi_bytes(std::span<const unsigned char> bytes);

// The system's MIDI inputs through RtMidi (ALSA sequencer on Linux). RtMidi
// failures become ExternalServiceError with the RtMidi error as cause.
class RtMidiPortLayer final : public MidiPortLayer {
public:
    std::vector<std::string> input_names() override;
    std::unique_ptr<MidiInputPort> open_input(const std::string& name) override;
};

}  // namespace cantaro::audio
