// Time of one practice-loop tick, which the score view makes on every frame:
// while a round plays (nothing to do) and during the countdown between two
// rounds (the seconds left are computed, the status changes only once a second).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/coordinator.hpp"
#include "bench_synthesizer.hpp"

namespace {

using namespace cantaro;
using namespace cantaro::audio;

// A fast count-in: five beats take half a second.
constexpr double COUNT_IN_BPM = 600.0;
constexpr double SECONDS_PER_MEASURE = 2.0;
constexpr int MEASURES = 8;
constexpr auto COUNT_IN_LIMIT = std::chrono::seconds(10);
constexpr double COUNTDOWN_START = 1000.0;

MidiLesson lesson() {
    MidiLesson lesson;
    lesson.title = "Benchmark";
    lesson.tempo_bpm = COUNT_IN_BPM;
    for (int measure = 1; measure <= MEASURES; ++measure) {
        const double start = (measure - 1) * SECONDS_PER_MEASURE;
        lesson.measure_spans[measure] = {start, start + SECONDS_PER_MEASURE};
        lesson.notes.push_back(NoteEvent{}.with_pitch(60).with_started_at(start).with_ended_at(start + 1.0));
    }
    lesson.sections = {{0, 0.0, MEASURES * SECONDS_PER_MEASURE, 1, MEASURES}};
    return lesson;
}

void BM_TickPracticeLoop(benchmark::State& state) {
    if (!std::filesystem::exists(bench::GM_SOUNDFONT)) {
        state.SkipWithError("General MIDI SoundFont not installed");
        return;
    }
    SynthesizerControl control(72.0, nullptr, nullptr, 1.0, bench::silent_sources());
    {
        app::ApplicationCoordinator coordinator(control, LearnerProfile{});
        coordinator.activate_loaded_lesson("benchmark.musicxml", std::make_shared<const MidiLesson>(lesson()));
        coordinator.start_practice();
        const auto limit = std::chrono::steady_clock::now() + COUNT_IN_LIMIT;
        while (coordinator.state().practice_counting_in() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (coordinator.state().practice_counting_in()) {
            state.SkipWithError("The count-in did not end");
            return;
        }
        const bool countdown = state.range(0) != 0;
        if (countdown) {
            coordinator.complete_practice_round(COUNTDOWN_START);
        }
        // Frames within one second of the countdown: the number shown stays the same.
        double now = COUNTDOWN_START + 0.1;
        for (auto _ : state) {
            benchmark::DoNotOptimize(coordinator.tick_practice_loop(now));
            now = now < COUNTDOWN_START + 0.9 ? now + 1e-6 : COUNTDOWN_START + 0.1;
        }
        state.SetLabel(countdown ? "countdown between rounds" : "round playing");
        coordinator.cancel_practice();
    }
    control.cleanup();
}
BENCHMARK(BM_TickPracticeLoop)->Arg(0)->Arg(1);

}  // namespace
