/*
 * Checks the shared application state: its defaults, the independence of its fields, grouped
 * updates and reading while another thread writes. Single fields go through getters and setters,
 * snapshot() returns the values together, and update() runs a callback on them and hands back its
 * result.
 */
#include "foundation/state.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace cantaro {
namespace {

TEST(ApplicationStateTest, FreshStateHoldsTheDefaults) {
    const ApplicationState state;
    const auto values = state.snapshot();
    EXPECT_EQ(values.status_message, "Ready to play");
    EXPECT_FALSE(values.current_lesson);
    EXPECT_FALSE(values.current_lesson_path);
    EXPECT_EQ(values.practice_speed, 1.0);
    EXPECT_EQ(values.practice_round, 1);
    EXPECT_EQ(
        values.practice_count_in_count + values.practice_section_index + values.practice_round_countdown, 0);
    EXPECT_FALSE(values.practice_active || values.practice_paused || values.practice_counting_in ||
                 values.practice_analyzing || values.playback_active || values.playback_paused ||
                 values.settings_open || values.lesson_picker_open);
    EXPECT_FALSE(values.practice_section_override);
    EXPECT_EQ(values, ApplicationState::Values{});
}

TEST(ApplicationStateTest, StatesAndFieldsAreIndependent) {
    ApplicationState first;
    const ApplicationState second;
    // The override carries its own section number, 2, yet the separate section index stays at 0,
    // and setting that index later leaves the override alone.
    first.set_practice_section_override(LessonSection{2, 4.0, 8.0, 3, 4});
    EXPECT_EQ(first.practice_section_index(), 0);
    first.set_practice_section_index(5);
    EXPECT_EQ(first.practice_section_override(), (LessonSection{2, 4.0, 8.0, 3, 4}));
    first.set_status_message("Loaded");
    EXPECT_EQ(second.status_message(), "Ready to play");
    EXPECT_EQ(second.practice_section_index(), 0);
}

TEST(ApplicationStateTest, UpdateChangesSeveralFieldsAtOnce) {
    ApplicationState state;
    auto lesson = std::make_shared<MidiLesson>();
    lesson->title = "Minuet";
    state.set_practice_active(true);
    // The callback works on the values directly, so lesson, path and flags change in one step. Its
    // return value comes back through update().
    const int round = state.update([&](ApplicationState::Values& values) {
        values.current_lesson = lesson;
        values.current_lesson_path = "minuet.musicxml";
        values.practice_active = false;
        values.practice_round = 1;
        return values.practice_round;
    });
    EXPECT_EQ(round, 1);
    EXPECT_EQ(state.current_lesson()->title, "Minuet");
    EXPECT_EQ(state.current_lesson_path(), std::filesystem::path("minuet.musicxml"));
    EXPECT_FALSE(state.practice_active());
}

TEST(ApplicationStateTest, ReadersOnOtherThreadsSeeWholeValues) {
    ApplicationState state;
    // Alternating a long and a short text makes a half-written string visible to the reader.
    const std::string long_status(256, 'x');
    // Declared after the state and text it uses: its destructor requests a stop and joins before
    // either is destroyed.
    std::jthread writer([&](const std::stop_token& stop) {
        for (int i = 0; !stop.stop_requested(); ++i) {
            state.set_status_message(i % 2 == 0 ? long_status : "Counting in");
            state.set_practice_count_in_count(i % 4);
        }
    });
    constexpr int READS = 2000;
    for (int i = 0; i < READS; ++i) {
        const std::string status = state.status_message();
        // The default text is allowed too, since reads may begin before the first write.
        EXPECT_TRUE(status == long_status || status == "Counting in" || status == "Ready to play");
        EXPECT_LT(state.practice_count_in_count(), 4);
    }
}

}  // namespace
}  // namespace cantaro
