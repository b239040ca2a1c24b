/*
 * Provides short builders for NoteEvent values and a comparison of note lists, shared by the tests
 * of expressive playing. Expected notes are built the same way as inputs and then compared
 * position by position, so their order matters.
 */
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "foundation/models.hpp"

namespace cantaro::practice::testing {

// Realised times come from sums of seconds, so they are compared to within rounding.
inline constexpr double TIME_TOLERANCE = 1e-9;

// Without an end time the note stays open, which is different from an end equal to its onset.
inline NoteEvent note(std::optional<std::string> hand, int pitch, double started_at,
                      std::optional<double> ended_at = std::nullopt) {
    NoteEvent event;
    event.pitch = pitch;
    event.started_at = started_at;
    event.ended_at = ended_at;
    event.hand = std::move(hand);
    return event;
}

inline NoteEvent right(int pitch, double started_at, std::optional<double> ended_at = std::nullopt) {
    return note("right", pitch, started_at, ended_at);
}

inline NoteEvent left(int pitch, double started_at, std::optional<double> ended_at = std::nullopt) {
    return note("left", pitch, started_at, ended_at);
}

// Times are compared to within TIME_TOLERANCE; everything else exactly.
inline void expect_same_notes(const std::vector<NoteEvent>& actual, const std::vector<NoteEvent>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    // Two absent times match, but an absent and a present one do not. A NaN time matches nothing,
    // not even another NaN.
    const auto near = [](const std::optional<double>& a, const std::optional<double>& b) {
        return a.has_value() == b.has_value() && (!a || std::abs(*a - *b) < TIME_TOLERANCE);
    };
    for (std::size_t i = 0; i < actual.size(); ++i) {
        const auto& a = actual[i];
        const auto& e = expected[i];
        // The number set by with_written_note is not compared, so expected notes may omit it. The
        // failure text shows only pitch and times; a mismatch without a visible difference lies in
        // another field.
        EXPECT_TRUE(a.pitch == e.pitch && a.velocity == e.velocity && a.measure == e.measure &&
                    a.hand == e.hand && a.beam == e.beam && a.stem_direction == e.stem_direction &&
                    near(a.started_at, e.started_at) && near(a.ended_at, e.ended_at) &&
                    near(a.notation_started_at, e.notation_started_at) &&
                    near(a.sounding_ended_at, e.sounding_ended_at))
            << "note " << i << ": pitch " << a.pitch << " " << a.started_at << "-"
            << a.ended_at.value_or(-1.0) << ", expected pitch " << e.pitch << " " << e.started_at << "-"
            << e.ended_at.value_or(-1.0);
    }
}

}  // namespace cantaro::practice::testing
