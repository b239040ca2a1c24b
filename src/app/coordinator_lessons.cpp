#include <algorithm>

#include "app/coordinator.hpp"
#include "app/status_text.hpp"
#include "practice/timeline.hpp"

namespace cantaro::app {

std::shared_ptr<const MidiLesson> ApplicationCoordinator::load_lesson(const std::filesystem::path& source_path) {
    {
        const Operation operation(*this);
        _prepare_lesson_activation();
    }
    // Parsed without the practice lock: a large score takes a while.
    auto lesson = std::make_shared<const MidiLesson>(lesson_loader_(source_path));
    const Operation operation(*this);
    return _activate_loaded_lesson(source_path, std::move(lesson));
}

std::shared_ptr<const MidiLesson> ApplicationCoordinator::activate_loaded_lesson(
    const std::filesystem::path& source_path, std::shared_ptr<const MidiLesson> lesson) {
    const Operation operation(*this);
    _prepare_lesson_activation();
    return _activate_loaded_lesson(source_path, std::move(lesson));
}

// A practice on the old lesson ends with it, as when unloading.
void ApplicationCoordinator::_prepare_lesson_activation() {
    cancel_practice();
    stop_playback();
    clock_->seek(0.0);
}

std::shared_ptr<const MidiLesson> ApplicationCoordinator::_activate_loaded_lesson(
    const std::filesystem::path& source_path, std::shared_ptr<const MidiLesson> lesson) {
    state_->update([&](ApplicationState::Values& values) {
        values.current_lesson = lesson;
        values.current_lesson_path = source_path;
        values.practice_active = false;
        values.practice_section_index = 0;
        values.practice_section_override.reset();
    });
    _reset_practice_rounds();
    synth_control_.configure_metronome(*lesson);
    publish(EventType::LESSON_LOADED, {{"lesson", lesson}});
    set_status(loaded_lesson_status(*lesson));
    return lesson;
}

void ApplicationCoordinator::unload_lesson() {
    const Operation operation(*this);
    cancel_practice();
    stop_playback();
    synth_control_.disarm_metronome();
    state_->update([](ApplicationState::Values& values) {
        values.current_lesson.reset();
        values.current_lesson_path.reset();
        values.practice_section_index = 0;
        values.practice_section_override.reset();
    });
    set_status(CHOOSE_LESSON_STATUS);
}

void ApplicationCoordinator::start_lesson_playback(const std::optional<LessonSection>& section, double position,
                                                   const std::function<void()>& on_ready) {
    synth_control_.start_lesson_playback(state_->current_lesson(), section, position, on_ready);
}

// Listening goes on from the clock's position; from the lesson's end it
// starts again at the beginning, or Play would only stop there once more.
double ApplicationCoordinator::listening_start(const MidiLesson& lesson) const {
    const double position = clock_->position();
    return position >= practice::lesson_duration(lesson) ? 0.0 : position;
}

bool ApplicationCoordinator::start_playback() {
    const Operation operation(*this);
    const auto lesson = state_->current_lesson();
    if (!lesson) {
        set_status("Choose a lesson first");
        return false;
    }
    const double position = listening_start(*lesson);
    clock_->stop();
    clock_->seek(position);
    synth_control_.synchronize_metronome(position);
    start_lesson_playback(std::nullopt, position, [this, position] {
        clock_->start(state_->practice_speed(), position);
        synth_control_.start_metronome(position);
    });
    state_->update([](ApplicationState::Values& values) {
        values.playback_active = true;
        values.playback_paused = false;
    });
    set_status("Playback started");
    return true;
}

bool ApplicationCoordinator::pause_playback() {
    const Operation operation(*this);
    if (!state_->playback_active() || state_->playback_paused()) {
        return false;
    }
    synth_control_.stop_lesson_playback();
    synth_control_.stop_metronome();
    clock_->stop();
    state_->set_playback_paused(true);
    set_status("Playback paused");
    return true;
}

bool ApplicationCoordinator::resume_playback() {
    const Operation operation(*this);
    if (!state_->playback_active() || !state_->playback_paused()) {
        return false;
    }
    const auto lesson = state_->current_lesson();
    const double paused_at = clock_->position();
    const double position = lesson ? listening_start(*lesson) : paused_at;
    clock_->seek(position);
    synth_control_.synchronize_metronome(position);
    start_lesson_playback(std::nullopt, position, [this, position] {
        clock_->resume();
        synth_control_.start_metronome(position);
    });
    state_->set_playback_paused(false);
    // From the end it plays again from the beginning: a start, as the learner hears it.
    set_status(position == paused_at ? "Playback resumed" : "Playback started");
    return true;
}

double ApplicationCoordinator::seek_playback(double position) {
    const Operation operation(*this);
    const auto lesson = state_->current_lesson();
    if (!lesson) {
        return 0.0;
    }
    const double target = std::max(0.0, std::min(practice::lesson_duration(*lesson), position));
    const bool active = state_->playback_active();
    const bool was_running = active && !state_->playback_paused();
    if (active) {
        synth_control_.stop_lesson_playback();
    }
    if (was_running) {
        clock_->stop();
    }
    clock_->seek(target);
    synth_control_.synchronize_metronome(target);
    if (was_running) {
        start_lesson_playback(std::nullopt, target, [this, target] {
            clock_->resume();
            synth_control_.start_metronome(target);
        });
    }
    set_status(position_status(target));
    return target;
}

void ApplicationCoordinator::stop_playback() {
    const Operation operation(*this);
    if (state_->playback_active()) {
        synth_control_.stop_lesson_playback();
    }
    synth_control_.stop_metronome();
    clock_->stop();
    state_->update([](ApplicationState::Values& values) {
        values.playback_active = false;
        values.playback_paused = false;
    });
}

}  // namespace cantaro::app
