// The timeline's lookup that the GUI thread makes every frame, the measure
// playing at the position, on generated two-staff scores of 500 and 4,000
// measures: its cost must not grow with the score.
#include <cmath>

#include <benchmark/benchmark.h>

#include "bench_scores.hpp"
#include "practice/loaders/musicxml.hpp"
#include "practice/timeline.hpp"

namespace {

// Positions jump through the lesson by this stride, so a run visits every part of it.
constexpr double POSITION_STRIDE_SECONDS = 0.997;

void BM_MeasureAtOnGeneratedScore(benchmark::State& state) {
    const cantaro::bench::GeneratedScore score(static_cast<int>(state.range(0)));
    const cantaro::MidiLesson lesson = cantaro::practice::MusicXmlLessonLoader().load(score.path());
    const auto timeline = cantaro::practice::LessonTimeline::from_lesson(&lesson);
    const double end = timeline.ordered_measures.back().end;
    double position = 0.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(timeline.measure_at(position));
        position = std::fmod(position + POSITION_STRIDE_SECONDS, end);
    }
    state.counters["measures"] = static_cast<double>(timeline.ordered_measures.size());
}
BENCHMARK(BM_MeasureAtOnGeneratedScore)->ArgName("measures")->Arg(500)->Arg(4000)->Unit(benchmark::kNanosecond);

}  // namespace
