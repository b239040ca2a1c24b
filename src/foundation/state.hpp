#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/models.hpp"

namespace cantaro {

// The state the learner sees. It is read and written from the GUI thread, the
// metronome's thread and worker threads, so every field sits behind one lock:
// each accessor is atomic, and `update` changes several fields at once.
class ApplicationState {
public:
    struct Values {
        std::string status_message = "Ready to play";
        // Shared, not copied: readers on other threads get the same lesson.
        std::shared_ptr<const MidiLesson> current_lesson;
        std::optional<std::filesystem::path> current_lesson_path;
        double practice_speed = 1.0;
        bool practice_active = false;
        bool practice_paused = false;
        bool practice_counting_in = false;
        int practice_count_in_count = 0;
        int practice_section_index = 0;
        std::optional<LessonSection> practice_section_override;
        int practice_round = 1;
        int practice_round_countdown = 0;
        bool practice_analyzing = false;
        bool playback_active = false;
        bool playback_paused = false;
        // Kept for the record's shape; nothing reads or writes them.
        bool settings_open = false;
        bool lesson_picker_open = false;

        bool operator==(const Values&) const = default;
    };

    ApplicationState() = default;
    ApplicationState(const ApplicationState&) = delete;
    ApplicationState& operator=(const ApplicationState&) = delete;

    // A consistent copy of every field.
    Values snapshot() const;

    // Applies `change` to the fields under the lock and returns its result.
    // `change` must only work on the fields: it runs while the lock is held.
    template <typename Change>
    auto update(Change&& change) {
        std::lock_guard guard(lock_);
        return std::forward<Change>(change)(values_);
    }

    std::string status_message() const { return get(&Values::status_message); }
    void set_status_message(std::string value) { set(&Values::status_message, std::move(value)); }
    std::shared_ptr<const MidiLesson> current_lesson() const { return get(&Values::current_lesson); }
    void set_current_lesson(std::shared_ptr<const MidiLesson> value) {
        set(&Values::current_lesson, std::move(value));
    }
    std::optional<std::filesystem::path> current_lesson_path() const {
        return get(&Values::current_lesson_path);
    }
    void set_current_lesson_path(std::optional<std::filesystem::path> value) {
        set(&Values::current_lesson_path, std::move(value));
    }
    double practice_speed() const { return get(&Values::practice_speed); }
    void set_practice_speed(double value) { set(&Values::practice_speed, value); }
    bool practice_active() const { return get(&Values::practice_active); }
    void set_practice_active(bool value) { set(&Values::practice_active, value); }
    bool practice_paused() const { return get(&Values::practice_paused); }
    void set_practice_paused(bool value) { set(&Values::practice_paused, value); }
    bool practice_counting_in() const { return get(&Values::practice_counting_in); }
    void set_practice_counting_in(bool value) { set(&Values::practice_counting_in, value); }
    int practice_count_in_count() const { return get(&Values::practice_count_in_count); }
    void set_practice_count_in_count(int value) { set(&Values::practice_count_in_count, value); }
    int practice_section_index() const { return get(&Values::practice_section_index); }
    void set_practice_section_index(int value) { set(&Values::practice_section_index, value); }
    std::optional<LessonSection> practice_section_override() const {
        return get(&Values::practice_section_override);
    }
    void set_practice_section_override(std::optional<LessonSection> value) {
        set(&Values::practice_section_override, std::move(value));
    }
    int practice_round() const { return get(&Values::practice_round); }
    void set_practice_round(int value) { set(&Values::practice_round, value); }
    int practice_round_countdown() const { return get(&Values::practice_round_countdown); }
    void set_practice_round_countdown(int value) { set(&Values::practice_round_countdown, value); }
    bool practice_analyzing() const { return get(&Values::practice_analyzing); }
    void set_practice_analyzing(bool value) { set(&Values::practice_analyzing, value); }
    bool playback_active() const { return get(&Values::playback_active); }
    void set_playback_active(bool value) { set(&Values::playback_active, value); }
    bool playback_paused() const { return get(&Values::playback_paused); }
    void set_playback_paused(bool value) { set(&Values::playback_paused, value); }

private:
    template <typename T>
    T get(T Values::*field) const {
        std::lock_guard guard(lock_);
        return values_.*field;
    }

    template <typename T>
    void set(T Values::*field, T value) {
        std::lock_guard guard(lock_);
        values_.*field = std::move(value);
    }

    mutable std::mutex lock_;
    Values values_;
};

}  // namespace cantaro
