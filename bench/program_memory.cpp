// The program's own memory (its engraving hosts aside) over a large score's
// lesson: opened and laid out for the view, every page shown, the cursor
// placed along the whole lesson, a practised range's excerpt shown and left
// (or, for the window's sizes, the view laid out at one width after another),
// and the lesson then replaced by Twinkle. Reported: "twinkle_mb", the
// resident size with Twinkle opened first, as at a fresh start;
// "program_peak_mb", the peak while the large score is shown; and
// "after_replace_mb", the resident size once Twinkle has replaced it, which
// must come back close to the first ("retained_mb" is the difference); and
// what the whole score's and the excerpts' hosts hold once Twinkle has
// replaced it ("score_host_mb", "excerpt_host_mb"). The scores: one just
// inside the engraving bounds (nearly 40,000 notes on 5,000 measures of a
// piano score), the largest real piece of the corpus, and the largest
// bundled lesson; and a mid-sized real piece over the window's widths.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "bench_bridge.hpp"
#include "bench_process.hpp"
#include "bench_scores.hpp"
#include "limit_scores.hpp"

namespace {

namespace fs = std::filesystem;
using cantaro::bench::BridgeRig;

// Where the cursor is placed along the lesson, as playback moves it.
constexpr int CURSOR_PLACES = 24;
constexpr int PRACTISED_MEASURES = 4;
// The widths the view is laid out at, one after another, as a learner
// drags the window's edge: from a narrow window to a wide one.
constexpr int VIEW_WIDTHS = 12;
constexpr double NARROWEST_VIEW = 700.0;
constexpr double VIEW_WIDTH_STEP = 100.0;

fs::path twinkle() { return fs::path(CANTARO_SOURCE_DIR) / "lessons" / "twinkle-twinkle-dynamics.musicxml"; }

fs::path corpus_piece(const char* collection, const char* file) {
    return fs::path(CANTARO_SOURCE_DIR) / ".." / "shared" / "corpus" / "piano-scores" / collection / file;
}

fs::path largest_corpus_piece() { return corpus_piece("medtner_tales", "op48n01.musicxml"); }

// A real piece of 188 KB.
fs::path mid_sized_corpus_piece() { return corpus_piece("grieg_lyric_pieces", "op47n04.musicxml"); }

// Every page in turn, from the first to the last.
bool show_every_page(BridgeRig& rig) {
    while (rig.bridge->scorePage() < rig.bridge->scorePageCount()) {
        const int next = rig.bridge->scorePage() + 1;
        if (!rig.bridge->browseScorePage(1) ||
            !cantaro::bench::run_events_until([&] { return rig.idle() && rig.bridge->scorePage() == next; })) {
            return false;
        }
    }
    return true;
}

// The cursor at places spread over the whole lesson, on every page.
bool place_cursor_along(BridgeRig& rig) {
    const double duration = rig.bridge->_timeline->duration;
    for (int place = 0; place < CURSOR_PLACES; ++place) {
        rig.bridge->_place_score_cursor(duration * place / CURSOR_PLACES);
        if (!rig.settle()) {
            return false;
        }
    }
    return true;
}

// The first measures practised: their excerpt shown, then the whole score again.
bool practise_first_measures(BridgeRig& rig) {
    const auto& measures = rig.bridge->_timeline->ordered_measures;
    const auto& last = measures.at(std::min<std::size_t>(PRACTISED_MEASURES, measures.size()) - 1);
    rig.bridge->_practice_mode = true;
    rig.bridge->_custom_practice_section = cantaro::LessonSection{.index = 0,
                                                                  .start_time = measures.front().start,
                                                                  .end_time = last.end,
                                                                  .start_measure = measures.front().printed,
                                                                  .end_measure = last.printed};
    rig.bridge->_activate_section_score();
    if (!rig.settle() || !rig.bridge->_score_excerpt_active) {
        return false;
    }
    rig.bridge->_restore_full_score();
    const bool restored = rig.settle() && !rig.bridge->_score_excerpt_active;
    rig.bridge->_practice_mode = false;
    rig.bridge->_custom_practice_section.reset();
    return restored;
}

// The score shown through: every page, the cursor along it, an excerpt.
bool show_through(BridgeRig& rig) {
    return show_every_page(rig) && place_cursor_along(rig) && practise_first_measures(rig);
}

// The view laid out at one width after another, then at its own again.
bool resize_through_widths(BridgeRig& rig) {
    for (int step = 0; step < VIEW_WIDTHS; ++step) {
        rig.bridge->resizeScore(NARROWEST_VIEW + VIEW_WIDTH_STEP * step, BridgeRig::VIEW_HEIGHT);
        if (!rig.settle()) {
            return false;
        }
    }
    rig.bridge->resizeScore(BridgeRig::VIEW_WIDTH, BridgeRig::VIEW_HEIGHT);
    return rig.settle();
}

double host_megabytes(const cantaro::bench::BenchHost& host) {
    const auto pid = host.toolkit->host_pid();
    return pid ? cantaro::bench::resident_megabytes(*pid) : 0.0;
}

// Opens a lesson for the view and waits for the bridge's workers too: the
// memory a lesson left is handed back on one.
bool open_and_settle(BridgeRig& rig, const fs::path& path) {
    return rig.open_for_view(path) && cantaro::bench::run_events_until([&] {
               return rig.idle() && rig.bridge->_running_workers() == 0;
           });
}

using Showing = bool (*)(BridgeRig&);

void measure_program_memory(benchmark::State& state, const fs::path& score, const std::string& label,
                            Showing showing = show_through) {
    BridgeRig rig({score, twinkle()});
    const pid_t program = ::getpid();
    if (!open_and_settle(rig, twinkle())) {
        state.SkipWithError("Twinkle did not open");
        return;
    }
    // As at a fresh start: the first time this program has Twinkle open.
    static const double fresh = cantaro::bench::resident_megabytes(program);
    if (!cantaro::bench::reset_peak_resident(program)) {
        state.SkipWithError("The peak memory could not be started anew");
        return;
    }
    for (auto _ : state) {
        if (!rig.open_for_view(score)) {
            state.SkipWithError(("The score did not open: " + rig.bridge->lessonLoadError().toStdString()).c_str());
            return;
        }
        if (!showing(rig)) {
            state.SkipWithError("The score was not shown through");
            return;
        }
        if (!open_and_settle(rig, twinkle())) {
            state.SkipWithError("Twinkle did not replace the score");
            return;
        }
    }
    const double after = cantaro::bench::resident_megabytes(program);
    state.counters["twinkle_mb"] = fresh;
    state.counters["program_peak_mb"] = cantaro::bench::peak_resident_megabytes(program);
    state.counters["after_replace_mb"] = after;
    state.counters["retained_mb"] = after - fresh;
    state.counters["score_host_mb"] = host_megabytes(cantaro::bench::whole_score_host());
    state.counters["excerpt_host_mb"] = host_megabytes(cantaro::bench::excerpt_host());
    state.SetLabel(label);
}

void BM_ProgramMemoryAtTheEngravingLimits(benchmark::State& state) {
    const cantaro::bench::LimitShape& piano = cantaro::bench::LIMIT_SHAPES[0];
    const cantaro::bench::LimitScore score(piano);
    measure_program_memory(state, score.path(), std::string(piano.name) + " score at the limits");
}
BENCHMARK(BM_ProgramMemoryAtTheEngravingLimits)->Unit(benchmark::kSecond)->Iterations(1);

void BM_ProgramMemoryOfTheLargestCorpusPiece(benchmark::State& state) {
    if (!fs::exists(largest_corpus_piece())) {
        state.SkipWithError("The corpus is not at hand");
        return;
    }
    measure_program_memory(state, largest_corpus_piece(), largest_corpus_piece().filename().string());
}
BENCHMARK(BM_ProgramMemoryOfTheLargestCorpusPiece)->Unit(benchmark::kSecond)->Iterations(1);

void measure_over_widths(benchmark::State& state, const fs::path& piece) {
    if (!fs::exists(piece)) {
        state.SkipWithError("The corpus is not at hand");
        return;
    }
    measure_program_memory(state, piece, piece.filename().string() + " at " + std::to_string(VIEW_WIDTHS) + " widths",
                           resize_through_widths);
}

void BM_ProgramMemoryOverTheWindowsWidths(benchmark::State& state) {
    measure_over_widths(state, mid_sized_corpus_piece());
}
BENCHMARK(BM_ProgramMemoryOverTheWindowsWidths)->Unit(benchmark::kSecond)->Iterations(1);

void BM_ProgramMemoryOfTheLargestCorpusPieceOverTheWindowsWidths(benchmark::State& state) {
    measure_over_widths(state, largest_corpus_piece());
}
BENCHMARK(BM_ProgramMemoryOfTheLargestCorpusPieceOverTheWindowsWidths)->Unit(benchmark::kSecond)->Iterations(1);

void BM_ProgramMemoryOfTheLargestBundledLesson(benchmark::State& state) {
    measure_program_memory(state, cantaro::bench::largest_bundled_lesson(),
                           cantaro::bench::largest_bundled_lesson().filename().string());
}
BENCHMARK(BM_ProgramMemoryOfTheLargestBundledLesson)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
