// The Qt tests' entry: one GUI application for the whole run, on the
// offscreen platform, with the per-user directories in a private temporary
// directory so that no test reads or writes the learner's own files.
#include <gmock/gmock.h>

#include <QGuiApplication>

#include <cstdlib>

#include "support/temporary_directory.hpp"

int main(int argc, char** argv) {
    const cantaro::test_support::TemporaryDirectory home;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home.path() / "state").c_str(), 1);
    QGuiApplication application(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
