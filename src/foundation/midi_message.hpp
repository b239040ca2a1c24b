#pragma once

#include <cstddef>
#include <string>

#include "foundation/records.hpp"

namespace cantaro {

// One MIDI message as read from an input port or built for an on-screen key.
// `type` is "note_on", "note_off", "control_change" or another kind the MIDI
// input knows; a "note_on" with velocity 0 is a release. Fields that a kind
// does not carry stay 0. Immutable by convention.
struct MidiMessage {
    static constexpr int MAX_DATA_BYTE = 127;
    static constexpr int MAX_CHANNEL = 15;

    std::string type;
    int channel = 0;
    int note = 0;
    int velocity = 0;
    int control = 0;
    int value = 0;

    bool operator==(const MidiMessage&) const = default;

    // Builders check every data byte (0..127) and the channel (0..15) and
    // throw ValidationError otherwise.
    static MidiMessage note_on(int note, int velocity, int channel = 0);
    static MidiMessage note_off(int note, int velocity = 0, int channel = 0);
    static MidiMessage control_change(int control, int value, int channel = 0);
    // Any other kind, which carries no data bytes here.
    static MidiMessage other(std::string type, int channel = 0);

    bool is_note_on() const { return type == "note_on" && velocity > 0; }
    // A "note_off" of any velocity or a "note_on" with velocity 0.
    bool is_note_release() const { return type == "note_off" || (type == "note_on" && velocity == 0); }

    MidiMessage with_channel(int number) const;
    MidiMessage with_velocity(int number) const;
};

// Text form for logs and error messages, e.g. "note_on channel=0 note=60 velocity=100".
std::string to_string(const MidiMessage& message);

}  // namespace cantaro

template <>
struct std::hash<cantaro::MidiMessage> {
    std::size_t operator()(const cantaro::MidiMessage& m) const {
        return cantaro::hash_fields(m.type, m.channel, m.note, m.velocity, m.control, m.value);
    }
};
