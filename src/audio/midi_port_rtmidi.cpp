/*
 * Implements the MIDI port interfaces on RtMidi and turns raw message bytes into MidiMessage
 * records. The port layer creates an RtMidiIn to list names or to open one port, and an opened
 * input moves into RtMidiInputPort, which owns it. Its pending() drains RtMidi's queue through
 * parse_midi_bytes. The RtMidi calls that list, open, read and close go through rtmidi_call, which
 * translates their errors.
 */
#include "audio/midi_port_rtmidi.hpp"

#include <fmt/format.h>
#include <rtmidi/RtMidi.h>

#include <array>

#include "foundation/exceptions.hpp"

namespace cantaro::audio {
namespace {

constexpr unsigned char STATUS_BIT = 0x80;
constexpr unsigned char KIND_MASK = 0xF0;
constexpr unsigned char CHANNEL_MASK = 0x0F;
constexpr unsigned char SYSTEM_KIND = 0xF0;
constexpr unsigned char NOTE_OFF = 0x80;
constexpr unsigned char NOTE_ON = 0x90;
constexpr unsigned char CONTROL_CHANGE = 0xB0;
constexpr std::size_t THREE_BYTES = 3;
constexpr const char* CLIENT_NAME = "Cantaro";

// Indexed by the upper four status bits counted from 0x80, so 0xB0 gives index 3,
// "control_change".
constexpr std::array<const char*, 7> CHANNEL_KINDS = {
    "note_off", "note_on", "polytouch", "control_change", "program_change", "aftertouch", "pitchwheel"};
// Indexed by the lower four status bits, so 0xF8 gives index 8, "clock".
constexpr std::array<const char*, 16> SYSTEM_KINDS = {
    "sysex",  "quarter_frame", "songpos",  "song_select", "undefined", "undefined", "tune_request",   "sysex_end",
    "clock",  "undefined",     "start",    "continue",    "stop",      "undefined", "active_sensing", "reset"};

bool is_data_byte(unsigned char byte) { return (byte & STATUS_BIT) == 0; }

// Only RtMidiError is translated; other exceptions pass through unchanged. The result type follows
// the call, which may return nothing.
template <typename Call>
auto rtmidi_call(const char* what, Call call) {
    try {
        return call();
    } catch (const RtMidiError& error) {
        std::throw_with_nested(ExternalServiceError(fmt::format("{}: {}", what, error.getMessage())));
    }
}

class RtMidiInputPort final : public MidiInputPort {
public:
    explicit RtMidiInputPort(std::unique_ptr<RtMidiIn> input) : input_(std::move(input)) {}

    bool closed() const override { return !input_->isPortOpen(); }

    std::vector<MidiMessage> pending() override {
        std::vector<MidiMessage> messages;
        std::vector<unsigned char> bytes;
        while (true) {
            rtmidi_call("Could not read the MIDI input port", [&] { return input_->getMessage(&bytes); });
            // getMessage does not wait: it leaves the vector empty once the queue is drained,
            // which ends the loop. Bytes that do not parse are dropped without ending it.
            if (bytes.empty()) {
                return messages;
            }
            if (auto message = parse_midi_bytes(bytes)) {
                messages.push_back(std::move(*message));
            }
        }
    }

    void close() override {
        rtmidi_call("Could not close the MIDI input port", [&] { input_->closePort(); });
    }

private:
    std::unique_ptr<RtMidiIn> input_;
};

std::unique_ptr<RtMidiIn> new_input() {
    return rtmidi_call("MIDI input is not available", [] {
        return std::make_unique<RtMidiIn>(RtMidi::UNSPECIFIED, CLIENT_NAME);
    });
}

}  // namespace

std::optional<MidiMessage> parse_midi_bytes(std::span<const unsigned char> bytes) {
    // A message must start with its own status byte; data bytes alone are refused.
    if (bytes.empty() || is_data_byte(bytes[0])) {
        return std::nullopt;
    }
    const unsigned char status = bytes[0];
    const unsigned char kind = status & KIND_MASK;
    if (kind == SYSTEM_KIND) {
        return MidiMessage::other(SYSTEM_KINDS[status & CHANNEL_MASK]);
    }
    const int channel = status & CHANNEL_MASK;
    if (kind == NOTE_ON || kind == NOTE_OFF || kind == CONTROL_CHANGE) {
        // Checked before the data is read. For example, 0x92 0x3C 0x64 becomes note_on with key
        // 60, velocity 100 and channel 2, while 0x92 0x3C alone gives nothing.
        if (bytes.size() < THREE_BYTES || !is_data_byte(bytes[1]) || !is_data_byte(bytes[2])) {
            return std::nullopt;
        }
        if (kind == CONTROL_CHANGE) {
            return MidiMessage::control_change(bytes[1], bytes[2], channel);
        }
        return kind == NOTE_ON ? MidiMessage::note_on(bytes[1], bytes[2], channel)
                               : MidiMessage::note_off(bytes[1], bytes[2], channel);
    }
    // System messages have already returned, so the kind lies between 0x80 and 0xE0 and the index
    // between 0 and 6: 0xE0 minus 0x80, shifted by four, is 6, "pitchwheel".
    return MidiMessage::other(CHANNEL_KINDS[(kind - NOTE_OFF) >> 4U], channel);
}

std::vector<std::string> RtMidiPortLayer::input_names() {
    const auto input = new_input();
    return rtmidi_call("Could not list the MIDI input ports", [&] {
        std::vector<std::string> names;
        for (unsigned int port = 0; port < input->getPortCount(); ++port) {
            names.push_back(input->getPortName(port));
        }
        return names;
    });
}

std::unique_ptr<MidiInputPort> RtMidiPortLayer::open_input(const std::string& name) {
    auto input = new_input();
    rtmidi_call("Could not open the MIDI input port", [&] {
        for (unsigned int port = 0; port < input->getPortCount(); ++port) {
            // When several ports share a name, the first one listed is opened.
            if (input->getPortName(port) == name) {
                input->openPort(port, CLIENT_NAME);
                return;
            }
        }
        // Not an RtMidiError, so it leaves rtmidi_call without a second wrapping.
        throw ExternalServiceError(fmt::format("No MIDI input port is named {}.", name));
    });
    return std::make_unique<RtMidiInputPort>(std::move(input));
}

}  // namespace cantaro::audio
