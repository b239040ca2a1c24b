// Engraving through the real Verovio host: a lesson's load, first page and
// Qt tiles in the continuous layout the view uses (the largest bundled
// lesson and a generated 500-measure score), the opening of a real piece
// (of median size, and the largest) on a new host, the Qt rewrite and tiles of a
// long continuous page alone, the cost of one host round trip, and the
// whole opening of scores just inside the engraving limits: shapes pressing
// on one limit each, and seeded mixes of every kind.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_process.hpp"
#include "bench_scores.hpp"
#include "foundation/exceptions.hpp"
#include "limit_scores.hpp"
#include "../tests/support/mixed_scores.hpp"
#include "score/host/verovio_host.hpp"
#include "score/verovio_service.hpp"

namespace {

namespace fs = std::filesystem;
using cantaro::bench::CorpusPiece;
using cantaro::score::PageSize;
using cantaro::score::VerovioHostToolkit;
using cantaro::score::VerovioScoreService;

// The view lays the score out at twice the width of its 1200-wide score area.
constexpr double VIEW_LAYOUT_WIDTH = 2400.0;
constexpr int GENERATED_MEASURES = 500;
// The mixed shapes drawn, from seeds counted on from this one.
constexpr std::uint64_t MIXED_SHAPE_SEED = 20261224;
constexpr int MIXED_SHAPES = 300;

void load_first_page_and_tiles(benchmark::State& state, const fs::path& lesson) {
    VerovioScoreService service(std::make_shared<VerovioHostToolkit>());
    service.set_continuous_layout(VIEW_LAYOUT_WIDTH);
    for (auto _ : state) {
        service.load(lesson);
        const std::string svg = service.render_qt_svg(1);
        benchmark::DoNotOptimize(service.render_qt_svg_tiles(1, VerovioScoreService::QT_TILE_MAXIMUM_HEIGHT, svg));
    }
    state.counters["pages"] = service.page_count();
    state.SetLabel(lesson.filename().string());
}

void BM_LoadFirstPageQtRewriteAndTiles(benchmark::State& state) {
    load_first_page_and_tiles(state, cantaro::bench::largest_bundled_lesson());
}
BENCHMARK(BM_LoadFirstPageQtRewriteAndTiles)->Unit(benchmark::kMillisecond);

void BM_LoadFirstPageQtRewriteAndTilesOfGeneratedScore(benchmark::State& state) {
    const cantaro::bench::GeneratedScore score(GENERATED_MEASURES);
    load_first_page_and_tiles(state, score.path());
}
BENCHMARK(BM_LoadFirstPageQtRewriteAndTilesOfGeneratedScore)->Unit(benchmark::kMillisecond)->Iterations(3);

// A real piece opened on a host as the application has one ready for it
// (started, asked nothing yet): the load in the view's continuous layout
// with its timemap, and the first page with its tiles and cursor geometry,
// as the bridge makes them. "host_cpu_s" is the host's processor time from
// the load on, "host_start_cpu_s" what it spent starting, before it; "wall_s"
// the wait from the load on; "host_peak_mb" the host's peak memory.
// state.range(0): 0 for the piece of median size, 1 for the largest.
void BM_FirstPageOfRealScore(benchmark::State& state) {
    const std::optional<fs::path> piece =
        cantaro::bench::corpus_piano_score(state.range(0) == 0 ? CorpusPiece::median : CorpusPiece::largest);
    if (!piece) {
        state.SkipWithError("The corpus of real piano scores is not there");
        return;
    }
    const PageSize view_layout{static_cast<int>(VIEW_LAYOUT_WIDTH), VerovioScoreService::CONTINUOUS_PAGE_HEIGHT};
    double start_seconds = 0.0;
    double host_seconds = 0.0;
    double wall_seconds = 0.0;
    double peak_megabytes = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        auto toolkit = std::make_shared<VerovioHostToolkit>();
        auto service = std::make_unique<VerovioScoreService>(toolkit);
        const pid_t host = *toolkit->host_pid();
        const double started = cantaro::bench::processor_seconds(host);
        state.ResumeTiming();
        const auto began = std::chrono::steady_clock::now();
        try {
            service->load(*piece, view_layout);
            const std::string svg = service->render_qt_svg(1);
            benchmark::DoNotOptimize(service->render_qt_svg_tiles(1, VerovioScoreService::QT_TILE_MAXIMUM_HEIGHT, svg));
            service->prepare_cursor_layout(1);
            service->prepare_sounding_notes();
        } catch (const cantaro::ResourceError& error) {
            state.SkipWithError(error.message().c_str());
            return;
        }
        wall_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        state.PauseTiming();
        start_seconds += started;
        host_seconds += cantaro::bench::processor_seconds(host) - started;
        peak_megabytes = std::max(peak_megabytes, cantaro::bench::peak_resident_megabytes(host));
        service.reset();
        toolkit.reset();
        state.ResumeTiming();
    }
    state.counters["host_start_cpu_s"] = benchmark::Counter(start_seconds, benchmark::Counter::kAvgIterations);
    state.counters["host_cpu_s"] = benchmark::Counter(host_seconds, benchmark::Counter::kAvgIterations);
    state.counters["wall_s"] = benchmark::Counter(wall_seconds, benchmark::Counter::kAvgIterations);
    state.counters["host_peak_mb"] = peak_megabytes;
    state.SetLabel(piece->filename().string());
}
BENCHMARK(BM_FirstPageOfRealScore)->ArgName("largest")->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(3);

// What every shown page costs once engraved: the rewrite for the Qt renderer
// and the cut into tiles, on a 500-measure score laid out as the view lays it out.
void BM_QtRewriteAndTilesOfALongPage(benchmark::State& state) {
    const cantaro::bench::GeneratedScore score(GENERATED_MEASURES);
    VerovioScoreService service(std::make_shared<VerovioHostToolkit>());
    service.set_continuous_layout(VIEW_LAYOUT_WIDTH);
    service.load(score.path());
    service.render_page(1);  // the engraving itself is not measured
    std::size_t tiles = 0;
    for (auto _ : state) {
        const std::string svg = service.render_qt_svg(1);
        tiles = service.render_qt_svg_tiles(1, VerovioScoreService::QT_TILE_MAXIMUM_HEIGHT, svg).size();
    }
    state.counters["tiles"] = static_cast<double>(tiles);
}
BENCHMARK(BM_QtRewriteAndTilesOfALongPage)->Unit(benchmark::kMillisecond);

void BM_HostRoundTrip(benchmark::State& state) {
    VerovioHostToolkit host;
    for (auto _ : state) {
        benchmark::DoNotOptimize(host.getPageCount());
    }
}
BENCHMARK(BM_HostRoundTrip)->Unit(benchmark::kMicrosecond);

// A lesson's whole opening as the program does it (the load at the view's
// continuous layout, which the view's first size then keeps, with its timemap,
// and the first page with its Qt tiles, cursor and sounding notes) on a score
// just inside every engraving limit: the host's processor seconds, which the
// engraving's allowance counts and which must stay within half of it, the
// seconds of waiting, which a busy machine stretches, and the peak memory of
// the host, which must stay well below its ceiling, and of this program. A
// score the bounds refuse fails with the reason.
constexpr double HOST_SECONDS_TARGET = 30.0;
constexpr double HOST_MEGABYTES_TARGET = 700.0;

void open_whole(benchmark::State& state, const fs::path& score, const std::string& label) {
    const auto host = std::make_shared<VerovioHostToolkit>();
    VerovioScoreService service(host);
    const cantaro::score::PageSize view{static_cast<int>(VIEW_LAYOUT_WIDTH),
                                        VerovioScoreService::CONTINUOUS_PAGE_HEIGHT};
    double host_seconds = 0.0;
    double wall_seconds = 0.0;
    cantaro::bench::reset_peak_resident(::getpid());
    for (auto _ : state) {
        const double before = cantaro::bench::processor_seconds(*host->host_pid());
        const auto began = std::chrono::steady_clock::now();
        try {
            service.load(score, view);
            const std::string svg = service.render_qt_svg(1);
            benchmark::DoNotOptimize(service.render_qt_svg_tiles(1, VerovioScoreService::QT_TILE_MAXIMUM_HEIGHT, svg));
            service.prepare_cursor_layout(1);
            service.prepare_sounding_notes();
        } catch (const cantaro::ResourceError& error) {
            state.SkipWithError((label + ": " + error.message()).c_str());
            return;
        }
        wall_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        host_seconds += cantaro::bench::processor_seconds(*host->host_pid()) - before;
    }
    const double host_megabytes = cantaro::bench::peak_resident_megabytes(*host->host_pid());
    state.counters["host_cpu_s"] = benchmark::Counter(host_seconds, benchmark::Counter::kAvgIterations);
    state.counters["wall_s"] = benchmark::Counter(wall_seconds, benchmark::Counter::kAvgIterations);
    state.counters["host_peak_mb"] = host_megabytes;
    state.counters["program_peak_mb"] = cantaro::bench::peak_resident_megabytes(::getpid());
    state.counters["pages"] = service.page_count();
    const bool within = host_seconds / static_cast<double>(state.iterations()) <= HOST_SECONDS_TARGET &&
                        host_megabytes <= HOST_MEGABYTES_TARGET;
    state.SetLabel((within ? "" : "PAST THE TARGET ") + label);
}

void BM_HostSecondsAtTheEngravingLimits(benchmark::State& state) {
    const cantaro::bench::LimitShape& shape = cantaro::bench::LIMIT_SHAPES[state.range(0)];
    const cantaro::bench::LimitScore score(shape);
    open_whole(state, score.path(), shape.name);
}
BENCHMARK(BM_HostSecondsAtTheEngravingLimits)
    ->DenseRange(0, std::size(cantaro::bench::LIMIT_SHAPES) - 1)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// Mixes of every kind of element at random densities, each pattern repeated
// as often as the bounds allow (cantaro::test_support::MixedScore), opened
// whole as above; the label tells the mix and its repetitions.
void BM_HostSecondsOfMixedShapesAtTheEngravingLimits(benchmark::State& state) {
    const cantaro::test_support::TemporaryDirectory directory;
    const auto mix = cantaro::test_support::fitted_mix(MIXED_SHAPE_SEED + state.range(0), directory.path());
    const cantaro::test_support::MixedScore score(mix.shape, mix.fit.repetitions, directory.path() / "mixed.musicxml");
    open_whole(state, score.path(), mix.describe());
}
BENCHMARK(BM_HostSecondsOfMixedShapesAtTheEngravingLimits)
    ->DenseRange(0, MIXED_SHAPES - 1)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace
