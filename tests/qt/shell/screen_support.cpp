/*
 * Starts and stops a private X server for window tests, and classifies screenshot pixels by colour
 * or darkness.
 */
#include "screen_support.hpp"

#include <cstdlib>

namespace cantaro::shell::test_support {
namespace {

constexpr int SERVER_START_TIMEOUT_MS = 10000;
constexpr int COLOUR_TOLERANCE = 6;
constexpr int INK_LIGHTNESS = 170;

}  // namespace

VirtualDisplay::VirtualDisplay(QSize size) {
    server_.start("Xvfb", {"-displayfd", "1", "-screen", "0", QString("%1x%2x24").arg(size.width()).arg(size.height()),
                           "-nolisten", "tcp"});
    // Xvfb prints its display number once it is ready, so the first output also ends the wait:
    // "99" becomes ":99".
    if (server_.waitForStarted() && server_.waitForReadyRead(SERVER_START_TIMEOUT_MS)) {
        name_ = ":" + QString::fromUtf8(server_.readLine()).trimmed();
    }
}

VirtualDisplay::~VirtualDisplay() {
    server_.terminate();
    server_.waitForFinished();
}

bool close_to(const QColor& colour, const QColor& expected) {
    // Each channel is judged separately: an expected red of 30 accepts 24 to 36.
    return std::abs(colour.red() - expected.red()) <= COLOUR_TOLERANCE &&
           std::abs(colour.green() - expected.green()) <= COLOUR_TOLERANCE &&
           std::abs(colour.blue() - expected.blue()) <= COLOUR_TOLERANCE;
}

bool ink(const QColor& colour) {
    return colour.lightness() < INK_LIGHTNESS;
}

}  // namespace cantaro::shell::test_support
