// The in-process speech player: its segments play on the speech player
// thread and report back to their handles on the GUI thread.
#include "qt/bridge/speech_player.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "bridge_test_support.hpp"
#include "foundation/exceptions.hpp"
#include "wav_fixture.hpp"

namespace cantaro::qt {
namespace {

using cantaro::test_support::silent_wav;
using test_support::wait_until;

constexpr std::chrono::seconds PLAYER_WAIT{20};
constexpr int SHORT_SEGMENT_FRAMES = 1600;
constexpr int LONG_SEGMENT_FRAMES = 5 * 16000;
constexpr double HALF_VOLUME = 0.5;

// No WAV at all: the player reports an error.
const QByteArray NOT_AUDIO(256, 'x');

bool ended(const QSignalSpy& statuses) {
    for (const auto& report : statuses) {
        if (report.at(0).value<QMediaPlayer::MediaStatus>() == QMediaPlayer::EndOfMedia) {
            return true;
        }
    }
    return false;
}

struct SpeechPlayerTest : ::testing::Test {
    SpeechPlayerThread speech;
    QObject owner;
};

TEST_F(SpeechPlayerTest, ASegmentReportsItsEndOrItsFailureToItsHandle) {
    for (const auto& audio : {silent_wav(SHORT_SEGMENT_FRAMES), NOT_AUDIO}) {
        auto* playback = speech.play(audio, HALF_VOLUME, &owner);
        EXPECT_EQ(playback->parent(), &owner);
        QSignalSpy statuses(playback, &SpeechPlayback::mediaStatusChanged);
        QSignalSpy errors(playback, &SpeechPlayback::errorOccurred);
        ASSERT_TRUE(wait_until([&] { return ended(statuses) || !errors.isEmpty(); }, PLAYER_WAIT));
        EXPECT_EQ(errors.isEmpty(), audio != NOT_AUDIO);
    }
}

// Segments start in turn on one thread: once a later one has failed, the
// stopped one would have failed before it.
TEST_F(SpeechPlayerTest, AStoppedSegmentSaysNothingMore) {
    auto* stopped = speech.play(NOT_AUDIO, HALF_VOLUME, &owner);
    QSignalSpy stopped_reports(stopped, &SpeechPlayback::errorOccurred);
    stopped->stop();
    auto* later = speech.play(NOT_AUDIO, HALF_VOLUME, &owner);
    QSignalSpy later_reports(later, &SpeechPlayback::errorOccurred);
    ASSERT_TRUE(wait_until([&] { return !later_reports.isEmpty(); }, PLAYER_WAIT));
    test_support::deliver_posted_events();
    EXPECT_TRUE(stopped_reports.isEmpty());
}

// The handle outlives the thread and is stopped and deleted after it.
TEST_F(SpeechPlayerTest, ClosingEndsWhatPlaysAndRefusesMore) {
    auto* playing = speech.play(silent_wav(LONG_SEGMENT_FRAMES), HALF_VOLUME, &owner);
    speech.close();
    playing->stop();
    delete playing;
    EXPECT_THROW(speech.play(silent_wav(SHORT_SEGMENT_FRAMES), HALF_VOLUME, &owner), StateError);
    speech.close();
}

}  // namespace
}  // namespace cantaro::qt
