// The lesson's life in the view's bridge, on the largest bundled lesson and
// on a generated 500-measure score laid out as the view lays it out: the
// switch to the practised range's excerpt and back to the whole score (at
// every round's start and stop), the first such switch of a program just
// started, a background load from the slot call to
// the page shown, a learner picking a range while the score just opened is
// still being laid out, entering practice mode while the lesson plays, and
// a round starting (the first from Play, the next from the view's frame).
// The times run until the new page is shown or the round plays; the counter
// "worst_gui_stall_ms" is the GUI thread's longest stretch of work meanwhile,
// which must stay under 50 ms ("worst_gui_cpu_ms", where given, is the most
// CPU time it spent in one stretch): the score's work runs on workers while
// the view shows it is busy, and the GUI thread never waits for the lesson
// playback's threads. The way back to the whole score after a round is also
// timed until the cursor stands on it (goal: 300 ms), with the peak memory
// of the program and of its engraving hosts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "bench_bridge.hpp"
#include "bench_process.hpp"
#include "bench_scores.hpp"
#include "foundation/atomic_file.hpp"
#include "foundation/json_text.hpp"
#include "limit_scores.hpp"
#include "practice/progress.hpp"

namespace {

namespace fs = std::filesystem;
using cantaro::LessonSection;
using cantaro::bench::BridgeRig;
using cantaro::bench::CountingToolkit;
using cantaro::bench::ExcerptHost;
using cantaro::bench::report_stalls;
using cantaro::bench::small_lesson;

constexpr int GENERATED_MEASURES = 500;
constexpr int RANGE_MEASURES = 4;
constexpr int SECTIONS_PER_LESSON = 12;
constexpr double MILLISECONDS_PER_SECOND = 1000.0;
constexpr double LESSON_SECONDS = 600.0;
// The layout widths a learner's window alternates between.
constexpr double NARROWER_VIEW_WIDTH = BridgeRig::VIEW_WIDTH - 100.0;
// The view's frame timer.
constexpr auto FRAME = std::chrono::milliseconds(16);
// How far the clock is moved past a practised range's end to end the round.
constexpr double PAST_RANGE_END_SECONDS = 0.001;

// The first measures as the practised range.
void practise_first_measures(BridgeRig& rig) {
    const auto& measures = rig.bridge->_timeline->ordered_measures;
    const auto& last = measures.at(std::min<std::size_t>(RANGE_MEASURES, measures.size()) - 1);
    rig.bridge->_practice_mode = true;
    rig.bridge->_custom_practice_section = LessonSection{.index = 0,
                                                         .start_time = measures.front().start,
                                                         .end_time = last.end,
                                                         .start_measure = measures.front().printed,
                                                         .end_measure = last.printed};
}

// Shows the excerpt, or the whole score again; true once its page is up.
bool switch_to(BridgeRig& rig, bool excerpt) {
    rig.stalls.measure([&] {
        if (excerpt) {
            rig.bridge->_activate_section_score();
        } else {
            rig.bridge->_restore_full_score();
        }
    });
    return rig.settle() && rig.bridge->_score_excerpt_active == excerpt;
}

// The peaks of resident memory of the program and of the rig's engraving
// hosts. A process's peak spans its life, and the benchmarks run before in
// this program leave theirs behind: the peaks are started anew once the
// scene is set.
class PeakMemory {
public:
    explicit PeakMemory(ExcerptHost excerpts)
        : excerpt_host_(excerpts == ExcerptHost::own ? cantaro::bench::excerpt_host().toolkit.get() : nullptr) {}

    // False when a peak could not be started anew.
    bool restart() const {
        bool restarted = cantaro::bench::reset_peak_resident(::getpid());
        for (const CountingToolkit* host : {score_host_, excerpt_host_}) {
            if (const auto pid = process_of(host)) {
                restarted = cantaro::bench::reset_peak_resident(*pid) && restarted;
            }
        }
        return restarted;
    }

    // The program's peak, each host's, and their sum as the benchmark's counters.
    void report(benchmark::State& state) const {
        const double program = cantaro::bench::peak_resident_megabytes(::getpid());
        const double score_host = host_peak_megabytes(score_host_);
        const double excerpt_host = host_peak_megabytes(excerpt_host_);
        state.counters["program_peak_mb"] = program;
        state.counters["score_host_peak_mb"] = score_host;
        state.counters["excerpt_host_peak_mb"] = excerpt_host;
        state.counters["peak_mb"] = program + score_host + excerpt_host;
    }

private:
    // None when there is no such host or it does not run.
    static std::optional<pid_t> process_of(const CountingToolkit* host) {
        return host != nullptr ? host->host_pid() : std::nullopt;
    }

    static double host_peak_megabytes(const CountingToolkit* host) {
        const auto pid = process_of(host);
        return pid ? cantaro::bench::peak_resident_megabytes(*pid) : 0.0;
    }

    const CountingToolkit* score_host_ = cantaro::bench::whole_score_host().toolkit.get();
    const CountingToolkit* excerpt_host_;
};

// Back to the whole score; true once its page is up and the cursor stands
// on it at `position`, placed as the view's ticks place it.
bool restore_with_cursor(BridgeRig& rig, double position) {
    rig.stalls.measure([&] { rig.bridge->_restore_full_score(); });
    return cantaro::bench::run_events_until(
        [&] {
            if (rig.bridge->_score_excerpt_active || rig.bridge->scoreLoading()) {
                return false;
            }
            rig.stalls.measure([&] { rig.bridge->_place_score_cursor(position); });
            return rig.bridge->cursorVisible();
        },
        &rig.stalls);
}

// state.range(0): 1 times the switch to the excerpt, 0 the way back.
void run_excerpt_switches(benchmark::State& state, const fs::path& path) {
    BridgeRig rig({path});
    if (!rig.open_for_view(path)) {
        state.SkipWithError("The lesson did not open");
        return;
    }
    practise_first_measures(rig);
    const bool excerpt = state.range(0) != 0;
    rig.stalls.reset();
    for (auto _ : state) {
        state.PauseTiming();
        const bool ready = excerpt || switch_to(rig, true);
        state.ResumeTiming();
        if (!ready || !switch_to(rig, excerpt)) {
            state.SkipWithError("The score was not switched");
            return;
        }
        state.PauseTiming();
        const bool back = !excerpt || switch_to(rig, false);
        state.ResumeTiming();
        if (!back) {
            state.SkipWithError("The whole score did not come back");
            return;
        }
    }
    report_stalls(state, rig.stalls);
    state.SetLabel((excerpt ? "to the excerpt of the first measures, " : "back to the whole score, ") +
                   path.filename().string());
}

void BM_ExcerptSwitchAndRestore(benchmark::State& state) {
    run_excerpt_switches(state, cantaro::bench::largest_bundled_lesson());
}
// A set count: the way back shows the kept page at once, and timing it alone
// would run thousands of untimed switches to the excerpt before it.
BENCHMARK(BM_ExcerptSwitchAndRestore)
    ->ArgName("excerpt")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

void BM_ExcerptSwitchAndRestoreOfGeneratedScore(benchmark::State& state) {
    const cantaro::bench::GeneratedScore score(GENERATED_MEASURES);
    run_excerpt_switches(state, score.path());
}
BENCHMARK(BM_ExcerptSwitchAndRestoreOfGeneratedScore)
    ->ArgName("excerpt")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// A lesson's first practised range in a program just started: the switch to
// its excerpt, whose engraving host is new and started as the application
// starts its own, until the excerpt's page is shown, right after the lesson
// opened for the view. "excerpt_host_cpu_s" is that host's processor time
// from its start to the page, "excerpt_host_peak_mb" its peak memory.
void BM_FirstSectionSwitch(benchmark::State& state) {
    const fs::path path = cantaro::bench::largest_bundled_lesson();
    std::optional<BridgeRig> rig;
    double host_seconds = 0.0;
    double peak_megabytes = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        rig.reset();
        rig.emplace(std::vector<fs::path>{path}, ExcerptHost::new_own);
        const bool opened = rig->open_for_view(path);
        if (opened) {
            practise_first_measures(*rig);
            rig->stalls.reset();
        }
        state.ResumeTiming();
        if (!opened || !switch_to(*rig, true)) {
            state.SkipWithError("The excerpt was not shown");
            return;
        }
        state.PauseTiming();
        if (const auto host = rig->new_excerpt_host->toolkit->host_pid()) {
            host_seconds += cantaro::bench::processor_seconds(*host);
            peak_megabytes = std::max(peak_megabytes, cantaro::bench::peak_resident_megabytes(*host));
        }
        state.ResumeTiming();
    }
    report_stalls(state, rig->stalls);
    rig.reset();
    state.counters["excerpt_host_cpu_s"] = benchmark::Counter(host_seconds, benchmark::Counter::kAvgIterations);
    state.counters["excerpt_host_peak_mb"] = peak_megabytes;
    state.SetLabel("to the excerpt of the first measures, " + path.filename().string());
}
BENCHMARK(BM_FirstSectionSwitch)->Unit(benchmark::kMillisecond)->Iterations(3);

// The way back to the whole score at a round's stop, until the cursor
// stands in the practised range. state.range(0): 1 when the excerpts have an
// engraving host of their own (as the application has), 0 when they replace
// the whole score in its host. The peaks of resident memory while the
// rounds start and stop: the program's, each host's, and their sum.
void BM_RestoreWithCursorOfGeneratedScore(benchmark::State& state) {
    const cantaro::bench::GeneratedScore score(GENERATED_MEASURES);
    const bool own_host = state.range(0) != 0;
    const ExcerptHost excerpts = own_host ? ExcerptHost::own : ExcerptHost::shared;
    BridgeRig rig({score.path()}, excerpts);
    if (!rig.open_for_view(score.path())) {
        state.SkipWithError("The score did not open");
        return;
    }
    practise_first_measures(rig);
    const LessonSection range = *rig.bridge->_custom_practice_section;
    const double position = (range.start_time + range.end_time) / 2.0;
    rig.stalls.reset();
    const PeakMemory peaks(excerpts);
    if (!peaks.restart()) {
        state.SkipWithError("The peak memory could not be started anew");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        const bool excerpt = switch_to(rig, true);
        state.ResumeTiming();
        if (!excerpt || !restore_with_cursor(rig, position)) {
            state.SkipWithError("The whole score and its cursor did not come back");
            return;
        }
    }
    report_stalls(state, rig.stalls);
    peaks.report(state);
    state.SetLabel(score.path().filename().string() + (own_host ? ", excerpts on their own host" : ", one host"));
}
BENCHMARK(BM_RestoreWithCursorOfGeneratedScore)
    ->ArgName("excerpt_host")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// From `startLessonLoad` to the commit that shows page 1 of the view's
// layout, alternating the lesson with a small one so that every load
// replaces the score.
void run_background_loads(benchmark::State& state, const fs::path& lesson) {
    const fs::path other = small_lesson();
    BridgeRig rig({lesson, other});
    if (!rig.open_for_view(other)) {
        state.SkipWithError("The first lesson did not open");
        return;
    }
    rig.stalls.reset();
    bool to_lesson = true;
    for (auto _ : state) {
        if (!rig.open(to_lesson ? lesson : other)) {
            state.SkipWithError("The load did not finish");
            return;
        }
        to_lesson = !to_lesson;
    }
    report_stalls(state, rig.stalls);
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

// A real piece (of median size, and the largest) from `startLessonLoad` to
// the commit that shows its first page in the view's layout, as the learner
// waits for it: the lesson read beside a long score's opening measures on
// the excerpts' host. "whole_s" runs on to the whole score shown in their
// place. Between iterations, the small lesson replaces it.
// state.range(0): 0 for the piece of median size, 1 for the largest.
void BM_FirstPageOfRealScoreFromTheClick(benchmark::State& state) {
    const auto piece = cantaro::bench::corpus_piano_score(state.range(0) == 0 ? cantaro::bench::CorpusPiece::median
                                                                              : cantaro::bench::CorpusPiece::largest);
    if (!piece) {
        state.SkipWithError("The corpus of real piano scores is not there");
        return;
    }
    BridgeRig rig({*piece, small_lesson()});
    if (!rig.open_for_view(small_lesson())) {
        state.SkipWithError("The first lesson did not open");
        return;
    }
    double whole_seconds = 0.0;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        if (!rig.open(*piece)) {
            state.SkipWithError("The load did not finish");
            return;
        }
        state.PauseTiming();
        if (!cantaro::bench::run_events_until([&] { return !rig.bridge->_score_completing; }, &rig.stalls)) {
            state.SkipWithError("The whole score did not follow its opening");
            return;
        }
        whole_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        if (!rig.open(small_lesson())) {
            state.SkipWithError("The small lesson did not open");
            return;
        }
        state.ResumeTiming();
    }
    state.counters["whole_s"] = benchmark::Counter(whole_seconds, benchmark::Counter::kAvgIterations);
    state.SetLabel(piece->filename().string());
}
BENCHMARK(BM_FirstPageOfRealScoreFromTheClick)
    ->ArgName("largest")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(3);

// A score just inside the engraving limits (each of the limit shapes) from
// `startLessonLoad` to its first page up in the view's layout ("page_s"), and
// to its lesson read and made current ("lesson_s"), through the bridge, the
// view's width told before the click. The whole score behind an opening is
// left unengraved: the lesson is closed once it is current.
void BM_FirstPageFromTheClickAtTheEngravingLimits(benchmark::State& state) {
    const cantaro::bench::LimitShape& shape = cantaro::bench::LIMIT_SHAPES[state.range(0)];
    const cantaro::bench::LimitScore score(shape);
    BridgeRig rig({score.path(), small_lesson()});
    rig.bridge->resizeScore(BridgeRig::VIEW_WIDTH, BridgeRig::VIEW_HEIGHT);
    double page_seconds = 0.0;
    double lesson_seconds = 0.0;
    for (auto _ : state) {
        const auto clicked = std::chrono::steady_clock::now();
        std::optional<double> page_up;
        const auto connection = QObject::connect(rig.bridge.get(), &cantaro::qt::CoreBridge::scoreChanged, [&] {
            if (!page_up && !rig.bridge->scoreTiles().isEmpty()) {
                page_up = std::chrono::duration<double>(std::chrono::steady_clock::now() - clicked).count();
            }
        });
        const bool opened = rig.bridge->startLessonLoad(QString::fromStdString(score.path().string())) &&
                            cantaro::bench::run_events_until([&] { return !rig.bridge->lessonLoading(); }, &rig.stalls);
        lesson_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - clicked).count();
        QObject::disconnect(connection);
        state.PauseTiming();
        const QString failure = rig.bridge->lessonLoadError();
        rig.bridge->unloadLesson();
        const bool closed = rig.settle();
        state.ResumeTiming();
        if (!opened || !page_up || !failure.isEmpty() || !closed) {
            state.SkipWithError((std::string(shape.name) + ": " + failure.toStdString()).c_str());
            return;
        }
        page_seconds += *page_up;
    }
    state.counters["page_s"] = benchmark::Counter(page_seconds, benchmark::Counter::kAvgIterations);
    state.counters["lesson_s"] = benchmark::Counter(lesson_seconds, benchmark::Counter::kAvgIterations);
    state.SetLabel(shape.name);
}
BENCHMARK(BM_FirstPageFromTheClickAtTheEngravingLimits)
    ->DenseRange(0, std::size(cantaro::bench::LIMIT_SHAPES) - 1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// The score opens, the view lays it out at a new width, and meanwhile the
// learner enters practice mode and picks a range of measures: until the
// layout's page and the range's outlines are shown.
void BM_PickRangeWhileTheScoreIsLaidOut(benchmark::State& state) {
    const cantaro::bench::GeneratedScore score(GENERATED_MEASURES);
    BridgeRig rig({score.path()});
    if (!rig.open_for_view(score.path())) {
        state.SkipWithError("The score did not open");
        return;
    }
    rig.stalls.reset();
    bool narrower = true;
    for (auto _ : state) {
        if (!rig.open(score.path())) {
            state.SkipWithError("The score did not open again");
            return;
        }
        const double width = narrower ? NARROWER_VIEW_WIDTH : BridgeRig::VIEW_WIDTH;
        narrower = !narrower;
        rig.stalls.measure([&] { rig.bridge->resizeScore(width, BridgeRig::VIEW_HEIGHT); });
        rig.stalls.measure([&] { rig.bridge->togglePractice(); });
        rig.stalls.measure(
            [&] { rig.bridge->_set_custom_practice_range(RANGE_MEASURES, 2 * RANGE_MEASURES - 1); });
        if (!rig.settle() ||
            !cantaro::bench::run_events_until(
                [&] { return !rig.bridge->practiceSelectionRegions().isEmpty(); }, &rig.stalls)) {
            state.SkipWithError("The range was not outlined");
            return;
        }
    }
    report_stalls(state, rig.stalls);
    state.SetLabel(score.path().filename().string());
}
BENCHMARK(BM_PickRangeWhileTheScoreIsLaidOut)->Unit(benchmark::kMillisecond)->Iterations(3);

// The view's frames until `done` holds: its timer ticks the cursor every
// frame, and the event loop turns between them; false when the time is up.
template <typename Done>
bool run_frames_until(BridgeRig& rig, Done done) {
    auto next_frame = std::chrono::steady_clock::now();
    return cantaro::bench::run_events_until(
        [&] {
            if (std::chrono::steady_clock::now() >= next_frame) {
                rig.stalls.measure([&] { rig.bridge->tickCursor(); });
                next_frame += FRAME;
            }
            return done();
        },
        &rig.stalls);
}

// The view's settled state: no score work under way.
bool settle_frames(BridgeRig& rig) {
    return run_frames_until(rig, [&] { return rig.idle(); });
}

// Opens the lesson anew and lays it out for the view, so that nothing the
// lesson computes once is at hand, and puts it in practice mode when asked.
bool open_fresh(BridgeRig& rig, const fs::path& path, bool practice_mode) {
    if (!rig.open(small_lesson()) || !rig.open_for_view(path)) {
        return false;
    }
    if (practice_mode) {
        rig.bridge->togglePractice();
    }
    return settle_frames(rig) && rig.bridge->practiceMode() == practice_mode;
}

// A long score played from the moment it can be, with its opening measures
// shown and the whole score engraved behind them, in the view's layout, and
// ticked as the view's frame timer ticks it, until a second after the whole
// score is shown; each time on a new bridge, as a window just opened has
// it. "worst_gui_stall_ms" is the GUI thread's longest stretch of work from
// the click on, the swap included; "first_cursor_s" the time from Play to
// the first cursor shown (until a page laid out at the view's width is up
// there is nothing to show it on); "cursor_hidden_s" the longest stretch of
// the playback after that in which the cursor was not shown, the swap
// included; "whole_s" the time from the click to the whole score shown.
// state.range(0): the real piece of median size (0) or the largest (1), or
// a generated score of 2,000 measures (2); state.range(1): the view told
// its width before the click (1), or only a moment after it (0), as the
// view of a window just opened does; as the view does, it tells it again a
// moment after the lesson is in.
void BM_WholeScoreSwapWhilePlaying(benchmark::State& state) {
    constexpr auto AFTER_SWAP = std::chrono::seconds(1);
    // The view's size settles this long before it tells it.
    constexpr auto VIEW_SETTLES = std::chrono::milliseconds(150);
    constexpr int GENERATED_LONG_MEASURES = 2000;
    const cantaro::bench::GeneratedScore generated(GENERATED_LONG_MEASURES);
    const auto piece = state.range(0) == 2 ? std::optional(generated.path())
                                           : cantaro::bench::corpus_piano_score(
                                                 state.range(0) == 0 ? cantaro::bench::CorpusPiece::median
                                                                     : cantaro::bench::CorpusPiece::largest);
    if (!piece) {
        state.SkipWithError("The corpus of real piano scores is not there");
        return;
    }
    const bool width_told_first = state.range(1) != 0;
    cantaro::bench::StallMeter worst;
    double cursor_hidden = 0.0;
    double first_cursor = 0.0;
    double whole_seconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        BridgeRig rig({*piece, small_lesson()});
        if (width_told_first) {
            rig.bridge->resizeScore(BridgeRig::VIEW_WIDTH, BridgeRig::VIEW_HEIGHT);
        }
        state.ResumeTiming();
        const auto clicked = std::chrono::steady_clock::now();
        const auto since = [](std::chrono::steady_clock::time_point from) {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
        };
        rig.stalls.measure([&] { rig.bridge->startLessonLoad(QString::fromStdString(piece->string())); });
        std::optional<std::chrono::steady_clock::time_point> playing_since;
        bool cursor_shown = false;
        std::optional<std::chrono::steady_clock::time_point> hidden_since;
        std::optional<std::chrono::steady_clock::time_point> shown_at;
        std::optional<std::chrono::steady_clock::time_point> width_due = clicked + VIEW_SETTLES;
        if (width_told_first) {
            width_due.reset();
        }
        bool lesson_in = false;
        const bool swapped = run_frames_until(rig, [&] {
            const auto at = std::chrono::steady_clock::now();
            if (!lesson_in && rig.bridge->hasLesson()) {
                lesson_in = true;
                width_due = at + VIEW_SETTLES;
            }
            if (width_due && at >= *width_due) {
                rig.stalls.measure([&] { rig.bridge->resizeScore(BridgeRig::VIEW_WIDTH, BridgeRig::VIEW_HEIGHT); });
                width_due.reset();
            }
            // Play as soon as the lesson can be played.
            if (!playing_since && rig.bridge->hasLesson() && !rig.bridge->lessonLoading()) {
                rig.stalls.measure([&] { rig.bridge->togglePracticePlayback(); });
                playing_since = at;
            }
            if (!playing_since) {
                return false;
            }
            rig.now = since(*playing_since);
            if (!cursor_shown) {
                cursor_shown = rig.bridge->cursorVisible();
                if (cursor_shown) {
                    first_cursor = std::max(first_cursor, rig.now.load());
                }
            } else if (rig.bridge->cursorVisible()) {
                if (hidden_since) {
                    cursor_hidden = std::max(cursor_hidden, std::chrono::duration<double>(at - *hidden_since).count());
                }
                hidden_since.reset();
            } else if (!hidden_since) {
                hidden_since = at;
            }
            if (!rig.bridge->_score_completing && rig.idle() && !shown_at) {
                shown_at = at;
                whole_seconds += since(clicked);
            }
            return shown_at && at - *shown_at > AFTER_SWAP;
        });
        worst.merge(rig.stalls);
        if (!swapped) {
            state.SkipWithError("The whole score did not follow its opening");
            return;
        }
    }
    report_stalls(state, worst);
    state.counters["first_cursor_s"] = first_cursor;
    state.counters["cursor_hidden_s"] = cursor_hidden;
    state.counters["whole_s"] = benchmark::Counter(whole_seconds, benchmark::Counter::kAvgIterations);
    state.SetLabel(piece->filename().string() + (width_told_first ? "" : ", width told after the click"));
}
BENCHMARK(BM_WholeScoreSwapWhilePlaying)
    ->ArgNames({"piece", "width_first"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(2);

// Leaves practice mode, stopping a round first.
bool leave_practice(BridgeRig& rig) {
    if (rig.bridge->practiceActive()) {
        rig.bridge->togglePracticePlayback();
    }
    if (rig.bridge->practiceMode()) {
        rig.bridge->togglePractice();
    }
    return settle_frames(rig);
}

// A round of the current range plays: its count-in is over and its excerpt shown.
bool round_playing(BridgeRig& rig) {
    return rig.idle() && rig.bridge->_score_excerpt_active && rig.clock->is_running() &&
           rig.bridge->practiceCountIn() == 0;
}

// The GUI thread's worst stretch over the benchmark's iterations, on the
// largest bundled lesson (state.range(0) 0) or the generated score (1):
// `scene` gives, for the rig and the lesson, what sets the scene (untimed),
// the step, a slot call, and the state it reaches; the view's frames tick
// meanwhile. Practice mode is left after each step.
template <typename Scene>
void measure_practice_step(benchmark::State& state, Scene scene) {
    const cantaro::bench::GeneratedScore generated(GENERATED_MEASURES);
    const fs::path path = state.range(0) != 0 ? generated.path() : cantaro::bench::largest_bundled_lesson();
    BridgeRig rig({path, small_lesson()});
    const auto [prepare, step, reached] = scene(rig, path);
    cantaro::bench::StallMeter worst;
    for (auto _ : state) {
        state.PauseTiming();
        const bool prepared = prepare();
        state.ResumeTiming();
        if (!prepared) {
            state.SkipWithError("The scene was not set");
            return;
        }
        rig.stalls.reset();
        rig.stalls.measure(step);
        const bool done = run_frames_until(rig, reached);
        worst.merge(rig.stalls);
        state.PauseTiming();
        const bool left = leave_practice(rig);
        state.ResumeTiming();
        if (!done || !left) {
            state.SkipWithError("The step did not finish");
            return;
        }
    }
    report_stalls(state, worst);
    state.SetLabel(path.filename().string());
}

// Entering practice mode while the freshly opened lesson plays, as a learner
// does after listening to it, until the view has settled.
void BM_EnterPracticeMode(benchmark::State& state) {
    measure_practice_step(state, [](BridgeRig& rig, const fs::path& path) {
        return std::tuple(
            [&rig, path] {
                return open_fresh(rig, path, false) && (rig.bridge->togglePracticePlayback(), settle_frames(rig)) &&
                       rig.bridge->transportActive();
            },
            [&rig] { rig.bridge->togglePractice(); }, [&rig] { return rig.idle() && rig.bridge->practiceMode(); });
    });
}
BENCHMARK(BM_EnterPracticeMode)->ArgName("generated")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(4);

// The first round of the freshly opened lesson, on the whole lesson as
// practice mode first offers it: from Play through the count-in until the
// round plays on the whole lesson's excerpt.
void BM_StartRound(benchmark::State& state) {
    measure_practice_step(state, [](BridgeRig& rig, const fs::path& path) {
        return std::tuple([&rig, path] { return open_fresh(rig, path, true); },
                          [&rig] { rig.bridge->togglePracticePlayback(); }, [&rig] { return round_playing(rig); });
    });
}
BENCHMARK(BM_StartRound)->ArgName("generated")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(4);

// The next round of the first measure practised alone, which the view's frame
// starts: from the frame at the range's end through the countdown between
// the rounds until the next round plays.
void BM_NextRound(benchmark::State& state) {
    measure_practice_step(state, [](BridgeRig& rig, const fs::path& path) {
        return std::tuple(
            [&rig, path] {
                if (!open_fresh(rig, path, true)) {
                    return false;
                }
                rig.bridge->_set_custom_practice_range(0, 0);
                rig.bridge->togglePracticePlayback();
                return run_frames_until(rig, [&] { return round_playing(rig); });
            },
            [&rig] {
                const double left = rig.bridge->_custom_practice_section->end_time - rig.clock->position();
                rig.now.store(rig.now.load() + left + PAST_RANGE_END_SECONDS);
                rig.bridge->tickCursor();
            },
            [&rig] {
                return rig.bridge->practiceRound() == 2 && rig.bridge->practiceCountdown() == 0 && round_playing(rig);
            });
    });
}
BENCHMARK(BM_NextRound)->ArgName("generated")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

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
BENCHMARK(BM_ResumePointSave)
    ->ArgName("lessons")
    ->Arg(100)
    ->Arg(static_cast<int>(cantaro::practice::LESSON_RECORD_LIMIT))
    ->Unit(benchmark::kMillisecond);

}  // namespace
