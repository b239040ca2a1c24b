#pragma once

#include "foundation/midi_message.hpp"

namespace cantaro {

// Where live MIDI input goes: the synthesizer control implements it, the MIDI
// handler and the on-screen keys call it. A failure propagates to the caller.
class MidiMessageSink {
public:
    virtual ~MidiMessageSink() = default;
    virtual void handle_live_midi(const MidiMessage& message) = 0;

protected:
    MidiMessageSink() = default;
    MidiMessageSink(const MidiMessageSink&) = default;
    MidiMessageSink& operator=(const MidiMessageSink&) = default;
};

}  // namespace cantaro
