#include "foundation/midi_message.hpp"

#include <fmt/format.h>

#include "foundation/exceptions.hpp"

namespace cantaro {
namespace {

int checked(int number, int maximum, const char* what) {
    if (number < 0 || number > maximum) {
        throw ValidationError(
            fmt::format("MIDI {} must be between 0 and {}, not {}.", what, maximum, number));
    }
    return number;
}

int checked_data(int number, const char* what) {
    return checked(number, MidiMessage::MAX_DATA_BYTE, what);
}
int checked_channel(int number) {
    return checked(number, MidiMessage::MAX_CHANNEL, "channel");
}

}  // namespace

MidiMessage MidiMessage::note_on(int note, int velocity, int channel) {
    return MidiMessage{"note_on", checked_channel(channel), checked_data(note, "note"),
                       checked_data(velocity, "velocity")};
}

MidiMessage MidiMessage::note_off(int note, int velocity, int channel) {
    return MidiMessage{"note_off", checked_channel(channel), checked_data(note, "note"),
                       checked_data(velocity, "velocity")};
}

MidiMessage MidiMessage::control_change(int control, int value, int channel) {
    return MidiMessage{"control_change",
                       checked_channel(channel),
                       0,
                       0,
                       checked_data(control, "control"),
                       checked_data(value, "value")};
}

MidiMessage MidiMessage::other(std::string type, int channel) {
    return MidiMessage{std::move(type), checked_channel(channel)};
}

MidiMessage MidiMessage::with_channel(int number) const {
    auto copy = *this;
    copy.channel = checked_channel(number);
    return copy;
}

MidiMessage MidiMessage::with_velocity(int number) const {
    auto copy = *this;
    copy.velocity = checked_data(number, "velocity");
    return copy;
}

std::string to_string(const MidiMessage& message) {
    if (message.type == "note_on" || message.type == "note_off") {
        return fmt::format("{} channel={} note={} velocity={}", message.type, message.channel, message.note,
                           message.velocity);
    }
    if (message.type == "control_change") {
        return fmt::format("control_change channel={} control={} value={}", message.channel, message.control,
                           message.value);
    }
    return fmt::format("{} channel={}", message.type, message.channel);
}

}  // namespace cantaro
