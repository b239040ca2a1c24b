// Score geometry through the real Verovio host: one presentation frame per
// tick with warm caches, read as the view reads it (from prepared geometry,
// through the lesson's shared mapping and its notes' written notes), on the
// largest bundled lesson and on a generated 500-measure two-staff score (the
// cost must not grow with the score), the preparation of a long page's
// systems for the ticks and for the reading view, and the first tap on a
// freshly laid-out long score.
#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>

#include "bench_scores.hpp"
#include "foundation/numeric.hpp"
#include "practice/loaders/musicxml.hpp"
#include "practice/timeline.hpp"
#include "score/host/verovio_host.hpp"
#include "score/timing/timeline_mapping.hpp"
#include "score/verovio_service.hpp"

namespace {

namespace fs = std::filesystem;
using cantaro::score::SharedLessonMapping;
using cantaro::score::VerovioHostToolkit;
using cantaro::score::VerovioScoreService;

constexpr int LAYOUT_WIDTH = 1200;
constexpr int GENERATED_MEASURES = 500;
// Ticks jump through the lesson by this stride, so a run visits every part of it.
constexpr std::int64_t TICK_STRIDE_MS = 997;
constexpr std::int64_t WARM_UP_STEP_MS = 50;

// A lesson engraved as one continuous page, ready for ticks, with the
// mapping the view hands every frame of a whole lesson.
struct EngravedLesson {
    explicit EngravedLesson(const fs::path& path) {
        const cantaro::MidiLesson lesson = cantaro::practice::MusicXmlLessonLoader().load(path);
        mapping = cantaro::score::whole_lesson_mapping(cantaro::practice::LessonTimeline::from_lesson(&lesson),
                                                       lesson.measure_spans);
        duration_ms = cantaro::round_half_even_int(lesson.measure_spans.rbegin()->second.second * 1000.0) + 1;
        service.set_continuous_layout(LAYOUT_WIDTH);
        service.load(path);
        service.render_qt_svg(1);
        service.prepare_cursor_layout(1);
    }

    // What the view's worker does for a frame that needs the engraving host.
    void warm_up() {
        for (std::int64_t milliseconds = 0; milliseconds < duration_ms; milliseconds += WARM_UP_STEP_MS) {
            service.frame_at_lesson_time(milliseconds, mapping);
        }
        service.prepare_sounding_notes();
    }

    VerovioScoreService service{std::make_shared<VerovioHostToolkit>()};
    SharedLessonMapping mapping;
    std::int64_t duration_ms = 0;
};

// "frames_needing_host" counts the frames that found the prepared geometry
// short, which the view leaves to a worker, and "frames_without_cursor"
// those that placed no cursor: neither times a whole frame.
void run_frames(benchmark::State& state, EngravedLesson& engraved) {
    engraved.warm_up();
    std::int64_t milliseconds = 0;
    int needing_host = 0;
    int without_cursor = 0;
    for (auto _ : state) {
        const auto prepared = engraved.service.prepared_frame_at_lesson_time(milliseconds, engraved.mapping);
        needing_host += prepared.needs_toolkit ? 1 : 0;
        without_cursor += prepared.frame && prepared.frame->cursor && prepared.frame->cursor->x ? 0 : 1;
        benchmark::DoNotOptimize(prepared);
        milliseconds = (milliseconds + TICK_STRIDE_MS) % engraved.duration_ms;
    }
    state.counters["measures"] = static_cast<double>(engraved.mapping->spans.size());
    state.counters["frames_needing_host"] = needing_host;
    state.counters["frames_without_cursor"] = without_cursor;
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

// Times `work` on the generated score laid out anew before each run, its
// page parsed beforehand, as the page's tiles leave it.
template <typename Work>
void run_on_fresh_layouts(benchmark::State& state, const Work& work) {
    const cantaro::bench::GeneratedScore score(GENERATED_MEASURES);
    EngravedLesson engraved(score.path());
    for (auto _ : state) {
        state.PauseTiming();
        engraved.service.set_continuous_layout(LAYOUT_WIDTH);
        engraved.service.element_anchors(1, {});
        state.ResumeTiming();
        work(engraved.service);
    }
}

// What a worker does once per page and layout so that the ticks find every
// system's bounds cached.
void BM_PrepareCursorLayoutOfGeneratedScore(benchmark::State& state) {
    run_on_fresh_layouts(state, [](VerovioScoreService& service) { service.prepare_cursor_layout(1); });
}
BENCHMARK(BM_PrepareCursorLayoutOfGeneratedScore)->Unit(benchmark::kMillisecond)->Iterations(5);

// The lines of a long page for the reading view, with the heights their
// notes span, which a worker finds once per page and layout.
void BM_PageSystemsOfGeneratedScore(benchmark::State& state) {
    run_on_fresh_layouts(
        state, [](VerovioScoreService& service) { benchmark::DoNotOptimize(service.page_systems(1)); });
}
BENCHMARK(BM_PageSystemsOfGeneratedScore)->Unit(benchmark::kMillisecond)->Iterations(5);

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
            engraved.service.lesson_time_at_score_point(1, LAYOUT_WIDTH / 2.0, 100.0, engraved.mapping, 0));
    }
}
BENCHMARK(BM_FirstTapOnGeneratedScore)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
