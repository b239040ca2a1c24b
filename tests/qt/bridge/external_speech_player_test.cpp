#include "qt/bridge/external_speech_player.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "fake_aplay.hpp"
#include "wav_fixture.hpp"

namespace cantaro::qt {
namespace {

using test_support::FakeAplay;
using test_support::ScopedEnvironment;
using test_support::silent_wav;
using test_support::TemporaryDirectory;

constexpr int PLAYER_WAIT_MS = 10000;

struct ExternalPlayerTest : ::testing::Test {
    FakeAplay aplay;
    QObject owner;
    const QByteArray wav = silent_wav(40);

    ExternalSpeechPlayer* player() { return new ExternalSpeechPlayer(wav, &owner); }
};

TEST_F(ExternalPlayerTest, HandsTheWavToAplayAndTheDeviceAsOneArgument) {
    auto* speaker = player();
    QSignalSpy started(speaker, &ExternalSpeechPlayer::started);
    QSignalSpy exited(speaker, &ExternalSpeechPlayer::exited);
    const QString device = QStringLiteral("plughw:1,0 $(touch hacked); echo 'x'");
    speaker->start(device);
    ASSERT_TRUE(exited.wait(PLAYER_WAIT_MS));
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(exited.takeFirst().at(0).toInt(), 0);
    EXPECT_EQ(aplay.runs(), 1);
    EXPECT_EQ(aplay.arguments(1), (QStringList{"-q", "-D", device, "-"}));
    EXPECT_EQ(aplay.input(1), wav);
}

TEST_F(ExternalPlayerTest, ReportsAnExitCodeAndACrash) {
    aplay.set_mode("fail");
    auto* failing = player();
    QSignalSpy exited(failing, &ExternalSpeechPlayer::exited);
    failing->start("default");
    ASSERT_TRUE(exited.wait(PLAYER_WAIT_MS));
    EXPECT_EQ(exited.takeFirst().at(0).toInt(), 1);

    aplay.set_mode("crash");
    auto* crashing = player();
    QSignalSpy crash_exit(crashing, &ExternalSpeechPlayer::exited);
    QSignalSpy failed(crashing, &ExternalSpeechPlayer::failed);
    crashing->start("default");
    ASSERT_TRUE(failed.wait(PLAYER_WAIT_MS));
    QCoreApplication::processEvents();
    EXPECT_TRUE(crash_exit.isEmpty());
    EXPECT_FALSE(crashing->errorString().isEmpty());
}

TEST_F(ExternalPlayerTest, AMissingPlayerFailsToStart) {
    const TemporaryDirectory empty;
    ScopedEnvironment environment;
    environment.set("PATH", empty.path().string());
    auto* speaker = player();
    QSignalSpy failed(speaker, &ExternalSpeechPlayer::failed);
    QSignalSpy started(speaker, &ExternalSpeechPlayer::started);
    speaker->start("default");
    ASSERT_TRUE(failed.count() == 1 || failed.wait(PLAYER_WAIT_MS));
    EXPECT_TRUE(started.isEmpty());
    EXPECT_FALSE(speaker->errorString().isEmpty());
}

TEST_F(ExternalPlayerTest, AStoppedPlayerSaysNothingMore) {
    aplay.set_mode("hang");
    auto* speaker = player();
    QSignalSpy started(speaker, &ExternalSpeechPlayer::started);
    QSignalSpy exited(speaker, &ExternalSpeechPlayer::exited);
    QSignalSpy failed(speaker, &ExternalSpeechPlayer::failed);
    speaker->start("default");
    ASSERT_TRUE(started.wait(PLAYER_WAIT_MS));
    speaker->stop();
    QCoreApplication::processEvents();
    EXPECT_TRUE(exited.isEmpty());
    EXPECT_TRUE(failed.isEmpty());
}

}  // namespace
}  // namespace cantaro::qt
