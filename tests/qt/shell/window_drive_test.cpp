// The real program in a real X window (Xvfb), driven by a QML driver that sits in the window
// (view/WindowDriver.qml): the library, a bundled lesson opened and heard to its middle, a full-lesson
// practice run played on the on-screen keys at the notes' times, and its result. The driver saves a
// picture at each stop and says where the items to check lie; this test checks the pictures, which
// stay in the build tree under screenshots/.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QImage>
#include <QRect>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "program_runner.hpp"
#include "screen_support.hpp"

namespace cantaro::shell {
namespace {

namespace fs = std::filesystem;
using test_support::ApplicationTree;
using test_support::close_to;
using test_support::ink;
using test_support::ProgramRun;
using test_support::ProgramRunner;
using test_support::share;
using test_support::VirtualDisplay;
using ::testing::HasSubstr;
using ::testing::Not;
namespace theme = test_support::theme;

const fs::path PROGRAM = CANTARO_PROGRAM;
const fs::path SOURCE_DIR = CANTARO_SOURCE_DIR;
const fs::path PICTURES = fs::path(CANTARO_TEST_BINARY_DIR) / "screenshots";
const fs::path SCRATCH_DIR = fs::path(CANTARO_TEST_BINARY_DIR) / "program-trees";
const fs::path DRIVER = SOURCE_DIR / "tests" / "qt" / "shell" / "view" / "WindowDriver.qml";
constexpr const char* LESSON = "c-major-scale.musicxml";
// A full-lesson run played at the notes' own times passes (3 stars and more).
constexpr int PASSING_SCORE = 80;

// The application tree: the real view (its Main.qml under another name) inside a window that also
// holds the driver, and links to the data the program needs.
void build_driven_tree(const ApplicationTree& tree) {
    for (const char* data : {"assets", "soundfonts", "tools", "node_modules", "package.json"}) {
        tree.link(data, SOURCE_DIR / data);
    }
    for (const auto& lesson : fs::directory_iterator(SOURCE_DIR / "lessons")) {
        tree.link(fs::path("lessons") / lesson.path().filename(), lesson.path());
    }
    const fs::path view = "src/qt/qml";
    for (const auto& file : fs::directory_iterator(SOURCE_DIR / view)) {
        const auto name = file.path().filename();
        tree.link(view / (name == "Main.qml" ? fs::path("CantaroWindow.qml") : name), file.path());
    }
    tree.link(view / "WindowDriver.qml", DRIVER);
    std::ostringstream main;
    main << "import QtQuick\n"
         << "CantaroWindow {\n"
         << "    id: driven\n"
         << "    WindowDriver {\n"
         << "        window: driven\n"
         << "        outputDirectory: \"" << PICTURES.string() << "\"\n"
         << "        lessonPath: \"" << (tree.root() / "lessons" / LESSON).string() << "\"\n"
         << "    }\n"
         << "}\n";
    tree.write(view / "Main.qml", main.str());
}

// The areas the driver reported: "DRIVE area <picture> <name> x y width height".
std::map<std::string, QRect> areas_of(const std::string& output, const std::string& picture) {
    std::map<std::string, QRect> areas;
    const std::regex line("DRIVE area " + picture + R"( (\w+) (-?\d+) (-?\d+) (\d+) (\d+))");
    for (auto match = std::sregex_iterator(output.begin(), output.end(), line);
         match != std::sregex_iterator(); ++match) {
        areas[(*match)[1]] = QRect(std::stoi((*match)[2]), std::stoi((*match)[3]), std::stoi((*match)[4]),
                                   std::stoi((*match)[5]));
    }
    return areas;
}

QImage picture(const std::string& name) {
    return QImage(QString::fromStdString((PICTURES / (name + ".png")).string()));
}

void check_library(const std::string& output) {
    const auto areas = areas_of(output, "library");
    ASSERT_EQ(areas.size(), 3U);
    const QImage library = picture("library");
    EXPECT_GT(
        share(library, areas.at("library"), [](const QColor& c) { return close_to(c, theme::SURFACE); }), 0.1)
        << "no library cards";
    EXPECT_GT(share(library, areas.at("library"), ink), 0.005) << "no library text";
    EXPECT_GT(share(library, areas.at("statusLine"), ink), 0.01) << "no status text";
}

void check_score(const std::string& output) {
    const auto areas = areas_of(output, "score");
    ASSERT_EQ(areas.size(), 2U);
    EXPECT_GT(share(picture("score"), areas.at("scoreArea"), ink), 0.01) << "no notation drawn";
    EXPECT_TRUE(areas.at("scoreArea").contains(areas.at("scoreCursor")))
        << "the cursor lies outside the score";
}

void check_practice(const std::string& output) {
    const auto areas = areas_of(output, "practice");
    ASSERT_EQ(areas.size(), 2U);
    const QImage practice = picture("practice");
    EXPECT_GT(share(practice, areas.at("scoreArea"), ink), 0.01) << "no notation drawn";
    EXPECT_GT(
        share(practice, areas.at("keyboard"), [](const QColor& c) { return close_to(c, theme::KEY_LIT); }),
        0.002)
        << "no key lit";
}

void check_results(const std::string& output) {
    const auto areas = areas_of(output, "results");
    ASSERT_EQ(areas.size(), 1U);
    const QImage results = picture("results");
    EXPECT_GT(
        share(results, areas.at("resultPanel"), [](const QColor& c) { return close_to(c, theme::SURFACE); }),
        0.3)
        << "no result panel";
    EXPECT_GT(share(results, areas.at("resultPanel"), ink), 0.01) << "no result text";
}

TEST(WindowDriveTest, ALearnerOpensALessonPractisesItAndSeesTheAssessment) {
    fs::create_directories(PICTURES);
    const VirtualDisplay display;
    ASSERT_FALSE(display.name().isEmpty()) << "Xvfb did not start";
    const ApplicationTree tree(PROGRAM, SCRATCH_DIR);
    build_driven_tree(tree);
    ProgramRunner runner;
    runner.set("DISPLAY", display.name());
    runner.set("QT_QPA_PLATFORM", "xcb");
    runner.set("HOME", QString::fromStdString(runner.home().string()));

    const ProgramRun run = runner.run(tree.program(), {});
    const std::string output = run.out + run.err;
    ASSERT_TRUE(run.finished) << output;
    EXPECT_EQ(run.exit_code, 0) << output;
    EXPECT_THAT(output, HasSubstr("DRIVE passed")) << output;
    EXPECT_THAT(output, Not(HasSubstr("QML: "))) << "QML warnings";
    std::smatch score;
    ASSERT_TRUE(std::regex_search(output, score, std::regex(R"(DRIVE assessment score (\d+))")));
    EXPECT_GE(std::stoi(score[1]), PASSING_SCORE);
    // Every note is played at its time, so the live figures never show a mistake.
    std::smatch live;
    ASSERT_TRUE(std::regex_search(output, live, std::regex(R"(DRIVE live most mistakes (\d+) lowest accuracy (\d+))")));
    EXPECT_EQ(std::stoi(live[1]), 0);
    EXPECT_EQ(std::stoi(live[2]), 100);

    {
        SCOPED_TRACE("library picture");
        check_library(output);
    }
    {
        SCOPED_TRACE("score picture");
        check_score(output);
    }
    {
        SCOPED_TRACE("practice picture");
        check_practice(output);
    }
    {
        SCOPED_TRACE("results picture");
        check_results(output);
    }
}

}  // namespace
}  // namespace cantaro::shell
