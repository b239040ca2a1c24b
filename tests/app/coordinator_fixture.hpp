#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/coordinator.hpp"
#include "audio/metronome_fakes.hpp"
#include "audio/preset_soundfont_bytes.hpp"
#include "audio/synth_control_fixture.hpp"
#include "audio/synth_recording_fake.hpp"
#include "support/temporary_directory.hpp"

namespace cantaro::app::test_support {

using audio::test_support::ForwardingSynthesizer;
using audio::test_support::RecordingSynthesizer;
using cantaro::test_support::TemporaryDirectory;

inline constexpr double SECONDS_PER_MEASURE = 4.0;

// A lesson in `beats`/4 at 60 quarter notes per minute: `measures` measures
// of four seconds, one right-hand note on each measure's first beat, and
// sections of two measures.
inline MidiLesson practice_lesson(int measures = 6, int beats = 4, std::string title = "Etude") {
    MidiLesson lesson;
    lesson.title = std::move(title);
    lesson.tempo_bpm = 60.0 * beats / 4.0;
    lesson.time_signature = {beats, 4};
    for (int measure = 1; measure <= measures; ++measure) {
        const double start = (measure - 1) * SECONDS_PER_MEASURE;
        lesson.measure_spans[measure] = {start, start + SECONDS_PER_MEASURE};
        lesson.notes.push_back(audio::test_support::lesson_note(60 + measure, start, start + 1.0, std::nullopt, "right")
                                   .with_measure(measure));
    }
    for (int first = 1; first <= measures; first += 2) {
        const int last = std::min(first + 1, measures);
        lesson.sections.push_back({static_cast<int>(lesson.sections.size()), (first - 1) * SECONDS_PER_MEASURE,
                                   last * SECONDS_PER_MEASURE, first, last});
    }
    return lesson;
}

// A coordinator over a synthesizer control whose synthesizer records every
// call, whose practice clock and countdown read a time the test sets, and
// whose metronome runs on a hand-driven scheduler clock.
class CoordinatorTest : public ::testing::Test {
protected:
    CoordinatorTest() {
        unsubscribe_ = bus->subscribe([this](const ApplicationEvent& event) { record(event); });
    }

    ~CoordinatorTest() override {
        coordinator.reset();
        control.reset();
        unsubscribe_();
    }

    void SetUp() override { build(); }

    // A new coordinator with `options`, into which the fixture's state,
    // profile store (unless `with_store` is false) and monotonic time go.
    ApplicationCoordinator& build(bool with_store = true, ApplicationCoordinator::Options options = {}) {
        coordinator.reset();
        control.reset();
        // A fresh scheduler clock: the last one still points at the old metronome.
        scheduler = std::make_unique<audio::testing::ManualSchedulerClock>();
        control = std::make_unique<audio::SynthesizerControl>(60.0, bus, clock, 1.0, sources());
        synth->clear();
        store = with_store ? std::make_shared<ProfileStore>(directory.path() / "profile" / "player_profile.json")
                           : nullptr;
        options.state = state;
        options.profile_store = store;
        options.monotonic_clock = [this] { return monotonic.load(); };
        coordinator = std::make_unique<ApplicationCoordinator>(*control, LearnerProfile{}, std::move(options));
        clear_events();
        return *coordinator;
    }

    // Activates a lesson and forgets the events that took.
    std::shared_ptr<const MidiLesson> activate(MidiLesson lesson = practice_lesson()) {
        auto activated =
            coordinator->activate_loaded_lesson("lessons/etude.musicxml", std::make_shared<const MidiLesson>(lesson));
        clear_events();
        return activated;
    }

    // Lets the metronome run `beats` beats of the lesson's tempo.
    void run_beats(double beats) { scheduler->advance_by(beats * control->metronome().beat_duration()); }

    // Starts practice on a section and lets the count-in run to its end.
    void start_playing(int section_index = 0, std::optional<LessonSection> section = std::nullopt) {
        ASSERT_TRUE(coordinator->start_practice(section_index, section));
        run_beats(state->practice_count_in_count() + 1);
        ASSERT_FALSE(state->practice_counting_in());
        clear_events();
    }

    void set_time(double seconds) { now.store(seconds); }

    std::vector<ApplicationEvent> events() const {
        const std::lock_guard guard(lock_);
        return events_;
    }
    // The payload value under `key` of every event of `type`, in order.
    template <typename T>
    std::vector<T> values_of(EventType type, std::string_view key) const {
        std::vector<T> found;
        for (const auto& event : events()) {
            if (event.type == type) {
                found.push_back(*event.value_if<T>(key));
            }
        }
        return found;
    }
    std::vector<std::string> statuses() const { return values_of<std::string>(EventType::STATUS, "message"); }
    std::vector<std::int64_t> counts() const {
        return values_of<std::int64_t>(EventType::PRACTICE_COUNTDOWN_CHANGED, "count");
    }
    // The kinds of the events other than notes, in order.
    std::vector<std::string> kinds() const {
        std::vector<std::string> found;
        for (const auto& event : events()) {
            found.emplace_back(to_string(event.type));
        }
        return found;
    }
    void clear_events() {
        const std::lock_guard guard(lock_);
        events_.clear();
    }

    TemporaryDirectory directory;
    std::atomic<double> now{100.0};
    std::atomic<double> monotonic{1000.0};
    std::unique_ptr<audio::testing::ManualSchedulerClock> scheduler;
    std::shared_ptr<EventBus> bus = std::make_shared<EventBus>();
    std::shared_ptr<PracticeClock> clock = std::make_shared<PracticeClock>([this] { return now.load(); });
    std::shared_ptr<ApplicationState> state = std::make_shared<ApplicationState>();
    std::shared_ptr<RecordingSynthesizer> synth = std::make_shared<RecordingSynthesizer>();
    std::shared_ptr<ProfileStore> store;
    std::unique_ptr<audio::SynthesizerControl> control;
    std::unique_ptr<ApplicationCoordinator> coordinator;

private:
    audio::SynthesizerSources sources() {
        audio::SynthesizerSources result;
        result.start_synthesizer = [target = synth](double) {
            return audio::SynthesizerStart{std::make_unique<ForwardingSynthesizer>(target), std::nullopt};
        };
        result.instrument_soundfont =
            directory.write("instrument.sf2", audio::test_support::soundfont_bytes({{"Grand", 0, 0}})).string();
        result.click_soundfont = [this] { return directory.path() / "click.sf2"; };
        result.metronome_clock = scheduler.get();
        return result;
    }

    // Note events come from the playback thread at times the test does not fix.
    void record(const ApplicationEvent& event) {
        if (event.type == EventType::NOTE_ON || event.type == EventType::NOTE_OFF) {
            return;
        }
        const std::lock_guard guard(lock_);
        events_.push_back(event);
    }

    mutable std::mutex lock_;
    std::vector<ApplicationEvent> events_;
    EventBus::Unsubscribe unsubscribe_;
};

}  // namespace cantaro::app::test_support
