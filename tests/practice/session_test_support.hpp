/*
 * Helpers the session tests share: a clock moved by hand, small builders for profiles and lessons,
 * and a Keyboard that sets the clock and then sends the message. The session must be built with
 * the same clock the Keyboard moves, or the positions have no effect.
 */
#pragma once

#include <memory>

#include "foundation/clock.hpp"
#include "practice/practice_test_support.hpp"
#include "practice/session.hpp"

namespace cantaro::practice {

// A practice clock that stands still at the position a test puts it to.
struct ParkedClock {
    // The time source is constant, so the position changes only through at.
    std::shared_ptr<PracticeClock> clock = std::make_shared<PracticeClock>([] { return 0.0; });

    void at(double position) const { clock->seek(position); }
};

// The result is not const, so a test can change the profile during a session.
inline std::shared_ptr<SharedProfile> profile_at(LearnerLevel level, bool left = true, bool right = true) {
    LearnerProfile profile;
    profile.level = level;
    profile.left_practice_enabled = left;
    profile.right_practice_enabled = right;
    return std::make_shared<SharedProfile>(std::move(profile));
}

inline std::shared_ptr<const MidiLesson> lesson_of(std::vector<NoteEvent> notes) {
    auto lesson = std::make_shared<MidiLesson>();
    lesson->notes = std::move(notes);
    return lesson;
}

// Presses and releases a key on the session at a clock position.
struct Keyboard {
    // Both references must outlive the Keyboard.
    PracticeSession& session;
    const ParkedClock& clock;

    void press(double position, int note, int velocity = 64, int channel = 0) const {
        clock.at(position);
        session.record_message(MidiMessage::note_on(note, velocity, channel));
    }
    void release(double position, int note, int channel = 0) const {
        clock.at(position);
        session.record_message(MidiMessage::note_off(note, 0, channel));
    }
    void play(double from, double to, int note, int velocity = 64) const {
        press(from, note, velocity);
        release(to, note);
    }
};

}  // namespace cantaro::practice
