// Runs of the built program: the bundled-lesson check, the self-check
// switches, UI-only and full starts that end on a stop request, and a view
// that fails to load.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "program_runner.hpp"
#include "qt/shell/lesson_files.hpp"

namespace cantaro::shell {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using test_support::ApplicationTree;
using test_support::ProgramRun;
using test_support::ProgramRunner;

const fs::path PROGRAM = CANTARO_PROGRAM;
const fs::path SOURCE_DIR = CANTARO_SOURCE_DIR;
// Each ApplicationTree makes its own directory below this one, so trees that exist at the same
// time do not collide.
const fs::path SCRATCH_DIR = fs::path(CANTARO_TEST_BINARY_DIR) / "program-trees";
const fs::path FIRST_LESSON = SOURCE_DIR / "lessons" / "c-major-scale.musicxml";

// A final newline adds no empty entry: "a\nb\n" gives two lines, the same as "a\nb".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        result.push_back(line);
    }
    return result;
}

// A file that cannot be opened gives an empty string, which then fails the content checks of the
// callers.
std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Where a log line sits in the output, so that tests can compare orders.
std::size_t position_of(const std::string& output, const std::string& text) {
    const std::size_t found = output.find(text);
    // Records the failure and goes on. The npos returned is the largest size_t and could satisfy a
    // "less than" as its right side, so the failure recorded here is what counts.
    EXPECT_NE(found, std::string::npos) << "missing: " << text << "\n" << output;
    return found;
}

// Each test runs the program from a tree of its own that links the source
// folder's lessons, view and data.
class ProgramTest : public ::testing::Test {
protected:
    ProgramTest() { tree.link_application(SOURCE_DIR); }

    const fs::path& program() const { return tree.program(); }

    ProgramRunner runner;
    const ApplicationTree tree{PROGRAM, SCRATCH_DIR};
};

TEST_F(ProgramTest, TheBundleCheckEngravesEveryBundledLessonAndIgnoresTheSwitches) {
    runner.set("CANTARO_BUNDLE_SMOKE_TEST", "1");
    // On its own, --score-smoke-test without a path ends with status 2, so a status of 0 shows
    // that the bundle check ran before the switches mattered.
    const ProgramRun run = runner.run(program(), {"--ui-only", "--score-smoke-test"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::string> expected;
    // The expected lines come from the same listing of the source folder, so a new lesson needs no
    // change here, and the output has to follow the sorted order.
    const std::vector<fs::path> lessons = bundled_lesson_files(SOURCE_DIR / "lessons");
    for (const fs::path& lesson : lessons) {
        expected.push_back("Loaded and engraved " + lesson.filename().string());
    }
    expected.push_back("Validated all " + std::to_string(lessons.size()) + " bundled lessons");
    EXPECT_EQ(lines(run.out), expected);
    // The runner points XDG_STATE_HOME at home/state, so a log directory would appear here.
    EXPECT_FALSE(fs::exists(runner.home() / "state" / "cantaro")) << "the check set up logging";
}

TEST_F(ProgramTest, TheBundleCheckStopsAtTheFirstLessonThatCannotBeRead) {
    // The fixture's tree links the source folder's lessons, so this case needs a tree whose
    // lessons are just the three written below.
    const ApplicationTree own_tree(PROGRAM, SCRATCH_DIR);
    own_tree.link_data(SOURCE_DIR);
    const std::string lesson = read_file(FIRST_LESSON);
    own_tree.write("lessons/a.musicxml", lesson);
    // Well-formed XML without any part, so the file opens but gives no score.
    own_tree.write("lessons/b.musicxml", "<score-partwise><part-list/></score-partwise>");
    // A good lesson after the bad one: its line would appear in the output if the check went on
    // past b.
    own_tree.write("lessons/c.musicxml", lesson);
    runner.set("CANTARO_BUNDLE_SMOKE_TEST", "1");
    const ProgramRun run = runner.run(own_tree.program(), {});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "Loaded and engraved a.musicxml\n");
    EXPECT_THAT(run.err, HasSubstr("Unhandled exception"));
}

TEST_F(ProgramTest, OnlyExactlyOneStartsTheBundleCheck) {
    // Both values would read as the number 1, so the variable has to be compared as text.
    for (const char* value : {"01", " 1"}) {
        runner.set("CANTARO_BUNDLE_SMOKE_TEST", value);
        // --smoke-test gives the program something to do that ends by itself when the bundle check
        // does not start.
        const ProgramRun run = runner.run(program(), {"--smoke-test"});
        EXPECT_EQ(run.exit_code, 0) << value << "\n" << run.err;
        EXPECT_THAT(run.out, Not(HasSubstr("bundled lessons"))) << value;
    }
}

TEST_F(ProgramTest, TheScoreCheckWritesBothPagesIntoTheWorkingDirectory) {
    // The check writes its two SVG files into the working directory, so it gets one that
    // disappears with the test.
    const cantaro::test_support::TemporaryDirectory working;
    const ProgramRun run =
        runner.run(program(), {"--score-smoke-test", QString::fromStdString(FIRST_LESSON.string()), "--smoke-test"},
                   working.path());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const fs::path raw = working.path() / "score-smoke-raw.svg";
    const fs::path qt = working.path() / "score-smoke-qt.svg";
    // Page count, size and cursor depend on the engraving, so just the fixed parts of the line are
    // compared. EndsWith also shows that --smoke-test adds nothing to standard output after it.
    EXPECT_THAT(run.out, AllOf(StartsWith("Verovio rendered "), HasSubstr(" page(s); first SVG is "),
                               HasSubstr("; viewBox=("), HasSubstr("; initial cursor="),
                               EndsWith("; diagnostics=" + raw.string() + ", " + qt.string() + "\n")));
    EXPECT_THAT(read_file(raw), HasSubstr("<svg"));
    EXPECT_THAT(read_file(qt), HasSubstr("<svg"));
}

TEST_F(ProgramTest, TheScoreCheckWithoutAPathEndsWithStatusTwo) {
    const ProgramRun run = runner.run(program(), {"--score-smoke-test"});
    // Status 2 marks wrong usage, apart from the 1 of a failed check or view.
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_THAT(run.err, HasSubstr("--score-smoke-test requires a score path"));
}

TEST_F(ProgramTest, WindowChecksPassAndTheViewBindsWithoutWarnings) {
    for (const char* check : {"--smoke-test", "--event-smoke-test", "--workflow-smoke-test", "--cursor-smoke-test"}) {
        const ProgramRun run = runner.run(program(), {check});
        // A run that hit the time limit ends the whole test here, while the softer expectations
        // below let the remaining switches run.
        ASSERT_TRUE(run.finished) << check;
        EXPECT_EQ(run.exit_code, 0) << check << "\n" << run.err;
        // Messages from the view reach standard error with this prefix, as the test of the broken
        // view confirms, so its absence means that the view loaded without complaint.
        EXPECT_THAT(run.err, Not(HasSubstr("QML: "))) << check;
        EXPECT_THAT(run.err, Not(HasSubstr("offers no slot"))) << check;
        EXPECT_THAT(run.err, Not(HasSubstr("Audio/MIDI runtime started"))) << check;
        EXPECT_THAT(run.err, HasSubstr("Application stopped with exit code 0")) << check;
    }
}

TEST_F(ProgramTest, AViewWithoutARootObjectEndsWithStatusOne) {
    // Needs a tree of its own: in the fixture's tree src/qt/qml is a link, and writing Main.qml
    // there would overwrite the one in the source folder.
    const ApplicationTree own_tree(PROGRAM, SCRATCH_DIR);
    own_tree.write("lessons/a.musicxml", read_file(FIRST_LESSON));
    own_tree.link_data(SOURCE_DIR);
    // A binding without a value is a syntax error, so the engine can create no root object from
    // this file.
    own_tree.write("src/qt/qml/Main.qml", "import QtQuick\nItem { width: }\n");
    const ProgramRun run = runner.run(own_tree.program(), {"--smoke-test"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_THAT(run.err, AllOf(HasSubstr("QML: "), HasSubstr("QML failed to create a root object")));
    // The line that closes a normal run must be absent, since the program gives up before that
    // point.
    EXPECT_THAT(run.err, Not(HasSubstr("Application stopped")));
}

TEST_F(ProgramTest, UiOnlyRunsWithoutTheRuntimeAndStopsInOrderWhenAsked) {
    QProcess process;
    // Uses `start` instead of `run`, because without a check switch the program keeps going until
    // it is asked to stop.
    runner.start(process, program(), {"--ui-only"});
    std::string output;
    // Waiting for this line keeps the stop request from arriving before the program has begun its
    // start.
    ASSERT_TRUE(ProgramRunner::wait_for_output(process, output, "Starting Cantaro"));
    const ProgramRun run = ProgramRunner::stop(process, output);
    // A program ended by the signal itself would give -1, so 0 shows that it handled the request
    // and left normally.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The shorter text rules out both the started and the stopped message of the runtime.
    EXPECT_THAT(run.err, Not(HasSubstr("Audio/MIDI runtime")));
    EXPECT_THAT(run.err, HasSubstr("Application stopped with exit code 0"));
}

TEST_F(ProgramTest, AFullStartBuildsTheRuntimeAndClosesItBeforeTheProgramEnds) {
    QProcess process;
    runner.start(process, program(), {});
    std::string output;
    ASSERT_TRUE(ProgramRunner::wait_for_output(process, output, "Audio/MIDI runtime started")) << output;
    const ProgramRun run = ProgramRunner::stop(process, output);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // Both outputs share one channel here, so positions in the text follow the order of writing:
    // the runtime starts, the runtime stops, and then the application reports its end.
    EXPECT_LT(position_of(run.err, "Audio/MIDI runtime started"), position_of(run.err, "Audio/MIDI runtime stopped"));
    EXPECT_LT(position_of(run.err, "Audio/MIDI runtime stopped"),
              position_of(run.err, "Application stopped with exit code 0"));
}

TEST_F(ProgramTest, ARuntimeThatCannotBeBuiltLeavesTheWindowRunningWithoutIt) {
    // Nothing creates this file in the runner's private home, so building the runtime fails on its
    // sound font.
    runner.set("SOUNDFONT_PATH", QString::fromStdString((runner.home() / "missing.sf2").string()));
    QProcess process;
    runner.start(process, program(), {});
    std::string output;
    ASSERT_TRUE(ProgramRunner::wait_for_output(process, output, "continuing in UI-only mode")) << output;
    const ProgramRun run = ProgramRunner::stop(process, output);
    // The failed runtime must not colour the exit status: the window runs on until the stop
    // request and ends with 0.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.err, Not(HasSubstr("Audio/MIDI runtime started")));
}

}  // namespace
}  // namespace cantaro::shell
