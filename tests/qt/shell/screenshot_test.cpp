// The real program in a real X window (Xvfb): a screenshot after start-up
// shows the header, the library, the keyboard and the status line. The
// picture stays in the build tree as screenshots/library.png.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QProcess>
#include <QRect>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "program_runner.hpp"

namespace cantaro::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ProgramRun;
using test_support::ProgramRunner;

const fs::path PROGRAM = CANTARO_PROGRAM;
const fs::path SCREEN_GRAB = CANTARO_SCREEN_GRAB;
const fs::path SCREENSHOT = fs::path(CANTARO_TEST_BINARY_DIR) / "screenshots" / "library.png";
constexpr int SCREEN_WIDTH = 1280;
constexpr int SCREEN_HEIGHT = 800;
constexpr auto WINDOW_TIMEOUT = 60s;
constexpr auto GRAB_INTERVAL = 250ms;

// Colours of the view's theme.
const QColor HEADER("#1E3F8C");
const QColor SURFACE("#FFFFFF");
constexpr int COLOUR_TOLERANCE = 6;
// Key and text pixels, antialiased edges included, against the light surfaces.
constexpr int INK_LIGHTNESS = 170;
constexpr int BLACK_KEY_LIGHTNESS = 80;

// A private X server on a display number of its own choosing.
class VirtualDisplay {
public:
    VirtualDisplay() {
        server_.start("Xvfb", {"-displayfd", "1", "-screen", "0",
                               QString("%1x%2x24").arg(SCREEN_WIDTH).arg(SCREEN_HEIGHT), "-nolisten", "tcp"});
        if (server_.waitForStarted() && server_.waitForReadyRead(10000)) {
            name_ = ":" + QString::fromUtf8(server_.readLine()).trimmed();
        }
    }
    ~VirtualDisplay() {
        server_.terminate();
        server_.waitForFinished();
    }
    const QString& name() const { return name_; }

private:
    QProcess server_;
    QString name_;
};

bool close_to(const QColor& colour, const QColor& expected) {
    return std::abs(colour.red() - expected.red()) <= COLOUR_TOLERANCE &&
           std::abs(colour.green() - expected.green()) <= COLOUR_TOLERANCE &&
           std::abs(colour.blue() - expected.blue()) <= COLOUR_TOLERANCE;
}

bool ink(const QColor& colour) { return colour.lightness() < INK_LIGHTNESS; }

// The share of a region's pixels for which `test` holds.
template <typename Test>
double share(const QImage& image, const QRect& region, Test test) {
    int matching = 0;
    for (int y = region.top(); y <= region.bottom(); ++y) {
        for (int x = region.left(); x <= region.right(); ++x) {
            matching += test(image.pixelColor(x, y)) ? 1 : 0;
        }
    }
    return static_cast<double>(matching) / (region.width() * region.height());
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
        if (!picture.isNull() && close_to(picture.pixelColor(SCREEN_WIDTH / 2, 8), HEADER)) {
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
    QProcess program;
    runner.start(program, PROGRAM, {});

    const QImage picture = grab_window(runner);
    ASSERT_FALSE(picture.isNull());
    ASSERT_EQ(picture.size(), QSize(SCREEN_WIDTH, SCREEN_HEIGHT));
    EXPECT_GT(share(picture, QRect(0, 0, SCREEN_WIDTH, 50), [](const QColor& c) { return close_to(c, HEADER); }), 0.8)
        << "no header";
    const QRect library(20, 110, SCREEN_WIDTH - 40, 450);
    EXPECT_GT(share(picture, library, [](const QColor& c) { return close_to(c, SURFACE); }), 0.1) << "no library cards";
    EXPECT_GT(share(picture, library, ink), 0.005) << "no library text";
    EXPECT_EQ(black_key_runs(picture, SCREEN_HEIGHT - 130, 8), 36) << "not the 36 black keys";
    const QRect status_line(0, SCREEN_HEIGHT - 30, SCREEN_WIDTH / 2, 28);
    EXPECT_GT(share(picture, status_line, ink), 0.01) << "no status text";

    const ProgramRun run = ProgramRunner::stop(program, {});
    EXPECT_EQ(run.exit_code, 0) << run.err;
}

}  // namespace
}  // namespace cantaro::shell
