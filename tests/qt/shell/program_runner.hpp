#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temporary_directory.hpp"

namespace cantaro::shell::test_support {

// What one run of a program left behind.
struct ProgramRun {
    bool finished = false;
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs programs with a private configuration and state directory, backend and
// update-check addresses on this machine that nobody answers, and the
// offscreen platform.
class ProgramRunner {
public:
    static constexpr std::chrono::seconds RUN_TIMEOUT{120};

    ProgramRunner();

    // Sets (or, with none, removes) one variable for the runs that follow.
    void set(const QString& name, const std::optional<QString>& value);
    // How long the runs that follow may take before they are killed.
    void set_run_timeout(std::chrono::seconds timeout) { run_timeout_ = timeout; }
    const std::filesystem::path& home() const { return home_.path(); }

    ProgramRun run(const std::filesystem::path& program, const QStringList& arguments,
                   const std::filesystem::path& working_directory = {}) const;

    // Starts the program with its two outputs merged; the caller stops it.
    void start(QProcess& process, const std::filesystem::path& program, const QStringList& arguments) const;
    // Reads output until it holds `marker`; false when the program ended or took `patience` first.
    static bool wait_for_output(QProcess& process, std::string& collected, const std::string& marker,
                                std::chrono::seconds patience = RUN_TIMEOUT);
    // Asks the program to stop as a terminal or session would, and collects what it wrote.
    static ProgramRun stop(QProcess& process, std::string collected);

private:
    cantaro::test_support::TemporaryDirectory home_;
    QProcessEnvironment environment_;
    std::chrono::seconds run_timeout_ = RUN_TIMEOUT;
};

// A path as a QML string literal, for a driver's properties.
std::string qml_string(const std::filesystem::path& path);

// A copy of the program in a tree of its own, so that the tree is its
// application root: the program, its lessons and whatever the test adds.
class ApplicationTree {
public:
    ApplicationTree(const std::filesystem::path& program, const std::filesystem::path& parent);
    ~ApplicationTree();

    ApplicationTree(const ApplicationTree&) = delete;
    ApplicationTree& operator=(const ApplicationTree&) = delete;

    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& program() const { return program_; }
    std::filesystem::path write(const std::filesystem::path& relative, const std::string& text) const;
    void link(const std::filesystem::path& relative, const std::filesystem::path& target) const;
    // Links the data a program reads beside its lessons and view (assets,
    // sound fonts, the engraving host and its packages) to those of `source`.
    void link_data(const std::filesystem::path& source) const;
    // Links every lesson of `source`.
    void link_lessons(const std::filesystem::path& source) const;
    // Links the data, every lesson and the view to those of `source`: the
    // program runs as from that source folder, wherever the build folder is.
    void link_application(const std::filesystem::path& source) const;
    // Links the view of `source` with its window (Main.qml) under the name
    // CantaroWindow.qml, and writes a Main.qml that places the QML driver
    // `driver` in that window as its `window`, with the given properties
    // (QML lines such as "lessonPath: \"...\""); in place of the view
    // `link_application` links.
    void link_driven_view(const std::filesystem::path& source, const std::filesystem::path& driver,
                          const std::vector<std::string>& properties) const;

private:
    std::filesystem::path root_;
    std::filesystem::path program_;
};

}  // namespace cantaro::shell::test_support
