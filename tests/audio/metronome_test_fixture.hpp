/*
 * Provides the fixture on which the metronome tests run: a manual clock, a synth that stamps its
 * calls with that clock's time, and a metronome wired to both, plus helpers that turn the recorded
 * note-ons into comparable clicks.
 */
#pragma once

#include "audio/metronome.hpp"
#include "audio/metronome_sound.hpp"
#include "metronome_fakes.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace cantaro::audio::testing {

constexpr int CLICK_CHANNEL = 7;
constexpr double TIME_NEAR = 1e-9;

// A metronome at 60 quarter notes per minute in 4/4 on a hand-driven clock.
class MetronomeTest : public ::testing::Test {
protected:
    void SetUp() override { clock.settle(); }

    // (time, key) of every note-on so far.
    std::vector<std::pair<double, int>> clicks() const {
        std::vector<std::pair<double, int>> out;
        for (const auto& call : synth.note_ons()) {
            out.emplace_back(call.time, call.key);
        }
        return out;
    }

    void expect_clicks(const std::vector<std::pair<double, int>>& expected) const {
        const auto actual = clicks();
        // ASSERT_EQ leaves this function on a size mismatch, which keeps the loop from indexing
        // past the shorter list; the calling test carries on.
        ASSERT_EQ(actual.size(), expected.size());
        for (std::size_t i = 0; i < actual.size(); ++i) {
            EXPECT_NEAR(actual[i].first, expected[i].first, TIME_NEAR) << "click " << i;
            EXPECT_EQ(actual[i].second, expected[i].second) << "click " << i;
        }
    }

    // Declaration order matters: the synth and the metronome are built on the clock, and reverse
    // destruction removes the metronome before the objects it uses.
    ManualSchedulerClock clock;
    RecordingMetronomeSynth synth{clock};
    Metronome metronome{synth, CLICK_CHANNEL, 60.0, {}, clock};
};

inline constexpr int A = ACCENT_NOTE;
inline constexpr int R = REGULAR_NOTE;

}  // namespace cantaro::audio::testing
