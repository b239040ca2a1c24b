// Score geometry through the real Verovio host: one presentation frame per
// tick with warm caches, on the largest bundled lesson and on a generated
// 500-measure two-staff score (the cost must not grow with the score), the
// preparation of a long page's systems for the ticks, and the first tap on a
// freshly laid-out long score.
#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>

#include "bench_scores.hpp"
#include "foundation/numeric.hpp"
#include "practice/loaders/musicxml.hpp"
#include "practice/timeline.hpp"
#include "score/host/verovio_host.hpp"
#include "score/verovio_service.hpp"

namespace {

namespace fs = std::filesystem;
using cantaro::score::LessonOnsets;
using cantaro::score::MeasureSpans;
using cantaro::score::VerovioHostToolkit;
using cantaro::score::VerovioScoreService;

constexpr int LAYOUT_WIDTH = 1200;
constexpr int GENERATED_MEASURES = 500;
// Ticks jump through the lesson by this stride, so a run visits every part of it.
constexpr std::int64_t TICK_STRIDE_MS = 997;
constexpr std::int64_t WARM_UP_STEP_MS = 50;

// A lesson engraved as one continuous page, ready for ticks.
struct EngravedLesson {
    explicit EngravedLesson(const fs::path& path) {
        const cantaro::MidiLesson lesson = cantaro::practice::MusicXmlLessonLoader().load(path);
        spans = lesson.measure_spans;
        onsets = cantaro::practice::LessonTimeline::from_lesson(&lesson).notation_onsets_ms;
        duration_ms = cantaro::round_half_even_int(spans.rbegin()->second.second * 1000.0) + 1;
        service.set_continuous_layout(LAYOUT_WIDTH);
        service.load(path);
        service.render_qt_svg(1);
        service.prepare_cursor_layout(1);
    }

    void warm_up() {
        for (std::int64_t milliseconds = 0; milliseconds < duration_ms; milliseconds += WARM_UP_STEP_MS) {
            service.frame_at_lesson_time(milliseconds, onsets, spans);
        }
    }

    VerovioScoreService service{std::make_shared<VerovioHostToolkit>()};
    MeasureSpans spans;
    LessonOnsets onsets;
    std::int64_t duration_ms = 0;
};

void run_frames(benchmark::State& state, EngravedLesson& engraved) {
    engraved.warm_up();
    std::int64_t milliseconds = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(engraved.service.frame_at_lesson_time(milliseconds, engraved.onsets, engraved.spans));
        milliseconds = (milliseconds + TICK_STRIDE_MS) % engraved.duration_ms;
    }
    state.counters["measures"] = static_cast<double>(engraved.spans.size());
}

void BM_FrameOnLargestBundledLesson(benchmark::State& state) {
    const fs::path path = cantaro::bench::largest_bundled_lesson();
    EngravedLesson engraved(path);
    run_frames(state, engraved);
    state.SetLabel(path.filename().string());
}
BENCHMARK(BM_FrameOnLargestBundledLesson)->Unit(benchmark::kMicrosecond);

void BM_FrameOnGeneratedScore(benchmark::State& state) {
    const cantaro::bench::GeneratedScore score(GENERATED_MEASURES);
    EngravedLesson engraved(score.path());
    run_frames(state, engraved);
}
BENCHMARK(BM_FrameOnGeneratedScore)->Unit(benchmark::kMicrosecond);

// What a worker does once per page and layout so that the ticks find every
// system's bounds cached: the page is parsed beforehand, as the page's tiles
// leave it.
void BM_PrepareCursorLayoutOfGeneratedScore(benchmark::State& state) {
    const cantaro::bench::GeneratedScore score(GENERATED_MEASURES);
    EngravedLesson engraved(score.path());
    for (auto _ : state) {
        state.PauseTiming();
        engraved.service.set_continuous_layout(LAYOUT_WIDTH);
        engraved.service.element_anchors(1, {});
        state.ResumeTiming();
        engraved.service.prepare_cursor_layout(1);
    }
}
BENCHMARK(BM_PrepareCursorLayoutOfGeneratedScore)->Unit(benchmark::kMillisecond)->Iterations(5);

// The first tap after a layout anchors every onset of the score once.
void BM_FirstTapOnGeneratedScore(benchmark::State& state) {
    const cantaro::bench::GeneratedScore score(GENERATED_MEASURES);
    EngravedLesson engraved(score.path());
    for (auto _ : state) {
        state.PauseTiming();
        engraved.service.set_continuous_layout(LAYOUT_WIDTH);
        engraved.service.prepare_cursor_layout(1);
        state.ResumeTiming();
        benchmark::DoNotOptimize(
            engraved.service.lesson_time_at_score_point(1, LAYOUT_WIDTH / 2.0, 100.0, engraved.onsets, engraved.spans, 0));
    }
}
BENCHMARK(BM_FirstTapOnGeneratedScore)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
