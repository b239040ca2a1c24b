#pragma once

// What the benchmarks that run the program itself in its real window share:
// the program and the source tree it was built from, and the application
// object the shell tests' runner needs for its processes.
#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../tests/qt/shell/program_runner.hpp"
#include "../tests/qt/shell/screen_support.hpp"

namespace cantaro::bench {

using shell::test_support::ApplicationTree;
using shell::test_support::ProgramRunner;
using shell::test_support::qml_string;
using shell::test_support::VirtualDisplay;

inline const std::filesystem::path SOURCE_DIR = CANTARO_SOURCE_DIR;
inline const std::filesystem::path PROGRAM = CANTARO_PROGRAM;

inline void ensure_application() {
    static int argc = 1;
    static char name[] = "bench_window";
    static char* argv[] = {name, nullptr};
    static const QCoreApplication application(argc, argv);
}

// Whether a benchmark of the real window can run on this display: false,
// with the benchmark skipped and why, where Xvfb did not start.
inline bool display_started(benchmark::State& state, const VirtualDisplay& display) {
    if (display.name().isEmpty()) {
        state.SkipWithError("Xvfb did not start");
        return false;
    }
    return true;
}

// Whether a score a benchmark shows is at hand: false, with the benchmark
// skipped, where the corpus is not.
inline bool score_at_hand(benchmark::State& state, const std::filesystem::path& score) {
    if (!std::filesystem::exists(score)) {
        state.SkipWithError("The corpus is not at hand");
        return false;
    }
    return true;
}

// A program tree with the data and lessons of the source tree, showing
// `driver` with the given properties in the window.
inline void link_driven_tree(const ApplicationTree& tree, const std::filesystem::path& driver,
                             const std::vector<std::string>& properties) {
    tree.link_data(SOURCE_DIR);
    tree.link_lessons(SOURCE_DIR);
    tree.link_driven_view(SOURCE_DIR, driver, properties);
}

// The number a line of a driver's output that starts with `mark` gives after it; none without one.
inline std::optional<double> marked_number(const std::string& output, const std::string& mark) {
    const auto at = output.find(mark);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    try {
        return std::stod(output.substr(at + mark.size()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace cantaro::bench
