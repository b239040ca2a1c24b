// Engraving through the real Verovio host: a lesson's load, first page and
// Qt tiles in the continuous layout the view uses (the largest bundled
// lesson and a generated 500-measure score), the opening of a real piece
// (of median size, and the largest) on a new host, the Qt rewrite and tiles of a
// long continuous page alone, the cost of one host round trip, and the
// whole opening of scores just inside the engraving limits: shapes pressing
// on one limit each, seeded mixes of every kind, and seeded mixes of a staff
// of many voices whose texts keep the library from ending its lines.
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
constexpr int UNBROKEN_LINE_SHAPES = 40;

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

// The page, tiles, cursor geometry and sounding notes of page 1, as the
// bridge makes them for the view.
void show_first_page(VerovioScoreService& service) {
    const std::string svg = service.render_qt_svg(1);
    benchmark::DoNotOptimize(service.render_qt_svg_tiles(1, VerovioScoreService::QT_TILE_MAXIMUM_HEIGHT, svg));
    service.prepare_cursor_layout(1);
    service.prepare_sounding_notes();
}

// A real piece opened as the learner meets it, on the two hosts the
// application has ready for it (started, asked nothing yet): a long score's
// opening measures on the excerpts' host at the view's continuous layout,
// their page 1 with its tiles and cursor geometry, and then the whole score
// behind it on the score's host; a short score whole at once. "host_cpu_s"
// is the hosts' processor time to the first page, "wall_s" the wait for it
// from the click's read of the file; "whole_host_cpu_s" and "whole_wall_s"
// the same to the whole score's page 1 (both hosts, from the start);
// "host_start_cpu_s" what the hosts spent starting, before; "host_peak_mb"
// the peak memory of either host.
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
    double whole_host_seconds = 0.0;
    double whole_wall_seconds = 0.0;
    double peak_megabytes = 0.0;
    bool opened_first = false;
    for (auto _ : state) {
        state.PauseTiming();
        auto whole_host = std::make_shared<VerovioHostToolkit>();
        auto excerpt_host = std::make_shared<VerovioHostToolkit>();
        auto whole = std::make_unique<VerovioScoreService>(whole_host);
        auto excerpt = std::make_unique<VerovioScoreService>(excerpt_host);
        const pid_t hosts[] = {*whole_host->host_pid(), *excerpt_host->host_pid()};
        const auto hosts_seconds = [&] {
            return cantaro::bench::processor_seconds(hosts[0]) + cantaro::bench::processor_seconds(hosts[1]);
        };
        const double started = hosts_seconds();
        state.ResumeTiming();
        const auto began = std::chrono::steady_clock::now();
        const auto seconds_since = [&] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        };
        try {
            const auto text = VerovioScoreService::read_score_text(*piece);
            auto opening = VerovioScoreService::_musicxml_opening(*text, VerovioScoreService::OPENING_BOUNDS);
            opened_first = opening.has_value();
            if (opening) {
                excerpt->load(*piece, std::make_shared<const std::string>(std::move(*opening)), view_layout);
                show_first_page(*excerpt);
                wall_seconds += seconds_since();
                host_seconds += hosts_seconds() - started;
            }
            whole->load(*piece, text, view_layout);
            show_first_page(*whole);
            if (!opening) {
                wall_seconds += seconds_since();
                host_seconds += hosts_seconds() - started;
            }
            whole_wall_seconds += seconds_since();
            whole_host_seconds += hosts_seconds() - started;
        } catch (const cantaro::ResourceError& error) {
            state.SkipWithError(error.message().c_str());
            return;
        }
        state.PauseTiming();
        start_seconds += started;
        for (const pid_t host : hosts) {
            peak_megabytes = std::max(peak_megabytes, cantaro::bench::peak_resident_megabytes(host));
        }
        whole.reset();
        excerpt.reset();
        state.ResumeTiming();
    }
    const auto average = [](double total) { return benchmark::Counter(total, benchmark::Counter::kAvgIterations); };
    state.counters["host_start_cpu_s"] = average(start_seconds);
    state.counters["host_cpu_s"] = average(host_seconds);
    state.counters["wall_s"] = average(wall_seconds);
    state.counters["whole_host_cpu_s"] = average(whole_host_seconds);
    state.counters["whole_wall_s"] = average(whole_wall_seconds);
    state.counters["host_peak_mb"] = peak_megabytes;
    state.SetLabel((opened_first ? "opening first: " : "whole: ") + piece->filename().string());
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

// A lesson's whole opening as the program does it (a long score's opening
// measures on the excerpts' host, then the load at the view's continuous
// layout, which the view's first size then keeps, with its timemap, and the
// first page with its Qt tiles, cursor and sounding notes) on a score just
// inside every engraving limit: the processor seconds of both hosts, which
// the opening's allowance counts and which must stay within half of it, the
// seconds of waiting, which a busy machine stretches, and the peak memory of
// either host, which must stay well below its ceiling, and of this program.
// "first_page_host_cpu_s" and "first_page_wall_s" are the same up to the
// first page shown (the opening's, where there is one), with the text made
// from the file and the opening cut from it; "opening_measures" its
// measures. A score the bounds refuse fails with the reason.
constexpr double HOST_SECONDS_TARGET = 30.0;
constexpr double HOST_MEGABYTES_TARGET = 700.0;
constexpr double FIRST_PAGE_HOST_SECONDS_TARGET = 2.0;

void open_whole(benchmark::State& state, const fs::path& score, const std::string& label) {
    const auto whole_host = std::make_shared<VerovioHostToolkit>();
    const auto excerpt_host = std::make_shared<VerovioHostToolkit>();
    VerovioScoreService whole(whole_host);
    VerovioScoreService excerpt(excerpt_host);
    const cantaro::score::PageSize view{static_cast<int>(VIEW_LAYOUT_WIDTH),
                                        VerovioScoreService::CONTINUOUS_PAGE_HEIGHT};
    const auto hosts_seconds = [&] {
        return cantaro::bench::processor_seconds(*whole_host->host_pid()) +
               cantaro::bench::processor_seconds(*excerpt_host->host_pid());
    };
    double host_seconds = 0.0;
    double wall_seconds = 0.0;
    double first_page_host_seconds = 0.0;
    double first_page_wall_seconds = 0.0;
    int opening_measures = 0;
    cantaro::bench::reset_peak_resident(::getpid());
    for (auto _ : state) {
        const double before = hosts_seconds();
        const auto began = std::chrono::steady_clock::now();
        const auto seconds_since = [&] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        };
        const auto first_page_shown = [&] {
            first_page_wall_seconds += seconds_since();
            first_page_host_seconds += hosts_seconds() - before;
        };
        try {
            // As the bridge opens it: a long score's opening first, on the excerpts' host.
            const auto text = VerovioScoreService::read_score_text(score);
            auto opening = VerovioScoreService::_musicxml_opening(*text, VerovioScoreService::OPENING_BOUNDS);
            const bool opened_first = opening.has_value();
            if (opening) {
                excerpt.load(score, std::make_shared<const std::string>(std::move(*opening)), view);
                show_first_page(excerpt);
                opening_measures = static_cast<int>(excerpt.score_timemap().measure_events.size());
                first_page_shown();
            }
            whole.load(score, text, view);
            show_first_page(whole);
            if (!opened_first) {
                opening_measures = 0;
                first_page_shown();
            }
        } catch (const cantaro::ResourceError& error) {
            state.SkipWithError((label + ": " + error.message()).c_str());
            return;
        }
        wall_seconds += seconds_since();
        host_seconds += hosts_seconds() - before;
    }
    const double host_megabytes = std::max(cantaro::bench::peak_resident_megabytes(*whole_host->host_pid()),
                                           cantaro::bench::peak_resident_megabytes(*excerpt_host->host_pid()));
    state.counters["host_cpu_s"] = benchmark::Counter(host_seconds, benchmark::Counter::kAvgIterations);
    state.counters["wall_s"] = benchmark::Counter(wall_seconds, benchmark::Counter::kAvgIterations);
    state.counters["host_peak_mb"] = host_megabytes;
    state.counters["program_peak_mb"] = cantaro::bench::peak_resident_megabytes(::getpid());
    state.counters["pages"] = whole.page_count();
    state.counters["first_page_host_cpu_s"] =
        benchmark::Counter(first_page_host_seconds, benchmark::Counter::kAvgIterations);
    state.counters["first_page_wall_s"] = benchmark::Counter(first_page_wall_seconds, benchmark::Counter::kAvgIterations);
    state.counters["opening_measures"] = opening_measures;
    const double iterations = static_cast<double>(state.iterations());
    const bool within = host_seconds / iterations <= HOST_SECONDS_TARGET && host_megabytes <= HOST_MEGABYTES_TARGET &&
                        first_page_host_seconds / iterations <= FIRST_PAGE_HOST_SECONDS_TARGET;
    state.SetLabel((within ? "" : "PAST THE TARGET ") + label);
}

// Opens the generated score of one of the shapes, the benchmark's argument.
template <std::size_t Count>
void open_shape(benchmark::State& state, const cantaro::bench::LimitShape (&shapes)[Count]) {
    const cantaro::bench::LimitShape& shape = shapes[state.range(0)];
    const cantaro::bench::LimitScore score(shape);
    open_whole(state, score.path(), shape.name);
}

// Each of `Count` shapes opened once.
template <std::size_t Count>
void each_shape(benchmark::internal::Benchmark* benchmark) {
    benchmark->DenseRange(0, Count - 1)->Unit(benchmark::kSecond)->Iterations(1);
}

void BM_HostSecondsAtTheEngravingLimits(benchmark::State& state) { open_shape(state, cantaro::bench::LIMIT_SHAPES); }
BENCHMARK(BM_HostSecondsAtTheEngravingLimits)->Apply(each_shape<std::size(cantaro::bench::LIMIT_SHAPES)>);

// The program's own time to choose a score's opening and cut it from the
// text the engraving library is given (made beforehand), on the scores at
// the limits: it runs before the first page, on the way to it.
void BM_OpeningChoiceAtTheEngravingLimits(benchmark::State& state) {
    const cantaro::bench::LimitShape& shape = cantaro::bench::LIMIT_SHAPES[state.range(0)];
    const cantaro::bench::LimitScore score(shape);
    const auto text = VerovioScoreService::read_score_text(score.path());
    std::size_t opening_bytes = 0;
    for (auto _ : state) {
        const auto opening = VerovioScoreService::_musicxml_opening(*text, VerovioScoreService::OPENING_BOUNDS);
        opening_bytes = opening ? opening->size() : 0;
    }
    state.counters["opening_kb"] = static_cast<double>(opening_bytes) / 1024.0;
    state.counters["score_kb"] = static_cast<double>(text->size()) / 1024.0;
    state.SetLabel(shape.name);
}
BENCHMARK(BM_OpeningChoiceAtTheEngravingLimits)
    ->DenseRange(0, std::size(cantaro::bench::LIMIT_SHAPES) - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Scores whose first measures carry their cost, opened as above: the
// opening keeps to the measures it can engrave quickly.
void BM_HostSecondsOfCostlyOpenings(benchmark::State& state) {
    open_shape(state, cantaro::bench::COSTLY_OPENING_SHAPES);
}
BENCHMARK(BM_HostSecondsOfCostlyOpenings)->Apply(each_shape<std::size(cantaro::bench::COSTLY_OPENING_SHAPES)>);

// Mixes of every kind of element at random densities, each pattern repeated
// as often as the bounds allow (cantaro::test_support::MixedScore), opened
// whole as above; the label tells the mix and its repetitions.
void open_fitted_mix(benchmark::State& state, cantaro::test_support::MixPress press) {
    const cantaro::test_support::TemporaryDirectory directory;
    const auto mix = cantaro::test_support::fitted_mix(MIXED_SHAPE_SEED + state.range(0), directory.path(), press);
    const cantaro::test_support::MixedScore score(mix.shape, mix.fit.repetitions, directory.path() / "mixed.musicxml");
    open_whole(state, score.path(), mix.describe());
}

void BM_HostSecondsOfMixedShapesAtTheEngravingLimits(benchmark::State& state) {
    open_fitted_mix(state, cantaro::test_support::MixPress::drawn);
}
BENCHMARK(BM_HostSecondsOfMixedShapesAtTheEngravingLimits)
    ->DenseRange(0, MIXED_SHAPES - 1)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// Mixes as above, each one staff of 13 to 32 voices whose measures end with
// two short words, chord symbols or a rehearsal mark.
void BM_HostSecondsOfUnbrokenLinesAtTheEngravingLimits(benchmark::State& state) {
    open_fitted_mix(state, cantaro::test_support::MixPress::unbroken_lines);
}
BENCHMARK(BM_HostSecondsOfUnbrokenLinesAtTheEngravingLimits)
    ->DenseRange(0, UNBROKEN_LINE_SHAPES - 1)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace
