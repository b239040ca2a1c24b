// The lesson's life in the view's bridge on the largest bundled lesson: the
// switch to the selected section's excerpt and back to the whole score (both
// run on the GUI thread at every round's start and stop, so they must stay
// well under 100 ms), and a background load from the slot call to the commit
// (also of a generated 500-measure score).
#include <chrono>
#include <filesystem>

#include <benchmark/benchmark.h>

#include "bench_bridge.hpp"
#include "bench_scores.hpp"

namespace {

namespace fs = std::filesystem;
using cantaro::bench::BridgeRig;

constexpr int GENERATED_MEASURES = 500;

void BM_ExcerptSwitchAndRestore(benchmark::State& state) {
    const fs::path path = cantaro::bench::largest_bundled_lesson();
    BridgeRig rig({path});
    if (!rig.open(path)) {
        state.SkipWithError("The lesson did not open");
        return;
    }
    const bool excerpt = state.range(0) != 0;
    for (auto _ : state) {
        if (excerpt) {
            rig.bridge->_activate_section_score();
            state.PauseTiming();
            rig.bridge->_restore_full_score();
            state.ResumeTiming();
        } else {
            state.PauseTiming();
            rig.bridge->_activate_section_score();
            state.ResumeTiming();
            rig.bridge->_restore_full_score();
        }
    }
    state.SetLabel((excerpt ? "excerpt of the first section, " : "whole score, ") + path.filename().string());
}
BENCHMARK(BM_ExcerptSwitchAndRestore)->ArgName("excerpt")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// From `startLessonLoad` to the commit that shows page 1, alternating the
// lesson with a small one so that every load replaces the score.
void run_background_loads(benchmark::State& state, const fs::path& lesson) {
    const fs::path other = fs::path(CANTARO_SOURCE_DIR) / "lessons" / "c-major-scale.musicxml";
    BridgeRig rig({lesson, other});
    if (!rig.open(other)) {
        state.SkipWithError("The first lesson did not open");
        return;
    }
    bool to_lesson = true;
    for (auto _ : state) {
        if (!rig.open(to_lesson ? lesson : other)) {
            state.SkipWithError("The load did not finish");
            return;
        }
        to_lesson = !to_lesson;
    }
    state.SetLabel("alternating " + lesson.filename().string() + " and " + other.filename().string());
}

void BM_BackgroundLoad(benchmark::State& state) {
    run_background_loads(state, cantaro::bench::largest_bundled_lesson());
}
BENCHMARK(BM_BackgroundLoad)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_BackgroundLoadOfGeneratedScore(benchmark::State& state) {
    const cantaro::bench::GeneratedScore score(GENERATED_MEASURES);
    run_background_loads(state, score.path());
}
BENCHMARK(BM_BackgroundLoadOfGeneratedScore)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
