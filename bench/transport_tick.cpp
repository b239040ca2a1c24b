// The view's per-frame tick through the bridge during a running practice
// round (clock, practice loop, live figures, resume point, cursor frame and
// highlights), on the largest bundled lesson and on generated scores of 500,
// 2,000 and 3,200 measures (the last inside the engraving's limit of 40,000
// notes): its median, 99th percentile and worst tick must
// stay below a 60 fps frame (16 ms) and flat in the lesson's length. The
// ticks come a frame apart, as the view's timer gives them: between ticks
// the GUI thread runs its events, installing what workers made ahead (pages),
// whose longest turn "worst_events_us" reports; "waiting_ticks" counts the ticks during which
// the cursor waited for a page from a worker, "still_ticks" those after
// which it had not moved (a worker held the score, or it waited). Also the falling notes of a four-second
// window on the densest passage of the largest bundled lesson.
#include <algorithm>
#include <chrono>
#include <optional>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_bridge.hpp"
#include "bench_scores.hpp"
#include "foundation/numeric.hpp"

namespace {

namespace fs = std::filesystem;
using cantaro::LessonSection;
using cantaro::bench::BridgeRig;
using cantaro::bench::CountingToolkit;

constexpr int TICKS = 2000;
constexpr double FRAME_SECONDS = 0.016;
constexpr auto FRAME = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
    std::chrono::duration<double>(FRAME_SECONDS));
constexpr double FALLING_WINDOW_SECONDS = 4.0;
constexpr double MEDIAN = 0.5;
constexpr double P99 = 0.99;
// A tick longer than this takes a tenth of a frame: counted, as one that comes at every line
// would show in the frames where a rare one does not.
constexpr double LONG_TICK_SECONDS = 0.0016;

double percentile_microseconds(std::vector<double> seconds, double fraction) {
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(seconds.size() - 1));
    std::nth_element(seconds.begin(), seconds.begin() + static_cast<std::ptrdiff_t>(index), seconds.end());
    return seconds[index] * 1e6;
}

double worst_microseconds(const std::vector<double>& seconds) {
    return *std::max_element(seconds.begin(), seconds.end()) * 1e6;
}

// The second half of the lesson as one practice range: the ticks run deep
// into the lesson, where a cost that grows with the position would show.
LessonSection second_half(const BridgeRig& rig) {
    const auto& measures = rig.bridge->_timeline->ordered_measures;
    const auto& first = measures.at(measures.size() / 2);
    const auto& last = measures.back();
    return LessonSection{.index = 0,
                         .start_time = first.start,
                         .end_time = last.end,
                         .start_measure = first.printed,
                         .end_measure = last.printed};
}

// Starts a round on `section` and waits until its count-in has ended. The
// view ticks through the count-in: its first tick asks for the cursor's page.
bool start_round(BridgeRig& rig, const LessonSection& section) {
    rig.bridge->_practice_mode = true;
    rig.bridge->_custom_practice_section = section;
    if (!rig.coordinator.start_practice(0, section)) {
        return false;
    }
    rig.bridge->tickCursor();
    const bool running = cantaro::bench::run_events_until([&] { return rig.clock->is_running(); });
    rig.bridge->_reset_live_practice_metrics();
    return running && rig.settle();
}

// One presentation frame at every step of the ticks to come, so that the
// score geometry's caches hold every system the round will reach. Made once
// the workers are done with the score (the page ahead), while it is held.
bool warm_up(BridgeRig& rig, const LessonSection& section, double step) {
    std::optional<cantaro::qt::ScoreAccess::Hold> hold;
    if (!cantaro::bench::run_events_until([&] { return (hold = rig.bridge->_score_access->try_hold()).has_value(); })) {
        return false;
    }
    const auto mapping = rig.bridge->_score_lesson_mapping();
    for (int tick = 0; tick <= TICKS; ++tick) {
        const double seconds = section.start_time + tick * step;
        (*hold)->frame_at_lesson_time(cantaro::round_half_even_int(seconds * 1000.0), mapping);
    }
    return true;
}

// Runs the GUI thread's events from a tick that began at `tick_begun` until
// the view's timer gives the next.
void run_events_until_next_frame(std::chrono::steady_clock::time_point tick_begun,
                                 cantaro::bench::StallMeter& events) {
    const auto next_frame = tick_begun + FRAME;
    do {
        events.measure([] { QCoreApplication::processEvents(); });
        std::this_thread::sleep_until(
            std::min(next_frame, std::chrono::steady_clock::now() + cantaro::bench::WAIT_STEP));
    } while (std::chrono::steady_clock::now() < next_frame);
}

// state.range(0): 1 when the geometry's caches are warm, 0 for a first pass
// through the score as a learner makes it.
void run_ticks(benchmark::State& state, const fs::path& path) {
    BridgeRig rig({path});
    if (!rig.open_for_view(path)) {
        state.SkipWithError("The lesson did not open");
        return;
    }
    const LessonSection section = second_half(rig);
    if (!start_round(rig, section)) {
        state.SkipWithError("The round did not start");
        return;
    }
    // Frames of the view's timer, spread so that the round never ends.
    const double step = std::min(FRAME_SECONDS, (section.end_time - section.start_time) / (TICKS + 1));
    if (state.range(0) != 0 && !warm_up(rig, section, step)) {
        state.SkipWithError("The score stayed busy");
        return;
    }
    std::vector<double> wall;
    std::vector<double> cpu;
    wall.reserve(TICKS);
    cpu.reserve(TICKS);
    const auto& host = cantaro::bench::whole_score_host().toolkit;
    const std::uint64_t host_calls_before = host->calls();
    const double host_wait_before = host->waited_seconds();
    int ticks_asking_host = 0;
    int waiting_ticks = 0;
    int still_ticks = 0;
    cantaro::bench::StallMeter events;
    for (auto _ : state) {
        rig.now.store(rig.now.load() + step);
        const double cursor_before = rig.bridge->cursorX();
        const std::uint64_t calls_begun = CountingToolkit::calls_on_this_thread();
        const double cpu_begun = cantaro::bench::thread_cpu_seconds();
        const auto begun = std::chrono::steady_clock::now();
        rig.bridge->tickCursor();
        wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
        cpu.push_back(cantaro::bench::thread_cpu_seconds() - cpu_begun);
        ticks_asking_host += CountingToolkit::calls_on_this_thread() != calls_begun ? 1 : 0;
        waiting_ticks += rig.bridge->scoreLoading() ? 1 : 0;
        still_ticks += rig.bridge->cursorX() == cursor_before ? 1 : 0;
        state.PauseTiming();
        run_events_until_next_frame(begun, events);
        state.ResumeTiming();
    }
    // Round trips to the engraving host while ticking (from any thread), and their wait.
    state.counters["host_calls"] = static_cast<double>(host->calls() - host_calls_before);
    state.counters["ticks_asking_host"] = ticks_asking_host;
    state.counters["host_wait_ms"] = (host->waited_seconds() - host_wait_before) * 1e3;
    state.counters["median_us"] = percentile_microseconds(wall, MEDIAN);
    state.counters["p99_us"] = percentile_microseconds(wall, P99);
    state.counters["worst_us"] = worst_microseconds(wall);
    state.counters["long_ticks"] = static_cast<double>(
        std::count_if(wall.begin(), wall.end(), [](double seconds) { return seconds > LONG_TICK_SECONDS; }));
    state.counters["cpu_median_us"] = percentile_microseconds(cpu, MEDIAN);
    state.counters["cpu_p99_us"] = percentile_microseconds(cpu, P99);
    state.counters["worst_events_us"] = events.worst_milliseconds() * 1e3;
    state.counters["waiting_ticks"] = waiting_ticks;
    state.counters["still_ticks"] = still_ticks;
    state.counters["measures"] = static_cast<double>(rig.bridge->_timeline->ordered_measures.size());
    state.counters["cursor_visible"] = rig.bridge->cursorVisible() ? 1.0 : 0.0;
}

void BM_TickOnLargestBundledLesson(benchmark::State& state) {
    const fs::path path = cantaro::bench::largest_bundled_lesson();
    run_ticks(state, path);
    state.SetLabel(path.filename().string());
}
BENCHMARK(BM_TickOnLargestBundledLesson)
    ->ArgName("warm")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(TICKS);

// state.range(1): the score's measures.
void BM_TickOnGeneratedScore(benchmark::State& state) {
    const cantaro::bench::GeneratedScore score(static_cast<int>(state.range(1)));
    run_ticks(state, score.path());
}
BENCHMARK(BM_TickOnGeneratedScore)
    ->ArgNames({"warm", "measures"})
    ->ArgsProduct({{0, 1}, {500, 2000, 3200}})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(TICKS);

// The start of the four seconds holding the most note onsets.
double densest_window_start(const std::vector<double>& starts) {
    double best_start = 0.0;
    std::ptrdiff_t best_count = -1;
    for (auto first = starts.begin(); first != starts.end(); ++first) {
        const auto count = std::upper_bound(first, starts.end(), *first + FALLING_WINDOW_SECONDS) - first;
        if (count > best_count) {
            best_count = count;
            best_start = *first;
        }
    }
    return best_start;
}

void BM_FallingNotesOnDensestPassage(benchmark::State& state) {
    const fs::path path = cantaro::bench::largest_bundled_lesson();
    BridgeRig rig({path});
    if (!rig.open_for_view(path)) {
        state.SkipWithError("The lesson did not open");
        return;
    }
    rig.clock->seek(densest_window_start(rig.bridge->_timeline->starts));
    std::size_t notes = 0;
    for (auto _ : state) {
        notes = static_cast<std::size_t>(rig.bridge->visibleNotes(FALLING_WINDOW_SECONDS).size());
        benchmark::DoNotOptimize(notes);
    }
    state.counters["notes"] = static_cast<double>(notes);
    state.SetLabel(path.filename().string());
}
BENCHMARK(BM_FallingNotesOnDensestPassage)->Unit(benchmark::kMicrosecond);

}  // namespace
