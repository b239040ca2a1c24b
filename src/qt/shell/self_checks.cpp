/*
 * Arms a scripted run of the window, chosen by a command-line switch, that plays out once the
 * event loop turns. One script sends events from a second thread and then compares the bridge's
 * state; two others load a lesson, start practice and keep the cursor ticking; the last one just
 * quits. Timers end the loop, and the exit status carries the result.
 */
#include "qt/shell/self_checks.hpp"

#include <QGuiApplication>
#include <QMetaObject>

#include <algorithm>
#include <chrono>

#include "foundation/app_logging.hpp"
#include "foundation/events.hpp"
#include "qt/bridge/application_bridge.hpp"

namespace cantaro::shell {
namespace {

using namespace std::chrono_literals;

constexpr auto EVENT_CHECK_DELAY = 150ms;
constexpr auto CURSOR_TICK_INTERVAL = 16ms;
constexpr auto WORKFLOW_TOGGLE_DELAY = 500ms;
// Comes 50 ms after the toggle, which leaves room for about three 16 ms cursor ticks before the
// loop ends.
constexpr auto WORKFLOW_QUIT_DELAY = 550ms;
constexpr auto CURSOR_QUIT_DELAY = 500ms;
constexpr auto PLAIN_QUIT_DELAY = 100ms;
constexpr double WORKFLOW_PRACTICE_SPEED = 0.7;
constexpr std::int64_t EVENT_CHECK_NOTE = 60;
const std::string EVENT_CHECK_STATUS = "Worker status";

bool contains(const std::vector<std::string>& arguments, const char* name) {
    return std::find(arguments.begin(), arguments.end(), name) != arguments.end();
}

}  // namespace

std::optional<int> WindowSelfCheck::arm(const std::vector<std::string>& arguments,
                                        const std::optional<std::filesystem::path>& default_score) {
    if (contains(arguments, EVENT_SMOKE_TEST_SWITCH)) {
        arm_event_check();
    } else if (contains(arguments, WORKFLOW_SMOKE_TEST_SWITCH)) {
        // Returning here leaves no quit timer armed, so the caller must end the program with this
        // status instead of entering the event loop.
        if (!start_practice_round(default_score)) {
            return EXIT_NO_LESSON;
        }
        QMetaObject::invokeMethod(&bridge_, "setPracticeSpeed", Q_ARG(double, WORKFLOW_PRACTICE_SPEED));
        tick_cursor_every_frame();
        QTimer::singleShot(WORKFLOW_TOGGLE_DELAY, &bridge_, [this] { call_bridge("togglePracticePlayback"); });
        QTimer::singleShot(WORKFLOW_QUIT_DELAY, &app_, &QGuiApplication::quit);
    } else if (contains(arguments, CURSOR_SMOKE_TEST_SWITCH)) {
        if (!start_practice_round(default_score)) {
            return EXIT_NO_LESSON;
        }
        tick_cursor_every_frame();
        QTimer::singleShot(CURSOR_QUIT_DELAY, &app_, &QGuiApplication::quit);
    } else if (contains(arguments, PLAIN_SMOKE_TEST_SWITCH)) {
        QTimer::singleShot(PLAIN_QUIT_DELAY, &app_, &QGuiApplication::quit);
    }
    return std::nullopt;
}

// Events emitted on another thread must reach the bridge queued, in order,
// on the GUI thread.
void WindowSelfCheck::arm_event_check() {
    event_worker_ = std::jthread([this] {
        const auto emit_event = [this](EventType type, EventPayload payload) {
            emit bridge_.serviceEventReceived(QVariant::fromValue(ApplicationEvent{type, std::move(payload)}));
        };
        emit_event(EventType::STATUS, {{"message", EVENT_CHECK_STATUS}});
        emit_event(EventType::NOTE_ON, {{"note", EVENT_CHECK_NOTE}});
        emit_event(EventType::NOTE_OFF, {{"note", EVENT_CHECK_NOTE}});
    });
    QTimer::singleShot(EVENT_CHECK_DELAY, &app_, [this] {
        // Both conditions describe the state after the third event: the status text has arrived
        // and no pitch is active any more.
        if (bridge_.status() != QString::fromStdString(EVENT_CHECK_STATUS) || !bridge_.activePitches().isEmpty()) {
            LOGGER->error("Queued service-event delivery failed");
            app_.exit(EXIT_EVENT_DELIVERY_FAILED);
            // Without this return, quit() would follow and ask for status 0 in place of the
            // failure status.
            return;
        }
        app_.quit();
    });
}

// The practice checks drive the view's own slots by name, as QML does.
bool WindowSelfCheck::start_practice_round(const std::optional<std::filesystem::path>& default_score) {
    bool loaded = false;
    // The order of the tests matters: the path is dereferenced only once it is known to exist, and
    // `loaded` is read only after the slot has run. The direct connection finishes the call here,
    // which a return value needs.
    if (!default_score ||
        !QMetaObject::invokeMethod(&bridge_, "loadLesson", Qt::DirectConnection, Q_RETURN_ARG(bool, loaded),
                                   Q_ARG(QString, QString::fromStdString(default_score->string()))) ||
        !loaded) {
        return false;
    }
    call_bridge("togglePractice");
    call_bridge("togglePracticePlayback");
    return true;
}

void WindowSelfCheck::tick_cursor_every_frame() {
    cursor_timer_ = std::make_unique<QTimer>();
    cursor_timer_->setInterval(CURSOR_TICK_INTERVAL);
    QObject::connect(cursor_timer_.get(), &QTimer::timeout, &bridge_, [this] { call_bridge("tickCursor"); });
    cursor_timer_->start();
}

void WindowSelfCheck::call_bridge(const char* slot) {
    // Reaches only slots that can be called without arguments; a name that is not found is logged
    // and the check goes on.
    if (!QMetaObject::invokeMethod(&bridge_, slot, Qt::DirectConnection)) {
        LOGGER->error("The bridge offers no slot {}", slot);
    }
}

}  // namespace cantaro::shell
