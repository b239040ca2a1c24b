#pragma once

#include <QTimer>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QGuiApplication;

namespace cantaro::qt {
class ApplicationBridge;
}

namespace cantaro::shell {

inline constexpr const char* EVENT_SMOKE_TEST_SWITCH = "--event-smoke-test";
inline constexpr const char* WORKFLOW_SMOKE_TEST_SWITCH = "--workflow-smoke-test";
inline constexpr const char* CURSOR_SMOKE_TEST_SWITCH = "--cursor-smoke-test";
inline constexpr const char* PLAIN_SMOKE_TEST_SWITCH = "--smoke-test";
// Any argument so ending marks a self-check run, which never builds the runtime.
inline constexpr const char* SMOKE_TEST_ENDING = "smoke-test";
inline constexpr int EXIT_NO_LESSON = 2;
inline constexpr int EXIT_EVENT_DELIVERY_FAILED = 3;

// The window self-checks: each drives the running window through the bridge
// and ends the event loop with a timer. Keeps its timer and worker until it
// is destroyed, after the event loop.
class WindowSelfCheck {
public:
    WindowSelfCheck(QGuiApplication& app, qt::ApplicationBridge& bridge) : app_(app), bridge_(bridge) {}

    // Arms the first check named in `arguments` (event, workflow, cursor,
    // plain). Returns the exit status when a check ends before the event
    // loop (no lesson to practise on), else none.
    std::optional<int> arm(const std::vector<std::string>& arguments,
                           const std::optional<std::filesystem::path>& default_score);

private:
    void arm_event_check();
    bool start_practice_round(const std::optional<std::filesystem::path>& default_score);
    void tick_cursor_every_frame();
    void call_bridge(const char* slot);

    QGuiApplication& app_;
    qt::ApplicationBridge& bridge_;
    std::unique_ptr<QTimer> cursor_timer_;
    std::jthread event_worker_;
};

}  // namespace cantaro::shell
