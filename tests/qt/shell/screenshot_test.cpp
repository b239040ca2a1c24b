// The real program in a real X window (Xvfb): a screenshot after start-up
// shows the header, the library, the keyboard and the status line, all on the
// screen. The picture stays in the build tree as screenshots/start-up.png,
// apart from the window drive test's pictures, so neither reads the other's.
#include <gtest/gtest.h>

#include <QImage>
#include <QRect>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "program_runner.hpp"
#include "screen_support.hpp"

namespace cantaro::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ApplicationTree;
using test_support::close_to;
using test_support::ink;
using test_support::ProgramRun;
using test_support::ProgramRunner;
using test_support::share;
using test_support::VirtualDisplay;
namespace theme = test_support::theme;

const fs::path PROGRAM = CANTARO_PROGRAM;
const fs::path SOURCE_DIR = CANTARO_SOURCE_DIR;
const fs::path SCRATCH_DIR = fs::path(CANTARO_TEST_BINARY_DIR) / "program-trees";
const fs::path SCREEN_GRAB = CANTARO_SCREEN_GRAB;
const fs::path SCREENSHOT = fs::path(CANTARO_TEST_BINARY_DIR) / "screenshots" / "start-up.png";
constexpr int SCREEN_WIDTH = VirtualDisplay::WIDTH;
constexpr int SCREEN_HEIGHT = VirtualDisplay::HEIGHT;
constexpr auto WINDOW_TIMEOUT = 60s;
constexpr auto GRAB_INTERVAL = 250ms;
constexpr int BLACK_KEY_LIGHTNESS = 80;
// The empty screen around the window.
const QColor SCREEN_BACKGROUND(Qt::black);

// The last row of the window: below it the screen is empty.
int window_bottom(const QImage& picture) {
    int y = picture.height() - 1;
    while (y >= 0 && picture.pixelColor(picture.width() / 2, y) == SCREEN_BACKGROUND) {
        --y;
    }
    return y;
}

// Runs of black-key pixels at least `minimum` wide along one line of the picture.
int black_key_runs(const QImage& image, int y, int minimum) {
    int runs = 0;
    int length = 0;
    for (int x = 0; x < image.width(); ++x) {
        length = image.pixelColor(x, y).lightness() < BLACK_KEY_LIGHTNESS ? length + 1 : 0;
        runs += length == minimum ? 1 : 0;
    }
    return runs;
}

// Grabs the screen until the window's header shows, or the time is up.
QImage grab_window(const ProgramRunner& runner) {
    const auto deadline = std::chrono::steady_clock::now() + WINDOW_TIMEOUT;
    QImage picture;
    while (std::chrono::steady_clock::now() < deadline) {
        const ProgramRun grab = runner.run(SCREEN_GRAB, {QString::fromStdString(SCREENSHOT.string())});
        picture = grab.exit_code == 0 ? QImage(QString::fromStdString(SCREENSHOT.string())) : QImage();
        if (!picture.isNull() && close_to(picture.pixelColor(SCREEN_WIDTH / 2, 8), theme::HEADER)) {
            return picture;
        }
        std::this_thread::sleep_for(GRAB_INTERVAL);
    }
    return picture;
}

TEST(ScreenshotTest, AfterStartUpTheWindowShowsTheLibraryTheKeyboardAndTheStatusLine) {
    const VirtualDisplay display;
    ASSERT_FALSE(display.name().isEmpty()) << "Xvfb did not start";
    fs::create_directories(SCREENSHOT.parent_path());
    ProgramRunner runner;
    runner.set("DISPLAY", display.name());
    runner.set("QT_QPA_PLATFORM", "xcb");
    const ApplicationTree tree(PROGRAM, SCRATCH_DIR);
    tree.link_application(SOURCE_DIR);
    QProcess program;
    runner.start(program, tree.program(), {});

    const QImage picture = grab_window(runner);
    ASSERT_FALSE(picture.isNull());
    ASSERT_EQ(picture.size(), QSize(SCREEN_WIDTH, SCREEN_HEIGHT));
    EXPECT_GT(share(picture, QRect(0, 0, SCREEN_WIDTH, 50),
                    [](const QColor& c) { return close_to(c, theme::HEADER); }),
              0.8)
        << "no header";
    const QRect library(20, 110, SCREEN_WIDTH - 40, 450);
    EXPECT_GT(share(picture, library, [](const QColor& c) { return close_to(c, theme::SURFACE); }), 0.1)
        << "no library cards";
    EXPECT_GT(share(picture, library, ink), 0.005) << "no library text";
    // Without a window manager nothing frames the window: it stands at the top, as tall as it
    // would be below a title bar.
    const int bottom = window_bottom(picture);
    EXPECT_GT(bottom, SCREEN_HEIGHT / 2) << "no window";
    // The keyboard, an eighth of the window's height, stands on the status line: this row
    // crosses its black keys.
    EXPECT_EQ(black_key_runs(picture, bottom - 100, 8), 36) << "not the 36 black keys";
    const QRect status_line(0, bottom - 29, SCREEN_WIDTH / 2, 28);
    EXPECT_GT(share(picture, status_line, ink), 0.01) << "no status text";

    const ProgramRun run = ProgramRunner::stop(program, {});
    EXPECT_EQ(run.exit_code, 0) << run.err;
}

}  // namespace
}  // namespace cantaro::shell
