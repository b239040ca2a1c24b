/*
 * Runs the built program as a child process in a controlled environment and lays out the directory
 * trees it starts from. ProgramRunner keeps one environment and copies it into each process; `run`
 * waits for the end itself, while `start`, `wait_for_output` and `stop` are called in that order
 * on a process the caller owns. ApplicationTree places the program in a fresh directory, fills it
 * with written files and symlinks, and removes it when destroyed.
 */
#include "program_runner.hpp"

#include <QTcpServer>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace cantaro::shell::test_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Longest single wait for output, after which the marker, the process state and the deadline are
// looked at again.
constexpr auto OUTPUT_POLL = 100ms;

// A loopback port that was free a moment ago: a connection to it is refused.
quint16 unused_loopback_port() {
    QTcpServer server;
    // Port 0 lets the system choose a free one. The server closes on return, so nothing listens
    // there afterwards.
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error("no free loopback port");
    }
    return server.serverPort();
}

int milliseconds(std::chrono::milliseconds duration) { return static_cast<int>(duration.count()); }

}  // namespace

ProgramRunner::ProgramRunner() : environment_(QProcessEnvironment::systemEnvironment()) {
    const QString home = QString::fromStdString(home_.path().string());
    environment_.insert("QT_QPA_PLATFORM", "offscreen");
    environment_.insert("XDG_CONFIG_HOME", home + "/config");
    environment_.insert("XDG_STATE_HOME", home + "/state");
    const QString nobody = QString("http://127.0.0.1:%1").arg(unused_loopback_port());
    environment_.insert("CANTARO_ENV", "development");
    environment_.insert("CANTARO_BACKEND_URL", nobody);
    environment_.insert("CANTARO_LATEST_VERSION_URL", nobody + "/api/app/latest-version");
    // Values inherited from the caller's environment would change what the program does, so a test
    // that needs one of these sets it itself.
    for (const char* name : {"CANTARO_BUNDLE_SMOKE_TEST", "CANTARO_LOG_FILE", "SOUNDFONT_PATH", "DISPLAY"}) {
        environment_.remove(name);
    }
}

void ProgramRunner::set(const QString& name, const std::optional<QString>& value) {
    if (value) {
        environment_.insert(name, *value);
    } else {
        environment_.remove(name);
    }
}

ProgramRun ProgramRunner::run(const fs::path& program, const QStringList& arguments,
                              const fs::path& working_directory) const {
    QProcess process;
    process.setProcessEnvironment(environment_);
    if (!working_directory.empty()) {
        process.setWorkingDirectory(QString::fromStdString(working_directory.string()));
    }
    process.start(QString::fromStdString(program.string()), arguments);
    ProgramRun result;
    result.finished = process.waitForFinished(milliseconds(run_timeout_));
    if (!result.finished) {
        process.kill();
        // Collects the killed child, so that its exit status and remaining output are settled
        // before they are read.
        process.waitForFinished();
    }
    // exitCode() means something only after a normal exit; a program ended by a signal, including
    // the kill above, gives -1.
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput().toStdString();
    result.err = process.readAllStandardError().toStdString();
    return result;
}

void ProgramRunner::start(QProcess& process, const fs::path& program, const QStringList& arguments) const {
    process.setProcessEnvironment(environment_);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QString::fromStdString(program.string()), arguments);
    // A program that did not start is in the state NotRunning, which makes `wait_for_output`
    // return false.
    process.waitForStarted();
}

// Searches all text collected so far, so a marker split over two reads is found, and one already
// in `collected` returns at once.
bool ProgramRunner::wait_for_output(QProcess& process, std::string& collected, const std::string& marker,
                                    std::chrono::seconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (collected.find(marker) == std::string::npos) {
        if (process.state() == QProcess::NotRunning || std::chrono::steady_clock::now() > deadline) {
            // Picks up what arrived since the last read, so a marker written just before the
            // program ended still counts.
            collected += process.readAll().toStdString();
            return collected.find(marker) != std::string::npos;
        }
        process.waitForReadyRead(milliseconds(OUTPUT_POLL));
        collected += process.readAll().toStdString();
    }
    return true;
}

ProgramRun ProgramRunner::stop(QProcess& process, std::string collected) {
    process.terminate();
    ProgramRun result;
    result.finished = process.waitForFinished(milliseconds(RUN_TIMEOUT));
    if (!result.finished) {
        process.kill();
        process.waitForFinished();
    }
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // The channels were merged by `start`, so everything lands in `err` and `out` stays empty.
    result.err = collected + process.readAll().toStdString();
    return result;
}

ApplicationTree::ApplicationTree(const fs::path& program, const fs::path& parent) {
    fs::create_directories(parent);
    // mkdtemp replaces the six X in place, hence the writable string, which afterwards holds the
    // path of the new directory.
    std::string pattern = (parent / "tree-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    root_ = pattern;
    fs::create_directories(root_ / "lessons");
    program_ = root_ / program.filename();
    std::error_code linked;
    // A hard link gives the program a real path inside the tree, where a symlink would resolve to
    // the build folder. Hard links cannot cross file systems, so a copy stands in when linking
    // fails.
    fs::create_hard_link(program, program_, linked);
    if (linked) {
        fs::copy_file(program, program_);
    }
}

ApplicationTree::~ApplicationTree() {
    std::error_code ignored;
    // Removes the symlinks themselves and not what they point to, so the source folder stays
    // whole. The error code keeps the destructor from throwing.
    fs::remove_all(root_, ignored);
}

fs::path ApplicationTree::write(const fs::path& relative, const std::string& text) const {
    const fs::path file = root_ / relative;
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the path is returned.
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

// A relative `target` would be resolved from the link's own directory, not from the working
// directory. An existing entry at `relative` makes this throw.
void ApplicationTree::link(const fs::path& relative, const fs::path& target) const {
    const fs::path link = root_ / relative;
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
}

void ApplicationTree::link_data(const fs::path& source) const {
    for (const char* data : {"assets", "soundfonts", "tools", "node_modules", "package.json"}) {
        link(data, source / data);
    }
}

// Links file by file, so `lessons` stays a real directory of the tree and files added to it do not
// reach the source.
void ApplicationTree::link_lessons(const fs::path& source) const {
    for (const auto& lesson : fs::directory_iterator(source / "lessons")) {
        link(fs::path("lessons") / lesson.path().filename(), lesson.path());
    }
}

void ApplicationTree::link_application(const fs::path& source) const {
    link_data(source);
    link_lessons(source);
    link(fs::path("src") / "qt" / "qml", source / "src" / "qt" / "qml");
}

// The path is copied without escaping, so it must hold no quotes or backslashes.
std::string qml_string(const fs::path& path) {
    std::string literal = "\"";
    literal += path.string();
    literal += '"';
    return literal;
}

// Needs a tree without `link_application`: that makes src/qt/qml a symlink, and the links made
// here would land in the source folder.
void ApplicationTree::link_driven_view(const fs::path& source, const fs::path& driver,
                                       const std::vector<std::string>& properties) const {
    const fs::path view = fs::path("src") / "qt" / "qml";
    for (const auto& file : fs::directory_iterator(source / view)) {
        const auto name = file.path().filename();
        // QML names a type after its file, so the renamed window becomes the type CantaroWindow
        // and leaves the name Main.qml free for the file written below.
        link(view / (name == "Main.qml" ? fs::path("CantaroWindow.qml") : name), file.path());
    }
    link(view / driver.filename(), driver);
    std::ostringstream main;
    // The driver's file name without its suffix becomes the element inside the window: Driver.qml
    // gives "Driver {". It must therefore be a valid QML type name, starting with a capital.
    main << "import QtQuick\n"
         << "CantaroWindow {\n"
         << "    id: driven\n"
         << "    " << driver.stem().string() << " {\n"
         << "        window: driven\n";
    for (const std::string& property : properties) {
        main << "        " << property << "\n";
    }
    main << "    }\n"
         << "}\n";
    write(view / "Main.qml", main.str());
}

}  // namespace cantaro::shell::test_support
