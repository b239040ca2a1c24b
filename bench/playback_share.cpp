// The processor share the program takes while a real score plays in its
// real window, under Xvfb at 1280x800 (no graphics card: OpenGL draws on
// the processor there): the window as the program chooses to draw it, and
// the window drawn with Qt Quick's OpenGL renderer as it was before the
// choice. A QML driver in the window (view/PlaybackDriver.qml) opens the
// score, plays it, and marks ten seconds of playback. Reported:
// "program_cores", the program's processor seconds (all its threads) per
// second of that playback, which should stay within a fifth of a core.
#include <benchmark/benchmark.h>

#include <QProcess>
#include <QString>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "bench_process.hpp"
#include "bench_window.hpp"

namespace cantaro::bench {
namespace {

namespace fs = std::filesystem;

const fs::path DRIVER = SOURCE_DIR / "bench" / "view" / "PlaybackDriver.qml";
const fs::path PIECE = SOURCE_DIR / ".." / "shared" / "corpus" / "piano-scores" / "chopin_mazurkas" /
                       "BI18op68-2.musicxml";
constexpr QSize SCREEN{1280, 800};
constexpr double CORES_TARGET = 0.2;
constexpr std::chrono::minutes PATIENCE{5};
constexpr const char* PLAYING_MARK = "PLAYING ";
constexpr const char* PLAYED_MARK = "PLAYED ";
constexpr const char* BACKEND_VARIABLE = "QT_QUICK_BACKEND";
// What Qt Quick takes to draw with its default, hardware renderer.
constexpr const char* OPENGL_BACKEND = "rhi";

// state.range(0): 0 the program's own choice of renderer, 1 the OpenGL renderer.
void BM_ProcessorShareWhilePlaying(benchmark::State& state) {
    const bool opengl = state.range(0) == 1;
    ensure_application();
    const VirtualDisplay display(SCREEN);
    if (!score_at_hand(state, PIECE) || !display_started(state, display)) {
        return;
    }
    const ApplicationTree tree(PROGRAM, fs::temp_directory_path() / "cantaro-playback-share");
    link_driven_tree(tree, DRIVER, {"scorePath: " + qml_string(PIECE)});
    ProgramRunner runner;
    runner.set("DISPLAY", display.name());
    runner.set("QT_QPA_PLATFORM", "xcb");
    if (opengl) {
        runner.set(BACKEND_VARIABLE, OPENGL_BACKEND);
    }
    double cores = 0.0;
    for (auto _ : state) {
        QProcess program;
        runner.start(program, tree.program(), {});
        std::string output;
        if (!ProgramRunner::wait_for_output(program, output, PLAYING_MARK, PATIENCE)) {
            ProgramRunner::stop(program, output);
            state.SkipWithError(("Playback did not start: " + output).c_str());
            return;
        }
        const double before = processor_seconds(static_cast<pid_t>(program.processId()));
        const bool played = ProgramRunner::wait_for_output(program, output, PLAYED_MARK, PATIENCE);
        const double after = processor_seconds(static_cast<pid_t>(program.processId()));
        const std::optional<double> from = marked_number(output, PLAYING_MARK);
        const std::optional<double> to = marked_number(output, PLAYED_MARK);
        ProgramRunner::stop(program, output);
        if (!played || !from || !to || *to <= *from) {
            state.SkipWithError(("Playback was not measured: " + output).c_str());
            return;
        }
        cores += (after - before) / ((*to - *from) / 1000.0);
    }
    const double average = cores / static_cast<double>(state.iterations());
    state.counters["program_cores"] = average;
    state.SetLabel(std::string(average <= CORES_TARGET ? "" : "PAST THE TARGET ") +
                   (opengl ? "OpenGL renderer" : "renderer as chosen"));
}
BENCHMARK(BM_ProcessorShareWhilePlaying)->ArgName("opengl")->DenseRange(0, 1)->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace
}  // namespace cantaro::bench
