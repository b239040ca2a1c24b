// How long the program takes to end once its real window is closed, under
// Xvfb: with a long score shown and playing, with a long score's opening
// shown while the whole score is still engraved behind it, and while a
// lesson is still being read. A QML driver in the window
// (view/CloseDriver.qml) opens a generated score and closes the window at
// that moment. Reported: "close_to_exit_s", from the window's close to the
// program's end, which must stay within a second; "exit_log_to_exit_s",
// the part of it after the program logs that it stopped; and "hosts_left",
// the engraving hosts still running once the program has ended (none).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <QString>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "bench_window.hpp"
#include "bench_scores.hpp"

namespace cantaro::bench {
namespace {

namespace fs = std::filesystem;

const fs::path DRIVER = SOURCE_DIR / "bench" / "view" / "CloseDriver.qml";
constexpr double CLOSE_SECONDS_TARGET = 1.0;
// Long enough that its whole score is engraved for seconds behind its opening.
constexpr int LONG_SCORE_MEASURES = 2000;
constexpr std::chrono::minutes PATIENCE{10};
constexpr const char* CLOSE_MARK = "CLOSE ";
constexpr const char* STOPPED_MARK = "Application stopped with exit code";
constexpr const char* HOST_SCRIPT_NAME = "verovio-host.mjs";

double epoch_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The engraving hosts of a tree still running: processes whose command line names its host script.
int hosts_running(const fs::path& tree) {
    const std::string script = (tree / "tools" / "verovio-host" / HOST_SCRIPT_NAME).string();
    int running = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream command(entry.path() / "cmdline");
        std::string text((std::istreambuf_iterator<char>(command)), std::istreambuf_iterator<char>());
        running += text.find(script) != std::string::npos ? 1 : 0;
    }
    return running;
}

// The seconds since the epoch a line of the output that starts with `mark` gives.
std::optional<double> marked_epoch_seconds(const std::string& output, const std::string& mark) {
    const std::optional<double> milliseconds = marked_number(output, mark);
    return milliseconds ? std::optional(*milliseconds / 1000.0) : std::nullopt;
}

// state.range(0): 0 shown and playing, 1 while the whole score is engraved, 2 while the lesson is read.
void BM_CloseTheWindow(benchmark::State& state) {
    static constexpr const char* MOMENTS[] = {"shown", "engraving", "reading"};
    const char* moment = MOMENTS[state.range(0)];
    ensure_application();
    const VirtualDisplay display;
    if (!display_started(state, display)) {
        return;
    }
    const GeneratedScore score(LONG_SCORE_MEASURES);
    const ApplicationTree tree(PROGRAM, fs::temp_directory_path() / "cantaro-window-close");
    link_driven_tree(tree, DRIVER,
                     {"scorePath: " + qml_string(score.path()), std::string("moment: \"") + moment + "\""});
    ProgramRunner runner;
    runner.set("DISPLAY", display.name());
    runner.set("QT_QPA_PLATFORM", "xcb");
    double close_seconds = 0.0;
    double after_log_seconds = 0.0;
    int hosts_left = 0;
    for (auto _ : state) {
        QProcess program;
        runner.start(program, tree.program(), {});
        std::string output;
        if (!ProgramRunner::wait_for_output(program, output, CLOSE_MARK, PATIENCE) ||
            output.find("CLOSE failed") != std::string::npos) {
            ProgramRunner::stop(program, output);
            state.SkipWithError(("The window did not get to its closing: " + output).c_str());
            return;
        }
        const bool ended = program.waitForFinished(static_cast<int>(std::chrono::milliseconds(PATIENCE).count()));
        const double exited = epoch_seconds();
        output += program.readAll().toStdString();
        const std::optional<double> closed = marked_epoch_seconds(output, CLOSE_MARK);
        if (!ended || !closed) {
            ProgramRunner::stop(program, output);
            state.SkipWithError("The program did not end after its window closed");
            return;
        }
        close_seconds += exited - *closed;
        hosts_left += hosts_running(tree.root());
        // The log line's own clock is the wall clock to the millisecond, as the driver's.
        const auto stopped = output.find(STOPPED_MARK);
        const auto stamp = output.rfind('\n', stopped);
        if (stopped != std::string::npos && stamp != std::string::npos) {
            const std::string line = output.substr(stamp + 1, stopped - stamp - 1);
            std::tm parts{};
            int milliseconds = 0;
            if (std::sscanf(line.c_str(), "%d-%d-%d %d:%d:%d,%d", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                            &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &milliseconds) == 7) {
                parts.tm_year -= 1900;
                parts.tm_mon -= 1;
                parts.tm_isdst = -1;
                after_log_seconds += exited - (static_cast<double>(std::mktime(&parts)) + milliseconds / 1000.0);
            }
        }
    }
    const auto average = [](double total) { return benchmark::Counter(total, benchmark::Counter::kAvgIterations); };
    state.counters["close_to_exit_s"] = average(close_seconds);
    state.counters["exit_log_to_exit_s"] = average(after_log_seconds);
    state.counters["hosts_left"] = hosts_left;
    const bool within = close_seconds / static_cast<double>(state.iterations()) <= CLOSE_SECONDS_TARGET;
    state.SetLabel(std::string(within ? "" : "PAST THE TARGET ") + moment);
}
BENCHMARK(BM_CloseTheWindow)->ArgName("moment")->DenseRange(0, 2)->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace
}  // namespace cantaro::bench
