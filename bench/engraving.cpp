// Engraving through the real Verovio host: a lesson's load, first page and
// Qt tiles, the Qt rewrite and tiles of a long continuous page alone, and
// the cost of one host round trip.
#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>

#include "bench_scores.hpp"
#include "score/verovio_host.hpp"
#include "score/verovio_service.hpp"

namespace {

namespace fs = std::filesystem;
using cantaro::score::VerovioHostToolkit;
using cantaro::score::VerovioScoreService;

void BM_LoadFirstPageQtRewriteAndTiles(benchmark::State& state) {
    const fs::path lesson = cantaro::bench::largest_bundled_lesson();
    VerovioScoreService service(std::make_shared<VerovioHostToolkit>());
    service.set_continuous_layout(1200);
    for (auto _ : state) {
        service.load(lesson);
        const std::string svg = service.render_qt_svg(1);
        benchmark::DoNotOptimize(service.render_qt_svg_tiles(1, VerovioScoreService::QT_TILE_MAXIMUM_HEIGHT, svg));
    }
    state.SetLabel(lesson.filename().string());
}
BENCHMARK(BM_LoadFirstPageQtRewriteAndTiles)->Unit(benchmark::kMillisecond);

// What every shown page costs once engraved: the rewrite for the Qt renderer
// and the cut into tiles, on a 500-measure score laid out as the view lays it out.
void BM_QtRewriteAndTilesOfALongPage(benchmark::State& state) {
    constexpr int MEASURES = 500;
    constexpr int VIEW_RENDER_WIDTH = 2400;
    const cantaro::bench::GeneratedScore score(MEASURES);
    VerovioScoreService service(std::make_shared<VerovioHostToolkit>());
    service.set_continuous_layout(VIEW_RENDER_WIDTH);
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

}  // namespace
