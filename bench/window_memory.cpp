// The program's memory in its real window, under Xvfb: Twinkle opened as at
// a fresh start, then a real score shown at one window width after another
// (every page turned to and scrolled through from top to bottom, so that
// each of its tiles is drawn), then Twinkle opened in its place. A QML
// driver in the window (view/MemoryDriver.qml) walks the view and prints
// each stage; the program's own memory is read there. Reported: "fresh_mb",
// the resident size with Twinkle open; "shown_peak_mb", the peak while the
// score is shown, and "above_fresh_mb", how far that is above the fresh
// size; "replaced_mb", the resident size once Twinkle has replaced the
// score, and "retained_mb", how far that is above the fresh size; and
// "hosts_mb", what the engraving hosts hold then. The scores: the largest
// corpus piece at a narrow, a middle and a wide window, and a real piece
// of 188 KB at twelve widths, as a learner drags the window's edge.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <QString>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench_window.hpp"
#include "bench_process.hpp"

namespace {

namespace fs = std::filesystem;
using cantaro::bench::ApplicationTree;
using cantaro::bench::display_started;
using cantaro::bench::ensure_application;
using cantaro::bench::link_driven_tree;
using cantaro::bench::PROGRAM;
using cantaro::bench::ProgramRunner;
using cantaro::bench::qml_string;
using cantaro::bench::score_at_hand;
using cantaro::bench::SOURCE_DIR;
using cantaro::bench::VirtualDisplay;

const fs::path DRIVER = SOURCE_DIR / "bench" / "view" / "MemoryDriver.qml";
// Room for the widest window the driver asks for.
constexpr QSize SCREEN{1920, 1080};
// A stage of a large score at twelve widths takes minutes on a busy machine.
constexpr std::chrono::minutes STAGE_PATIENCE{30};

fs::path corpus_piece(const char* collection, const char* file) {
    return SOURCE_DIR / ".." / "shared" / "corpus" / "piano-scores" / collection / file;
}

struct WindowShowing {
    fs::path score;
    // A long score opens with its opening measures, which the whole score then replaces.
    bool opens_with_its_opening = false;
    std::vector<int> widths;
};

std::string widths_list(const std::vector<int>& widths) {
    std::string list = "[";
    for (const int width : widths) {
        list += (list.size() > 1 ? ", " : "") + std::to_string(width);
    }
    return list + "]";
}

// The parent of a process; none once it is gone. The command in its stat may
// hold blanks and brackets, so the fields are read after its last bracket.
std::optional<pid_t> parent_of(pid_t pid) {
    std::ifstream stat(cantaro::bench::process_file(pid, "stat"));
    std::string line;
    std::getline(stat, line);
    const auto command_end = line.rfind(')');
    if (command_end == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(line.substr(command_end + 1));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    return fields ? std::optional<pid_t>(parent) : std::nullopt;
}

bool descends_from(pid_t pid, pid_t ancestor) {
    for (std::optional<pid_t> up = parent_of(pid); up && *up > 1; up = parent_of(*up)) {
        if (*up == ancestor) {
            return true;
        }
    }
    return false;
}

// The resident memory of the processes the program started, in MB: its engraving hosts.
double descendants_megabytes(pid_t program) {
    double total = 0.0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") == std::string::npos && descends_from(std::stoi(name), program)) {
            total += cantaro::bench::resident_megabytes(std::stoi(name));
        }
    }
    return total;
}

void measure_in_the_window(benchmark::State& state, const WindowShowing& showing) {
    ensure_application();
    const VirtualDisplay display(SCREEN);
    if (!score_at_hand(state, showing.score) || !display_started(state, display)) {
        return;
    }
    const ApplicationTree tree(PROGRAM, fs::temp_directory_path() / "cantaro-window-memory");
    link_driven_tree(tree, DRIVER,
                     {"smallLessonPath: " + qml_string(SOURCE_DIR / "lessons" / "twinkle-twinkle-dynamics.musicxml"),
                      "largeScorePath: " + qml_string(showing.score),
                      std::string("largeOpensWithItsOpening: ") + (showing.opens_with_its_opening ? "true" : "false"),
                      "widths: " + widths_list(showing.widths)});
    ProgramRunner runner;
    runner.set("DISPLAY", display.name());
    runner.set("QT_QPA_PLATFORM", "xcb");
    for (auto _ : state) {
        QProcess program;
        runner.start(program, tree.program(), {});
        const auto pid = static_cast<pid_t>(program.processId());
        std::string output;
        const auto reached = [&](const char* stage) {
            return ProgramRunner::wait_for_output(program, output, std::string("MEMORY ") + stage, STAGE_PATIENCE);
        };
        if (!reached("fresh")) {
            state.SkipWithError(("Twinkle did not open: " + output).c_str());
            return;
        }
        const double fresh = cantaro::bench::resident_megabytes(pid);
        cantaro::bench::reset_peak_resident(pid);
        if (!reached("shown")) {
            const auto last_stage = output.rfind("MEMORY");
            state.SkipWithError(("The score was not shown through: " +
                                 (last_stage == std::string::npos ? output : output.substr(last_stage)))
                                    .c_str());
            return;
        }
        const double peak = cantaro::bench::peak_resident_megabytes(pid);
        if (!reached("replaced")) {
            state.SkipWithError("Twinkle did not replace the score");
            return;
        }
        const double replaced = cantaro::bench::resident_megabytes(pid);
        const double hosts = descendants_megabytes(pid);
        reached("passed");
        ProgramRunner::stop(program, output);
        state.counters["fresh_mb"] = fresh;
        state.counters["shown_peak_mb"] = peak;
        state.counters["above_fresh_mb"] = peak - fresh;
        state.counters["replaced_mb"] = replaced;
        state.counters["retained_mb"] = replaced - fresh;
        state.counters["hosts_mb"] = hosts;
    }
    state.SetLabel(showing.score.filename().string() + " at " + std::to_string(showing.widths.size()) + " widths");
}

void BM_WindowMemoryOfTheLargestCorpusPiece(benchmark::State& state) {
    measure_in_the_window(state, {corpus_piece("medtner_tales", "op48n01.musicxml"), true, {800, 1280, 1800}});
}
BENCHMARK(BM_WindowMemoryOfTheLargestCorpusPiece)->Unit(benchmark::kSecond)->Iterations(1);

void BM_WindowMemoryOverTheWindowsWidths(benchmark::State& state) {
    measure_in_the_window(state, {corpus_piece("grieg_lyric_pieces", "op47n04.musicxml"), false,
                                  {700, 800, 900, 1000, 1100, 1200, 1300, 1400, 1500, 1600, 1700, 1800}});
}
BENCHMARK(BM_WindowMemoryOverTheWindowsWidths)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
