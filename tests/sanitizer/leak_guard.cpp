// Leaks on purpose from a slot connected to one of Qt's own signals, the way
// a fault of the project's would, so that the sanitizer build shows its leak
// suppressions still report it: Qt's code that emits the signal stands on
// the leak's stack. The argument names the signal's sender: "application"
// (a window gains the focus) or "window" (a frame is drawn).

#include <QGuiApplication>
#include <QQuickWindow>
#include <QTimer>

#include <array>
#include <cstdio>
#include <string_view>

namespace {

// A window's first frame and focus come within moments; a run without them
// ends instead of hanging until the test's timeout.
constexpr int SIGNAL_WAIT_MS = 20000;
constexpr int WINDOW_SIDE = 100;

// The sizes tell the test which report is the guard's own.
struct ApplicationRecord {
    std::array<char, GUARD_APPLICATION_LEAK_BYTES> bytes{};
};
struct WindowRecord {
    std::array<char, GUARD_WINDOW_LEAK_BYTES> bytes{};
};

// Written through, so that the allocation is not left out; overwritten, so
// that nothing reaches the block at exit.
void* volatile last_record = nullptr;

template <typename Record>
void drop_new_record() {
    last_record = new Record;
    last_record = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const std::string_view sender = argc > 1 ? argv[1] : "";
    QQuickWindow window;
    const auto leak_and_quit = [&app](auto drop) {
        return [&app, drop] {
            drop();
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
        };
    };
    if (sender == "application") {
        QObject::connect(&app, &QGuiApplication::focusWindowChanged, &app,
                         leak_and_quit(drop_new_record<ApplicationRecord>), Qt::SingleShotConnection);
    } else if (sender == "window") {
        QObject::connect(&window, &QQuickWindow::frameSwapped, &app,
                         leak_and_quit(drop_new_record<WindowRecord>), Qt::SingleShotConnection);
    } else {
        std::fprintf(stderr, "usage: leak_guard application|window\n");
        return 2;
    }
    QTimer::singleShot(SIGNAL_WAIT_MS, &app, [&app] {
        std::fprintf(stderr, "The window's signal never came.\n");
        app.exit(1);
    });
    window.resize(WINDOW_SIDE, WINDOW_SIDE);
    window.show();
    window.requestActivate();
    return app.exec();
}
