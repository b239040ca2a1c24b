#pragma once

// What one hand of a lesson sounds, note by note, and a check of it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/models.hpp"

namespace cantaro::test_support {

// Lesson times are sums of seconds.
inline constexpr double SOUND_TIME_TOLERANCE = 1e-9;

struct Sound {
    int pitch;
    double start;
    double end;
};

// The notes of `hand` in lesson order.
inline std::vector<Sound> sounds_of_hand(const MidiLesson& lesson, const std::string& hand) {
    std::vector<Sound> sounds;
    for (const NoteEvent& note : lesson.notes) {
        if (note.hand == hand) {
            sounds.push_back({note.pitch, note.started_at, *note.ended_at});
        }
    }
    return sounds;
}

inline void expect_sounds(const std::vector<Sound>& actual, const std::vector<Sound>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].pitch, expected[i].pitch) << "note " << i;
        EXPECT_NEAR(actual[i].start, expected[i].start, SOUND_TIME_TOLERANCE) << "note " << i;
        EXPECT_NEAR(actual[i].end, expected[i].end, SOUND_TIME_TOLERANCE) << "note " << i;
    }
}

}  // namespace cantaro::test_support
