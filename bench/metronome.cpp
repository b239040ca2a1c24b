/*
 * Times three parts of the metronome's work: building the click SoundFont, building a click
 * timeline for a 4000-second lesson, and finding the next click on such a timeline. The lesson's
 * measure spans are made before the timed loops.
 */
#include "audio/click_alignment.hpp"
#include "audio/click_timeline.hpp"
#include "audio/metronome_sound.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace cantaro::audio;

constexpr int LONG_LESSON_MEASURES = 2000;
constexpr double BAR_SECONDS = 2.0;

MeasureSpans long_lesson() {
    MeasureSpans spans;
    for (int measure = 1; measure <= LONG_LESSON_MEASURES; ++measure) {
        spans[measure] = {(measure - 1) * BAR_SECONDS, measure * BAR_SECONDS};
    }
    return spans;
}

// The whole click SoundFont, built at every synthesizer set-up.
void BM_BuildClickSoundFont(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(_build_soundfont());
    }
}
BENCHMARK(BM_BuildClickSoundFont);

// Built under the metronome's lock, so its cost is what callers may wait.
void BM_BuildLongClickTimeline(benchmark::State& state) {
    const MeasureSpans spans = long_lesson();
    for (auto _ : state) {
        benchmark::DoNotOptimize(build_click_timeline(spans, {}, {}, {written_beat_duration(120.0, 4), 4}));
    }
}
BENCHMARK(BM_BuildLongClickTimeline);

void BM_AlignOnLongTimeline(benchmark::State& state) {
    const ClickTimeline timeline = build_click_timeline(long_lesson(), {}, {}, {written_beat_duration(120.0, 4), 4});
    const ClickTempo tempo{120.0, 4, 4, 1.0};
    double position = 0.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(align_next_click(timeline, position, tempo));
        // Steps of 0.37 s do not divide the 2-second bar, so the queries fall at varied places in
        // it. The return to 0.0 comes after a position past 4000 s has been used once.
        position = position > LONG_LESSON_MEASURES * BAR_SECONDS ? 0.0 : position + 0.37;
    }
}
BENCHMARK(BM_AlignOnLongTimeline);

}  // namespace
