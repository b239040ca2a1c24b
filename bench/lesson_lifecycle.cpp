// The lesson's life in the view's bridge on the largest bundled lesson: the
// switch to the selected section's excerpt and back to the whole score (both
// run on the GUI thread at every round's start and stop, so they must stay
// well under 100 ms), a background load from the slot call to the commit
// (also of a generated 500-measure score), and the GUI thread's share of the
// resume-point save that every play and pause makes.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_bridge.hpp"
#include "bench_scores.hpp"
#include "foundation/atomic_file.hpp"
#include "foundation/json_text.hpp"
#include "practice/progress.hpp"

namespace {

namespace fs = std::filesystem;
using cantaro::bench::BridgeRig;

constexpr int GENERATED_MEASURES = 500;
constexpr int SECTIONS_PER_LESSON = 12;
constexpr double MILLISECONDS_PER_SECOND = 1000.0;
constexpr double LESSON_SECONDS = 600.0;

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

// A learner's progress: every lesson practised section by section, and a full activity log.
cantaro::Json progress_document(int lessons) {
    cantaro::Json document{{"lessons", cantaro::Json::object()}, {"activity", cantaro::Json::array()}};
    const std::string moment = "2026-03-05T14:07:09+01:00";
    for (int lesson = 0; lesson < lessons; ++lesson) {
        cantaro::Json sections = cantaro::Json::object();
        for (int section = 0; section < SECTIONS_PER_LESSON; ++section) {
            sections[std::to_string(section)] = {{"bestScore", 87}, {"attempts", 12}};
        }
        document["lessons"]["lesson-" + std::to_string(lesson)] = {
            {"sections", sections}, {"lastPracticed", moment}, {"bestFullScore", 91}, {"fullAttempts", 7}};
    }
    for (std::size_t row = 0; row < cantaro::practice::ACTIVITY_LOG_LIMIT; ++row) {
        document["activity"].push_back({{"lessonId", "lesson-" + std::to_string(row % lessons)},
                                        {"title", "Nocturne in E-flat major"},
                                        {"contentType", "lesson"},
                                        {"activityType", "targeted-practice"},
                                        {"practicedAt", moment},
                                        {"day", "2026-03-05"},
                                        {"durationSeconds", 42}});
    }
    return document;
}

// The store's call on the GUI thread at a play or pause, with a progress file
// of `lessons` lessons; the write itself, on the store's writer thread, is
// the "write_ms" counter (its average).
void BM_ResumePointSave(benchmark::State& state) {
    const fs::path directory = fs::temp_directory_path() / ("cantaro-bench-progress-" + std::to_string(::getpid()));
    fs::create_directories(directory);
    const fs::path file = directory / cantaro::practice::COURSE_PROGRESS_FILE_NAME;
    cantaro::write_file_atomically(file, cantaro::to_json_text(progress_document(static_cast<int>(state.range(0)))));
    const auto file_kib = fs::file_size(file) / 1024;
    std::chrono::steady_clock::duration writing{};
    {
        cantaro::practice::CourseProgressStore store(file);
        double position = 0.0;
        for (auto _ : state) {
            position += 1.0;
            store.record_player_state("/lessons/nocturne.mxl", "Nocturne", "Composer", position, LESSON_SECONDS);
            state.PauseTiming();
            const auto begun = std::chrono::steady_clock::now();
            store.flush();
            writing += std::chrono::steady_clock::now() - begun;
            state.ResumeTiming();
        }
    }
    state.counters["write_ms"] = std::chrono::duration<double>(writing).count() * MILLISECONDS_PER_SECOND /
                                 static_cast<double>(state.iterations());
    state.SetLabel(std::to_string(file_kib) + " KiB progress file");
    fs::remove_all(directory);
}
BENCHMARK(BM_ResumePointSave)->ArgName("lessons")->Arg(100)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
