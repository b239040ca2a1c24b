/*
 * Turns SIGINT and SIGTERM into an ordinary quit of the Qt event loop by way of a pipe. The
 * handlers are installed first and the notifier later; a byte written in between waits in the pipe
 * and fires the notifier once the loop runs.
 */
#include "qt/shell/stop_signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <array>
#include <csignal>

#include "foundation/app_logging.hpp"

namespace cantaro::shell {
namespace {

// A signal handler may only write to a pipe; the event loop reads the other end.
std::array<int, 2> stop_pipe{-1, -1};

void on_stop_signal(int /*signal*/) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(stop_pipe[1], &byte, 1);
}

}  // namespace

void hold_stop_signals() {
    // Non-blocking at both ends: a full pipe cannot stall the handler, and the draining loop stops
    // at an empty pipe instead of waiting.
    if (::pipe2(stop_pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        LOGGER->warn("Stop signals will end the program without an orderly shutdown");
        return;
    }
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM}) {
        ::sigaction(signal, &action, nullptr);
    }
}

void quit_on_stop_signals(QCoreApplication& app) {
    // Still -1 when no pipe could be made, in which case no handler was installed either.
    if (stop_pipe[0] < 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(stop_pipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte = 0;
        while (::read(stop_pipe[0], &byte, 1) > 0) {
        }
        LOGGER->info("Stop requested");
        app.quit();
    });
}

}  // namespace cantaro::shell
