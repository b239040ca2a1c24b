// Lesson loading end to end (file to MidiLesson): the largest bundled lesson,
// generated two-staff scores whose cost per measure must stay flat as they grow,
// and a score of about 3 MB loaded side by side with a bare XML parse of it:
// its "load_to_parse" counter should stay at or below 1.5.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <pugixml.hpp>

#include "bench_scores.hpp"
#include "practice/loaders/musicxml.hpp"

namespace {

using cantaro::bench::GeneratedScore;
using cantaro::bench::largest_bundled_lesson;

void load_repeatedly(benchmark::State& state, const std::filesystem::path& path) {
    const cantaro::practice::MusicXmlLessonLoader loader;
    std::size_t notes = 0;
    for (auto _ : state) {
        const auto lesson = loader.load(path);
        notes = lesson.notes.size();
        benchmark::DoNotOptimize(notes);
    }
    state.counters["notes"] = static_cast<double>(notes);
}

void BM_LoadLargestBundledLesson(benchmark::State& state) { load_repeatedly(state, largest_bundled_lesson()); }
BENCHMARK(BM_LoadLargestBundledLesson)->Unit(benchmark::kMillisecond);

void BM_LoadGeneratedScore(benchmark::State& state) {
    const int measures = static_cast<int>(state.range(0));
    const GeneratedScore score(measures);
    load_repeatedly(state, score.path());
    state.SetComplexityN(measures);
    state.counters["seconds_per_measure"] = benchmark::Counter(
        measures, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LoadGeneratedScore)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->Complexity(
    benchmark::oN);

// About 3 MB of generated score.
constexpr int THREE_MEGABYTE_MEASURES = 1500;

using Seconds = std::chrono::duration<double>;

template <typename Step>
Seconds timed(Step step) {
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::steady_clock::now() - start;
}

void BM_LoadToBareParseRatio(benchmark::State& state) {
    const GeneratedScore score(THREE_MEGABYTE_MEASURES);
    const std::filesystem::path& path = score.path();
    const cantaro::practice::MusicXmlLessonLoader loader;
    Seconds parsing{};
    Seconds loading{};
    for (auto _ : state) {
        parsing += timed([&] {
            pugi::xml_document document;
            benchmark::DoNotOptimize(document.load_file(path.c_str()));
        });
        loading += timed([&] { benchmark::DoNotOptimize(loader.load(path).notes.size()); });
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["megabytes"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    state.counters["parse_ms"] = parsing.count() * 1000.0 / iterations;
    state.counters["load_ms"] = loading.count() * 1000.0 / iterations;
    state.counters["load_to_parse"] = loading / parsing;
}
BENCHMARK(BM_LoadToBareParseRatio)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
