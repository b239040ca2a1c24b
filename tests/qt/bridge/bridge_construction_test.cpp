#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QMetaObject>

#include "qt/bridge/application_bridge.hpp"
#include "support/temporary_directory.hpp"

namespace cantaro::qt {
namespace {

using test_support::TemporaryDirectory;

TEST(BridgeConstruction, WithoutServicesTheBridgeIsCompleteAndIdle) {
    TemporaryDirectory directory;
    ApplicationBridge bridge({.progress_path = directory.path() / "progress.json"});

    EXPECT_EQ(bridge.status(), "Qt migration prototype");
    EXPECT_FALSE(bridge.hasLesson());
    EXPECT_EQ(bridge.lessonTitle(), "No lesson");
    EXPECT_TRUE(bridge.songChoices().isEmpty());
    EXPECT_TRUE(bridge.courseChoices().isEmpty());
    EXPECT_TRUE(bridge.playerState().isEmpty());
}

}  // namespace
}  // namespace cantaro::qt
