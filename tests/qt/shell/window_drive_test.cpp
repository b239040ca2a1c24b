// The real program in a real X window (Xvfb), driven by a QML driver that sits in the window
// (view/WindowDriver.qml): the library, a bundled lesson opened and heard to its middle, a seek while
// it plays with the lit keys checked against the notes held there, the lesson heard to its end and
// started again with Play, a full-lesson practice run played on the on-screen keys at the notes'
// times, and its result, the lesson's one section (the whole lesson) chosen from the list and
// practised in rounds, one of them played to its end and the next stopped unplayed, then a second
// lesson opened (its cursor at the start before anything plays), two of its measures picked by taps
// on the score (the cursor at their start) and a section of it practised in a round left unplayed, on
// a screen of the window's preferred size and on a small one. The driver saves a picture at each stop
// and says where the items to check lie; this test checks the pictures, which stay in the build tree
// under screenshots/<width>x<height>/.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QImage>
#include <QRect>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/models.hpp"
#include "foundation/profile.hpp"
#include "practice/loaders/musicxml.hpp"
#include "practice/scoring.hpp"
#include "program_runner.hpp"
#include "qt/bridge/keyboard_bridge.hpp"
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
const fs::path SCREENSHOTS = fs::path(CANTARO_TEST_BINARY_DIR) / "screenshots";
const fs::path SCRATCH_DIR = fs::path(CANTARO_TEST_BINARY_DIR) / "program-trees";
const fs::path DRIVER = SOURCE_DIR / "tests" / "qt" / "shell" / "view" / "WindowDriver.qml";
constexpr const char* LESSON = "c-major-scale.musicxml";
// Its first section is practised in a round left unplayed.
constexpr const char* SECTION_LESSON = "ode-to-joy.musicxml";
// A full-lesson run played at the notes' own times passes (3 stars and more).
constexpr int PASSING_SCORE = 80;
// How late a press may come on the program's clock and still match its note, at the level of a
// fresh profile.
double timing_tolerance() { return practice::TIMING_TOLERANCE_SECONDS.at(LearnerProfile{}.level); }
// The driven run, whose every step may wait a minute for the view on a busy machine.
constexpr std::chrono::minutes DRIVE_TIMEOUT{10};
// What a window manager's title bar takes above the window: the window leaves at least this much.
constexpr int TITLE_BAR_ROOM = 24;
// A window shorter than this gives the header's room to the lesson's score.
constexpr int SHORT_WINDOW_HEIGHT = 700;
constexpr int HEADER_ROWS = 40;
// Share of a staff's band that its lines and notes darken.
constexpr double STAFF_INK = 0.02;
// Share of the score area that the outlines of the four practised measures fill.
constexpr double OUTLINE_SHARE = 0.05;
// Share of the cursor's rectangle that its line fills: the line is as wide as the rectangle, whose
// edge columns the line, between two pixels, may cover only in part.
constexpr double CURSOR_SHARE = 0.5;
// The cursor's line: the accent's hue, strong even where it is drawn in part, unlike an outline's
// pale fill.
constexpr int CURSOR_HUE_FROM = 200;
constexpr int CURSOR_HUE_TO = 235;
constexpr int CURSOR_SATURATION = 60;

// Where one run keeps its pictures.
fs::path pictures_of(QSize screen) {
    return SCREENSHOTS / (std::to_string(screen.width()) + "x" + std::to_string(screen.height()));
}

// The application tree: the real view (its Main.qml under another name) inside a window that also
// holds the driver, and links to the data the program needs.
void build_driven_tree(const ApplicationTree& tree, const fs::path& pictures) {
    tree.link_data(SOURCE_DIR);
    tree.link_lessons(SOURCE_DIR);
    tree.link_driven_view(SOURCE_DIR, DRIVER,
                          {"outputDirectory: " + test_support::qml_string(pictures),
                           "lessonPath: " + test_support::qml_string(tree.root() / "lessons" / LESSON),
                           "sectionLessonPath: " + test_support::qml_string(tree.root() / "lessons" / SECTION_LESSON),
                           "timingTolerance: " + std::to_string(timing_tolerance())});
}

// What one driven run printed, and the pictures it saved.
struct DrivenRun {
    std::string output;
    fs::path pictures;

    // The areas the driver reported: "DRIVE area <picture> <name> x y width height".
    std::map<std::string, QRect> areas(const std::string& picture) const {
        std::map<std::string, QRect> found;
        const std::regex line("DRIVE area " + picture + R"( (\w+) (-?\d+) (-?\d+) (\d+) (\d+))");
        for (auto match = std::sregex_iterator(output.begin(), output.end(), line);
             match != std::sregex_iterator(); ++match) {
            found[(*match)[1]] = QRect(std::stoi((*match)[2]), std::stoi((*match)[3]), std::stoi((*match)[4]),
                                       std::stoi((*match)[5]));
        }
        return found;
    }

    QImage picture(const std::string& name) const {
        return QImage(QString::fromStdString((pictures / (name + ".png")).string()));
    }

    // What the driver printed after "DRIVE <name> ", up to the line's end; empty when nothing.
    std::string printed(const std::string& name) const {
        std::smatch found;
        return std::regex_search(output, found, std::regex("DRIVE " + name + " ([^\n]*)")) ? found[1].str() : "";
    }
};

// A press the driver made on the on-screen keys, as the program's clock timed it: its note's written
// start and end, and how late it came on that clock, read before the press and after it.
struct Press {
    int pitch;
    double start;
    double end;
    double late_before;
    double late_after;
};

// The presses of one run the driver played along ("lesson" or "round").
std::vector<Press> presses(const DrivenRun& run, const std::string& played) {
    std::vector<Press> found;
    const std::regex line("DRIVE press " + played + R"( (\d+) (\S+) (\S+) (\S+) (\S+))");
    for (auto match = std::sregex_iterator(run.output.begin(), run.output.end(), line);
         match != std::sregex_iterator(); ++match) {
        found.push_back({std::stoi((*match)[1]), std::stod((*match)[2]), std::stod((*match)[3]),
                         std::stod((*match)[4]), std::stod((*match)[5])});
    }
    return found;
}

int matched_at_least(const std::vector<Press>& made) {
    return static_cast<int>(std::count_if(made.begin(), made.end(), [](const Press& press) {
        return press.late_after <= timing_tolerance();
    }));
}

int matched_at_most(const std::vector<Press>& made) {
    return static_cast<int>(std::count_if(made.begin(), made.end(), [](const Press& press) {
        return press.late_before <= timing_tolerance();
    }));
}

int accuracy_of(int matched, std::size_t expected) {
    PracticeAssessment assessment;
    assessment.matched_notes = matched;
    assessment.expected_notes = static_cast<int>(expected);
    return assessment.accuracy_percent();
}

// The lesson's notes as the program expects them played.
std::vector<NoteEvent> lesson_notes() {
    return practice::MusicXmlLessonLoader{}.load(SOURCE_DIR / "lessons" / LESSON).notes;
}

// The score the presses earn at worst, each as late as the clock read after it and released at its
// written end or later, at the on-screen keys' loudness: only the presses' timing is the machine's.
int lowest_score(const std::vector<Press>& made) {
    std::vector<NoteEvent> played;
    for (const Press& press : made) {
        const double pressed_at = press.start + press.late_after;
        played.push_back({.pitch = press.pitch,
                          .started_at = pressed_at,
                          .ended_at = std::max(press.end, pressed_at),
                          .velocity = qt::KeyboardBridge::DEFAULT_VELOCITY});
    }
    return practice::PerformanceScorer{}.assess(lesson_notes(), played, LearnerProfile{}.level).score;
}

// The full-lesson run's assessment is the one of the presses as the program timed them: the notes
// pressed within the timing tolerance, and no others, are matched, and the score is at least what
// such a performance earns. A run played on time passes.
void check_assessment(const DrivenRun& run) {
    std::smatch figures;
    ASSERT_TRUE(std::regex_search(run.output, figures, std::regex(R"(DRIVE assessment score (\d+) accuracy (\d+))")));
    const int score = std::stoi(figures[1]);
    const int accuracy = std::stoi(figures[2]);
    const auto made = presses(run, "lesson");
    ASSERT_EQ(made.size(), lesson_notes().size()) << "a note was not pressed";
    const int on_time = matched_at_least(made);
    EXPECT_GE(accuracy, accuracy_of(on_time, made.size())) << "a note pressed on time was not matched";
    EXPECT_LE(accuracy, accuracy_of(matched_at_most(made), made.size())) << "a late press was matched";
    EXPECT_GE(score, lowest_score(made)) << on_time << " of " << made.size() << " presses on time";
    if (on_time == static_cast<int>(made.size())) {
        EXPECT_GE(score, PASSING_SCORE);
    }
}

bool surface(const QColor& colour) { return close_to(colour, theme::SURFACE); }
bool lit(const QColor& colour) { return close_to(colour, theme::KEY_LIT); }
bool cursor_line(const QColor& colour) {
    return colour.hsvHue() >= CURSOR_HUE_FROM && colour.hsvHue() <= CURSOR_HUE_TO &&
           colour.hsvSaturation() >= CURSOR_SATURATION;
}

// The window lies on its screen whole, with room above it for a title bar.
void check_window(const DrivenRun& run, QSize screen) {
    std::smatch found;
    ASSERT_TRUE(std::regex_search(run.output, found,
                                  std::regex(R"(DRIVE window (-?\d+) (-?\d+) (\d+) (\d+) screen (\d+) (\d+))")));
    const QRect window(std::stoi(found[1]), std::stoi(found[2]), std::stoi(found[3]), std::stoi(found[4]));
    EXPECT_EQ(QSize(std::stoi(found[5]), std::stoi(found[6])), screen);
    EXPECT_TRUE(QRect(QPoint(0, 0), screen).contains(window)) << "the window leaves the screen";
    EXPECT_LE(window.height() + TITLE_BAR_ROOM, screen.height()) << "no room for a title bar";
}

void check_library(const DrivenRun& run) {
    const auto areas = run.areas("library");
    ASSERT_EQ(areas.size(), 3U);
    const QImage library = run.picture("library");
    EXPECT_GT(share(library, areas.at("library"), surface), 0.1) << "no library cards";
    EXPECT_GT(share(library, areas.at("library"), ink), 0.005) << "no library text";
    EXPECT_GT(share(library, areas.at("statusLine"), ink), 0.01) << "no status text";
    EXPECT_LE(areas.at("statusLine").bottom(), library.height() - 1) << "the status line is cut off";
}

// The score is drawn with its cursor; scrolled away from it, the way back keeps off the lines.
void check_score(const DrivenRun& run) {
    const auto areas = run.areas("score");
    ASSERT_EQ(areas.size(), 2U);
    EXPECT_GT(share(run.picture("score"), areas.at("scoreArea"), ink), 0.01) << "no notation drawn";
    EXPECT_TRUE(areas.at("scoreArea").contains(areas.at("scoreCursor")))
        << "the cursor lies outside the score";
    const auto scrolled = run.areas("scrolled");
    ASSERT_EQ(scrolled.size(), 2U);
    EXPECT_FALSE(scrolled.at("scoreArea").intersects(scrolled.at("backToCursor")))
        << "the way back to the cursor covers the score";
}

// The cursor spans the system it stands in: both staves show when the whole span does, and each
// half of it holds a staff.
void check_practice(const DrivenRun& run) {
    const auto areas = run.areas("practice");
    ASSERT_EQ(areas.size(), 3U);
    const QImage practice = run.picture("practice");
    const QRect& score = areas.at("scoreArea");
    const QRect& system = areas.at("scoreCursor");
    EXPECT_GT(share(practice, score, ink), 0.01) << "no notation drawn";
    EXPECT_TRUE(score.contains(system)) << "the score shows only part of the system";
    const QRect band(score.left(), system.top(), score.width(), system.height() / 2);
    EXPECT_GT(share(practice, band, ink), STAFF_INK) << "no treble staff";
    EXPECT_GT(share(practice, band.translated(0, band.height()), ink), STAFF_INK) << "no bass staff";
    EXPECT_GT(share(practice, areas.at("keyboard"), lit), 0.002) << "no key lit";
    const bool header_shown = share(practice, QRect(0, 0, practice.width(), HEADER_ROWS), [](const QColor& colour) {
                                  return close_to(colour, theme::HEADER);
                              }) > 0.8;
    EXPECT_EQ(header_shown, practice.height() >= SHORT_WINDOW_HEIGHT) << "window height " << practice.height();
}

// However small the window, the result panel shows its figures and the stars.
void check_results(const DrivenRun& run) {
    const auto areas = run.areas("results");
    ASSERT_EQ(areas.size(), 3U);
    const QImage results = run.picture("results");
    const QRect& panel = areas.at("resultPanel");
    EXPECT_TRUE(results.rect().contains(panel)) << "the result panel leaves the window";
    EXPECT_GT(share(results, panel, surface), 0.3) << "no result panel";
    EXPECT_GT(share(results, panel, ink), 0.01) << "no result text";
    for (const char* part : {"resultFigures", "resultStars"}) {
        EXPECT_TRUE(panel.contains(areas.at(part))) << part << " lies outside the panel";
    }
    EXPECT_GT(share(results, areas.at("resultFigures"), ink), 0.05) << "no score, accuracy or timing";
    EXPECT_GT(share(results, areas.at("resultStars"), lit), 0.05) << "no stars";
}

// The lesson's one section spans the whole lesson: chosen from the list, the box names it, its
// measures are outlined, and Play runs rounds of it (ending in the countdown), not a full-lesson run.
// A round stopped in its count-in keeps nothing.
void check_whole_lesson_section(const DrivenRun& run) {
    EXPECT_EQ(run.printed("whole section box"), "Measures 1-4 outlines 4 full lesson false");
    const auto areas = run.areas("section");
    ASSERT_EQ(areas.size(), 2U);
    EXPECT_GT(share(run.picture("section"), areas.at("scoreArea"),
                    [](const QColor& colour) { return close_to(colour, theme::OUTLINE_FILL); }),
              OUTLINE_SHARE)
        << "no measure outlined";
    EXPECT_EQ(run.printed("whole section running"), "Round 1 full lesson false");
    EXPECT_THAT(run.printed("whole section countdown"), ::testing::StartsWith("Round 1: "));
    EXPECT_EQ(run.printed("stopped at once"),
              "Practice stopped before the first note - nothing recorded | question false");
}

// The cursor is drawn in the score, where the driver says it stands.
void check_cursor_drawn(const QImage& picture, const std::map<std::string, QRect>& areas) {
    const QRect& cursor = areas.at("scoreCursor");
    EXPECT_TRUE(areas.at("scoreArea").contains(cursor)) << "the cursor lies outside the score";
    EXPECT_GT(share(picture, cursor, cursor_line), CURSOR_SHARE) << "no cursor drawn";
}

// A lesson opened after the first shows its cursor at the start, where the read-out stands, before
// anything plays.
void check_second_lesson_cursor(const DrivenRun& run) {
    EXPECT_EQ(run.printed("second lesson cursor"), "read-out 0:00");
    const auto areas = run.areas("second-lesson");
    ASSERT_EQ(areas.size(), 2U);
    check_cursor_drawn(run.picture("second-lesson"), areas);
}

// Two measures tapped on the score are picked, and the cursor stands at the start of the first,
// where the read-out stands.
void check_tapped_range(const DrivenRun& run) {
    // The section lesson plays these measures twice: the range is their first time.
    EXPECT_EQ(run.printed("tapped range"), "Selected measures 2-3 (1st time) read-out 0:00");
    const auto areas = run.areas("range");
    ASSERT_EQ(areas.size(), 3U);
    check_cursor_drawn(run.picture("range"), areas);
    const QRect& first = areas.at("practiceSelectionRegion");
    const int cursor = areas.at("scoreCursor").center().x();
    EXPECT_TRUE(cursor >= first.left() && cursor <= first.left() + first.width() / 2)
        << "the cursor stands at " << cursor << ", not at the start of the measure outlined at " << first.left()
        << " to " << first.right();
}

// The stored course progress of the run's home; null when there is none.
nlohmann::json stored_progress(const fs::path& home) {
    for (const auto& file : fs::recursive_directory_iterator(home)) {
        if (file.path().filename() == "course_progress.json") {
            return nlohmann::json::parse(std::ifstream(file.path()));
        }
    }
    return nullptr;
}

// The minutes of practice stored: every row of the fresh home is today's.
int stored_minutes(const nlohmann::json& progress) {
    std::int64_t seconds = 0;
    for (const auto& row : progress.at("activity")) {
        seconds += row.at("durationSeconds").get<std::int64_t>();
    }
    return static_cast<int>(std::nearbyint(static_cast<double>(seconds) / 60.0));
}

bool targeted_round_stored(const nlohmann::json& progress) {
    const auto& rows = progress.at("activity");
    return std::any_of(rows.begin(), rows.end(), [](const auto& row) {
        return row.at("activityType") == "targeted-practice" && row.at("durationSeconds") > 0;
    });
}

// A round played to its end, then the next stopped unplayed once its first note was due: the question
// is about the completed round, which counts once in the section's course progress (after the
// earlier round moved near its end), and the unplayed one not at all.
void check_completed_round_kept(const DrivenRun& run, const fs::path& home) {
    std::smatch countdown;
    const std::string text = run.printed("completed round");
    ASSERT_TRUE(std::regex_match(text, countdown, std::regex(R"(Round 1: (\d+) % accuracy, \d+ mistakes?)"))) << text;
    std::smatch question;
    const std::string asked = run.printed("question after the unplayed round score");
    ASSERT_TRUE(std::regex_match(asked, question, std::regex(R"((\d+) accuracy (\d+) matched (\d+) missed \d+)")))
        << asked;
    EXPECT_EQ(question[2].str(), countdown[1].str()) << "the question is not about the completed round";
    EXPECT_GT(std::stoi(question[3]), 0) << "the question is about the unplayed round";
    const auto areas = run.areas("question");
    ASSERT_EQ(areas.size(), 2U);
    const QImage picture = run.picture("question");
    EXPECT_TRUE(picture.rect().contains(areas.at("coachPrompt"))) << "the question leaves the window";
    EXPECT_GT(share(picture, areas.at("roundNotes"), ink), 0.05) << "no note counts";
    const auto progress = stored_progress(home);
    ASSERT_TRUE(progress.is_object()) << "no course progress stored";
    const auto& section = progress.at("lessons").at("c-major-scale").at("sections").at("0");
    EXPECT_EQ(section.at("attempts"), 2) << progress.dump();
    EXPECT_EQ(section.at("bestScore"), std::stoi(question[1])) << progress.dump();
}

// The countdown after an unplayed round names that round, and the round is recorded without the coach.
void check_unplayed_round(const DrivenRun& run, const fs::path& home) {
    EXPECT_EQ(run.printed("selection"), "Measures 1-4 (1st time)");
    std::smatch countdown;
    const std::string text = run.printed("countdown");
    ASSERT_TRUE(std::regex_match(text, countdown, std::regex(R"(Round 1: 0 % accuracy, (\d+) mistakes)"))) << text;
    EXPECT_EQ(countdown[1].str(), run.printed("unplayed missed"));
    EXPECT_EQ(run.printed("countdown measure"), "4 / 4");
    const auto areas = run.areas("countdown");
    ASSERT_EQ(areas.size(), 1U);
    EXPECT_GT(share(run.picture("countdown"), areas.at("roundCountdown"), ink), 0.01) << "no countdown text";
    // The header says how long was practised, as stored.
    const auto progress = stored_progress(home);
    ASSERT_TRUE(progress.is_object()) << "no course progress stored";
    EXPECT_TRUE(targeted_round_stored(progress)) << progress.dump();
    const int minutes = stored_minutes(progress);
    EXPECT_GE(minutes, 1) << progress.dump();
    EXPECT_THAT(run.printed("header"), ::testing::StartsWith(std::to_string(minutes) + " min today"));
}

class WindowDriveTest : public ::testing::TestWithParam<QSize> {};

TEST_P(WindowDriveTest, ALearnerOpensALessonPractisesItAndSeesTheAssessment) {
    const QSize screen = GetParam();
    const fs::path pictures = pictures_of(screen);
    fs::create_directories(pictures);
    const VirtualDisplay display(screen);
    ASSERT_FALSE(display.name().isEmpty()) << "Xvfb did not start";
    const ApplicationTree tree(PROGRAM, SCRATCH_DIR);
    build_driven_tree(tree, pictures);
    ProgramRunner runner;
    runner.set("DISPLAY", display.name());
    runner.set("QT_QPA_PLATFORM", "xcb");
    runner.set("HOME", QString::fromStdString(runner.home().string()));
    runner.set_run_timeout(DRIVE_TIMEOUT);

    const ProgramRun run = runner.run(tree.program(), {});
    const DrivenRun result{.output = run.out + run.err, .pictures = pictures};
    const std::string& output = result.output;
    ASSERT_TRUE(run.finished) << output;
    EXPECT_EQ(run.exit_code, 0) << output;
    EXPECT_THAT(output, HasSubstr("DRIVE passed")) << output;
    EXPECT_THAT(output, Not(HasSubstr("QML: "))) << "QML warnings";
    EXPECT_THAT(output, HasSubstr("DRIVE keys after the seek "));
    EXPECT_THAT(output, HasSubstr("DRIVE played again from the beginning"));
    // Without a sound card or a MIDI keyboard the log stays free of failures a learner would worry about.
    EXPECT_THAT(output, Not(HasSubstr("Ringbuffer full")));
    EXPECT_THAT(output, Not(HasSubstr("Failed to allocate")));
    EXPECT_THAT(output, Not(HasSubstr("MIDI input stopped")));
    // Every note is pressed as the program's clock reaches it, so the live figures show no mistake but
    // those of the presses a busy machine made later than the program matches (one missed note and
    // one extra each), and a full accuracy until the first of them.
    std::smatch live;
    ASSERT_TRUE(std::regex_search(
        output, live,
        std::regex(R"(DRIVE live most unexplained mistakes (-?\d+) lowest on-time accuracy (\d+) late presses (\d+))")));
    EXPECT_LE(std::stoi(live[1]), 0) << live[0];
    EXPECT_EQ(std::stoi(live[2]), 100) << live[0];

    {
        SCOPED_TRACE("window");
        check_window(result, screen);
    }
    {
        SCOPED_TRACE("library picture");
        check_library(result);
    }
    {
        SCOPED_TRACE("score picture");
        check_score(result);
    }
    {
        SCOPED_TRACE("practice picture");
        check_practice(result);
    }
    {
        SCOPED_TRACE("assessment");
        check_assessment(result);
    }
    {
        SCOPED_TRACE("results picture");
        check_results(result);
    }
    {
        SCOPED_TRACE("whole-lesson section");
        check_whole_lesson_section(result);
    }
    {
        SCOPED_TRACE("completed round, then one stopped unplayed");
        check_completed_round_kept(result, runner.home());
    }
    {
        SCOPED_TRACE("second lesson's cursor");
        check_second_lesson_cursor(result);
    }
    {
        SCOPED_TRACE("tapped range");
        check_tapped_range(result);
    }
    {
        SCOPED_TRACE("unplayed round");
        check_unplayed_round(result, runner.home());
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, WindowDriveTest,
                         ::testing::Values(QSize(VirtualDisplay::WIDTH, VirtualDisplay::HEIGHT), QSize(800, 600)),
                         [](const ::testing::TestParamInfo<QSize>& info) {
                             return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height());
                         });

}  // namespace
}  // namespace cantaro::shell
