#include "qt/shell/startup.hpp"

#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QUrl>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/coordinator.hpp"
#include "backend/app_version.hpp"
#include "foundation/app_logging.hpp"
#include "foundation/branding.hpp"
#include "foundation/clock.hpp"
#include "foundation/environment.hpp"
#include "foundation/paths.hpp"
#include "practice/loaders/musicxml.hpp"
#include "qt/bridge/application_bridge.hpp"
#include "qt/bridge/catalog_text.hpp"
#include "qt/bridge/falling_notes_item.hpp"
#include "qt/shell/fonts.hpp"
#include "qt/shell/lesson_files.hpp"
#include "qt/shell/paths.hpp"
#include "qt/shell/runtime.hpp"
#include "qt/shell/scene_backend.hpp"
#include "qt/shell/score_check.hpp"
#include "qt/shell/self_checks.hpp"
#include "qt/shell/stop_signals.hpp"
#include "score/host/verovio_host.hpp"
#include "score/verovio_service.hpp"

namespace cantaro::shell {
namespace {

namespace fs = std::filesystem;

constexpr const char* QUICK_CONTROLS_STYLE = "Basic";
constexpr const char* BRIDGE_NAME = "appBridge";
constexpr const char* MAIN_QML = "Main.qml";
// The application state's own first status; the window starts with it when all is well.
constexpr const char* READY_STATUS = "Ready to play";
constexpr const char* UI_ONLY_STATUS = "Sound and MIDI input are off in UI-only mode";
// Where the update check asks instead of the maker's site: a local server in
// tests, which must never reach the internet.
constexpr const char* LATEST_VERSION_URL_VARIABLE = "CANTARO_LATEST_VERSION_URL";

bool contains(const std::vector<std::string>& arguments, const char* name) {
    return std::find(arguments.begin(), arguments.end(), name) != arguments.end();
}

bool is_self_check_run(const std::vector<std::string>& arguments) {
    return std::any_of(arguments.begin(), arguments.end(),
                       [](const std::string& argument) { return argument.ends_with(SMOKE_TEST_ENDING); });
}

void set_identity(QGuiApplication& app) {
    app.setWindowIcon(QIcon(qt::path_text(application_root() / "assets" / "images" / "favicon.ico")));
    install_bundled_ui_font(app);
    QCoreApplication::setApplicationName(qt::text_of(APP_NAME));
    QCoreApplication::setApplicationVersion(qt::text_of(backend::APP_VERSION));
    QCoreApplication::setOrganizationName(qt::text_of(APP_SLUG));
}

// The runtime, or none with the status line that says why the window runs
// without sound and MIDI.
struct RuntimeStart {
    std::unique_ptr<QtApplicationRuntime> runtime;
    std::string error_status;
};

RuntimeStart build_runtime(const std::vector<std::string>& arguments) {
    RuntimeStart start;
    if (is_self_check_run(arguments) || contains(arguments, UI_ONLY_SWITCH)) {
        return start;
    }
    try {
        start.runtime = std::make_unique<QtApplicationRuntime>();
    } catch (const std::exception&) {
        start.error_status = runtime_failure_status(std::current_exception());
        log_exception("Could not initialize Qt runtime; continuing in UI-only mode");
    }
    return start;
}

// The runtime keeps the bridge's notice on the saved progress, so that its own later notices
// (no MIDI port found) still hold it.
void keep_bridge_notice(const RuntimeStart& start, const qt::ApplicationBridge& bridge) {
    if (start.runtime) {
        if (std::optional<std::string> notice = bridge.start_notice()) {
            start.runtime->keep_saved_data_notice(std::move(*notice));
        }
    }
}

// The first status line the view shows: what the learner should know about sound, MIDI, the
// saved settings and the saved progress, or that all is ready.
std::string initial_status(const RuntimeStart& start, const qt::ApplicationBridge& bridge) {
    if (start.runtime) {
        return start.runtime->status_notice().value_or(READY_STATUS);
    }
    const std::string without_runtime = start.error_status.empty() ? UI_ONLY_STATUS : start.error_status;
    return joined_problems({without_runtime, bridge.start_notice()}).value();
}

void log_qml_warnings(QQmlApplicationEngine& engine) {
    QObject::connect(&engine, &QQmlEngine::warnings, [](const QList<QQmlError>& warnings) {
        for (const QQmlError& warning : warnings) {
            LOGGER->warn("QML: {}", warning.toString().toStdString());
        }
    });
}

// Loads Main.qml with the bridge published to it; false when it made no root object.
bool load_view(QQmlApplicationEngine& engine, qt::ApplicationBridge& bridge) {
    log_qml_warnings(engine);
    qt::register_view_types(engine);
    engine.rootContext()->setContextProperty(BRIDGE_NAME, &bridge);
    engine.addImportPath(qt::path_text(qml_directory()));
    engine.load(QUrl::fromLocalFile(qt::path_text(qml_directory() / MAIN_QML)));
    return !engine.rootObjects().isEmpty();
}

void check_for_updates(qt::ApplicationBridge& bridge) {
    if (const std::optional<std::string> endpoint = non_empty_environment(LATEST_VERSION_URL_VARIABLE)) {
        backend::replace_latest_version_endpoint(*endpoint);
    }
    bridge.checkForUpdates();
}

// Deletes the view before the bridge it reads goes away.
void take_view_down(QQmlApplicationEngine& engine) {
    for (QObject* root : engine.rootObjects()) {
        root->deleteLater();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    engine.rootContext()->setContextProperty(BRIDGE_NAME, nullptr);
}

}  // namespace

int run_application(int& argc, char** argv) {
    // Qt removes its own options from argv; the checks read the command line as given.
    const std::vector<std::string> arguments(argv, argv + argc);
    hold_stop_signals();
    const std::optional<fs::path> log_file = configure_logging();
    LOGGER->info("Starting {} (log file: {})", APP_NAME, log_file ? log_file->string() : "None");
    if (contains(arguments, SCORE_SMOKE_TEST_SWITCH)) {
        return run_score_check(arguments, std::cout);
    }

    QQuickStyle::setStyle(QUICK_CONTROLS_STYLE);
    QGuiApplication app(argc, argv);
    quit_on_stop_signals(app);
    set_identity(app);
    choose_scene_backend();

    // The score's host starts while the window shows the library.
    score::VerovioScoreService score_service(std::make_shared<score::VerovioHostToolkit>(
        score::default_host_launch(), score::VerovioHostToolkit::HOST_REPLY_TIMEOUT,
        score::VerovioHostToolkit::FirstHost::ahead));
    // The practised measures' excerpts and a long score's opening measures
    // get a host of their own, so the whole score stays engraved meanwhile;
    // it starts with the window too, so the first opening does not wait for it.
    score::VerovioScoreService excerpt_service(std::make_shared<score::VerovioHostToolkit>(
        score::default_host_launch(), score::VerovioHostToolkit::HOST_REPLY_TIMEOUT,
        score::VerovioHostToolkit::FirstHost::ahead));
    const std::vector<fs::path> lesson_paths = lesson_files(application_root() / "lessons");
    const std::optional<fs::path> default_score =
        lesson_paths.empty() ? std::nullopt : std::optional<fs::path>(lesson_paths.front());
    const practice::MusicXmlLessonLoader lesson_loader;

    RuntimeStart runtime_start = build_runtime(arguments);
    QtApplicationRuntime* const runtime = runtime_start.runtime.get();
    app::ApplicationCoordinator* const coordinator = runtime ? runtime->coordinator.get() : nullptr;
    qt::ApplicationBridge bridge({
        .score_service = &score_service,
        .excerpt_score_service = &excerpt_service,
        .practice_clock = coordinator ? coordinator->clock() : std::make_shared<PracticeClock>(),
        .lesson_loader = &lesson_loader,
        .lesson_paths = lesson_paths,
        .coordinator = coordinator,
    });
    keep_bridge_notice(runtime_start, bridge);
    bridge.set_status(QString::fromStdString(initial_status(runtime_start, bridge)));

    QQmlApplicationEngine engine;
    if (!load_view(engine, bridge)) {
        LOGGER->critical("QML failed to create a root object");
        return EXIT_NO_ROOT_OBJECT;
    }

    QObject::connect(&app, &QCoreApplication::aboutToQuit, &bridge, &qt::ApplicationBridge::close);
    if (runtime) {
        runtime->start();
        QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [runtime] { runtime->close(); });
    }
    check_for_updates(bridge);
    WindowSelfCheck self_check(app, bridge);
    if (const std::optional<int> early_exit = self_check.arm(arguments, default_score)) {
        return *early_exit;
    }

    const int exit_code = QGuiApplication::exec();
    take_view_down(engine);
    LOGGER->info("Application stopped with exit code {}", exit_code);
    return exit_code;
}

}  // namespace cantaro::shell
