// The lesson's life in the view's bridge on the largest bundled lesson: the
// switch to the selected section's excerpt and back to the whole score (both
// run on the GUI thread at every round's start and stop, so they must stay
// well under 100 ms), and a background load from the slot call to the commit.
#include <chrono>
#include <filesystem>

#include <benchmark/benchmark.h>

#include "bench_bridge.hpp"
#include "bench_scores.hpp"

namespace {

namespace fs = std::filesystem;
using cantaro::bench::BridgeRig;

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

// From `startLessonLoad` to the commit that shows page 1, alternating two
// lessons so that every load replaces the score.
void BM_BackgroundLoad(benchmark::State& state) {
    const fs::path largest = cantaro::bench::largest_bundled_lesson();
    const fs::path other = fs::path(CANTARO_SOURCE_DIR) / "lessons" / "c-major-scale.musicxml";
    BridgeRig rig({largest, other});
    if (!rig.open(other)) {
        state.SkipWithError("The first lesson did not open");
        return;
    }
    bool to_largest = true;
    for (auto _ : state) {
        const auto& path = to_largest ? largest : other;
        if (!rig.open(path)) {
            state.SkipWithError("The load did not finish");
            return;
        }
        to_largest = !to_largest;
    }
    state.SetLabel("alternating " + largest.filename().string() + " and " + other.filename().string());
}
BENCHMARK(BM_BackgroundLoad)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
