#include "audio/synthesizer_control.hpp"

namespace cantaro::audio {

void SynthesizerControl::publish_note(EventType type, int note, bool user_initiated) {
    events_->publish(type, {{"note", static_cast<std::int64_t>(note)}, {"user_initiated", user_initiated}});
}

void SynthesizerControl::process_midi_message(const MidiMessage& message, int channel, bool with_sustain,
                                              bool user_initiated) {
    if (message.type == "control_change") {
        if (message.control == SUSTAIN_CONTROLLER && with_sustain) {
            synth_->cc(channel, SUSTAIN_CONTROLLER, message.value >= PEDAL_DOWN_FROM ? PEDAL_DOWN : PEDAL_UP);
        }
        return;
    }
    // The sound goes out before the event, so a lit key is always a heard one.
    if (message.is_note_on()) {
        synth_->noteon(channel, message.note, message.velocity);
        publish_note(EventType::NOTE_ON, message.note, user_initiated);
    } else {
        synth_->noteoff(channel, message.note);
        publish_note(EventType::NOTE_OFF, message.note, user_initiated);
    }
}

void SynthesizerControl::handle_live_midi(const MidiMessage& message) {
    const bool split = mode_.load() == KeyboardMode::split;
    const bool left_sustain = left_sustain_enabled_.load();
    const bool right_sustain = right_sustain_enabled_.load();
    if (message.type == "control_change") {
        process_midi_message(message, LEFT_CHANNEL, left_sustain);
        if (split) {
            process_midi_message(message, RIGHT_CHANNEL, right_sustain);
        }
        // While a lesson plays along, the learner's pedal holds it too.
        if (message.control == SUSTAIN_CONTROLLER && lesson_playback_running()) {
            process_midi_message(message, PLAYBACK_CHANNEL, left_sustain || right_sustain);
        }
    } else if (message.type == "note_on" || message.type == "note_off") {
        process_midi_message(message, live_channel(message, split));
    }
    record_into_practice(message);
}

// A press goes to the hand the split gives it now; its release goes where the
// press went, so a split changed while the key is held cannot leave it sounding.
int SynthesizerControl::live_channel(const MidiMessage& message, bool split) {
    auto& pressed_on = press_channels_.at(static_cast<std::size_t>(message.note));
    const int routed = split && message.note >= split_point_.load() ? RIGHT_CHANNEL : LEFT_CHANNEL;
    if (message.is_note_on()) {
        pressed_on.store(routed);
        return routed;
    }
    const int press_channel = pressed_on.exchange(NO_CHANNEL);
    return press_channel == NO_CHANNEL ? routed : press_channel;
}

void SynthesizerControl::play_virtual_note(int note, int velocity) {
    handle_live_midi(MidiMessage::note_on(note, velocity));
}

void SynthesizerControl::release_virtual_note(int note) { handle_live_midi(MidiMessage::note_off(note, 0)); }

void SynthesizerControl::set_sustain_enabled(std::string_view hand, bool enabled) {
    if (hand == "left") {
        left_sustain_enabled_.store(enabled);
        if (!enabled) {
            synth_->cc(LEFT_CHANNEL, SUSTAIN_CONTROLLER, PEDAL_UP);
        }
    } else if (hand == "right") {
        right_sustain_enabled_.store(enabled);
        if (!enabled) {
            synth_->cc(RIGHT_CHANNEL, SUSTAIN_CONTROLLER, PEDAL_UP);
        }
    }
    if (!left_sustain_enabled_.load() && !right_sustain_enabled_.load()) {
        synth_->cc(PLAYBACK_CHANNEL, SUSTAIN_CONTROLLER, PEDAL_UP);
    }
}

}  // namespace cantaro::audio
