// Spoken feedback playback segment by segment, with the speech messages handed
// over by the test.
#include <gtest/gtest.h>

#include <QTimer>

#include "feedback_fixture.hpp"
#include "qt/bridge/speech_player.hpp"

namespace cantaro::qt::test_support {
namespace {

// Every coordinate box is different because x grows with the measure, for example 30 for measure 3
// and 50 for measure 5.
QVariantMap region(int measure) {
    return {{"measure", measure}, {"x", 10.0 * measure}, {"y", 5.0}, {"width", 8.0}, {"height", 4.0}};
}

// Reduces the regions to their measure numbers, keeping order and repeats, so that an expected
// list stays readable.
QVariantList measures_of(const QVariantList& regions) {
    QVariantList measures;
    for (const auto& shown : regions) {
        measures.append(shown.toMap().value("measure"));
    }
    return measures;
}

// Every test starts with a reply applied and its speech awaited. A segment from ready_segment is
// therefore accepted at once, without setting a generation by hand.
class PlaybackTest : public FeedbackTest {
protected:
    void SetUp() override {
        FeedbackTest::SetUp();
        hold_speech();
        apply_reply();
    }

    void hand_over(const QVariantMap& message) { bridge->_play_practice_feedback(message); }
    bool wait_for(const std::function<bool()>& done) { return wait_until(done, FEEDBACK_WAIT); }
};

// When a segment ends before the next has arrived, playback pauses instead of finishing, because
// the count of three says that more will come. The late segment then resumes it.
TEST_F(PlaybackTest, WaitsForASegmentStillBeingSynthesised) {
    play_through_aplay();
    bridge->_feedback_regions_by_measure = {{1, region(1)}};
    hand_over(ready_segment(0, 3, {1}));
    // The waiting index names the missing segment, while the segment index stays on the one that
    // has ended until the next really starts.
    ASSERT_TRUE(wait_for([&] { return bridge->_speech_waiting_index == 1; }));
    EXPECT_EQ(bridge->_speech_segment_index, 0);
    EXPECT_EQ(bridge->resultSpeechStatus(), "Preparing the next spoken segment\u2026");
    // The outline is kept through the gap, so the measures do not flicker while the next segment
    // is being prepared.
    EXPECT_TRUE(bridge->feedbackHighlightActive());
    EXPECT_FALSE(bridge->_waiting_for_speech_start);

    const auto statuses = [&] {
        QStringList seen;
        QObject::connect(bridge.get(), &CoreBridge::practiceResultChanged, bridge.get(),
                         [&] { seen.append(bridge->resultSpeechStatus()); });
        hand_over(ready_segment(1, 3));
        // Arrives while the second segment may still be playing, so it has to be stored and played
        // in its turn.
        hand_over(ready_segment(2, 3));
        EXPECT_TRUE(wait_for([&] { return emitted->count("practiceResultReady") == 1; }));
        return seen;
    }();
    EXPECT_TRUE(statuses.contains("Playing spoken feedback (2/3)"));
    EXPECT_EQ(statuses.last(), "Spoken feedback played with Cantaro");
    EXPECT_EQ(aplay.runs(), 3);
    // The index ends one past the last segment: three segments, 0 to 2, leave it at 3.
    EXPECT_EQ(bridge->_speech_segment_index, 3);
    EXPECT_FALSE(bridge->feedbackHighlightActive());
}

// The closing status names a provider when all segments agree on one. Mixed names, or a blank one
// among them, fall back to "Cantaro".
TEST_F(PlaybackTest, TheSpeechServiceIsNamedWhenOnlyOneSpoke) {
    play_through_aplay();
    const std::vector<std::pair<QStringList, QString>> cases{
        {{"Piper", "Piper"}, "Piper"},
        {{"Piper", "Cantaro"}, "Cantaro"},
        {{"Piper", ""}, "Cantaro"},
        {{""}, "Cantaro"},
    };
    for (const auto& [providers, shown] : cases) {
        // Starts a new request for each case and empties the signal record, so that waiting for
        // exactly one practiceResultReady works again in every round.
        apply_reply();
        const int count = static_cast<int>(providers.size());
        for (int index = 0; index < count; ++index) {
            hand_over(ready_segment(index, count, {}, providers[index]));
        }
        ASSERT_TRUE(wait_for([&] { return emitted->count("practiceResultReady") == 1; }));
        EXPECT_EQ(bridge->resultSpeechStatus(), "Spoken feedback played with " + shown) << providers.join(',').toStdString();
    }
}

// Measures are looked up among the known regions. The first segment names 5, 3, 5 and 9: the order
// and the repeated 5 are kept, and 9 is left out because it has no region.
TEST_F(PlaybackTest, EachSegmentHighlightsTheMeasuresItNames) {
    play_through_aplay();
    bridge->_feedback_regions_by_measure = {{3, region(3)}, {5, region(5)}};
    QList<std::pair<bool, QVariantList>> shown;
    QObject::connect(bridge.get(), &CoreBridge::feedbackHighlightsChanged, bridge.get(), [&] {
        shown.append({bridge->feedbackHighlightActive(), measures_of(bridge->feedbackMeasureRegions())});
    });
    hand_over(ready_segment(0, 2, {5, 3, 5, 9}));
    hand_over(ready_segment(1, 2, {9}));
    ASSERT_TRUE(wait_for([&] { return emitted->count("practiceResultReady") == 1; }));
    // The second segment names only 9, so its list is empty and the highlight goes off. The end of
    // playback adds no third entry, since the highlight is off already.
    EXPECT_EQ(shown, (QList<std::pair<bool, QVariantList>>{{true, {5, 3, 5}}, {false, {}}}));
}

// The watchdog is given the index of the segment it was started for. It skips ahead when that
// index is still the playing one, so a late call cannot cut off the next sentence.
TEST_F(PlaybackTest, TheWatchdogMovesOnOnlyFromTheSegmentThatPlays) {
    // At 16000 samples a second this is five seconds of silence, long enough that no segment ends
    // by itself during these direct calls.
    const auto five_seconds = silent_wav(5 * 16000);
    hand_over(ready_segment(0, 2, {}, "Cantaro", five_seconds));
    hand_over(ready_segment(1, 2, {}, "Cantaro", five_seconds));
    const SpeechPlayback* first = bridge->_speech_player;
    ASSERT_NE(first, nullptr);

    bridge->_speech_playback_watchdog(1);
    EXPECT_EQ(bridge->_speech_player, first);
    bridge->_speech_playback_watchdog(0);
    EXPECT_EQ(bridge->_speech_segment_index, 1);
    EXPECT_NE(bridge->_speech_player, first);
    EXPECT_EQ(bridge->resultSpeechStatus(), "Playing spoken feedback (2/2)");

    bridge->dismissPracticeFeedback();
    EXPECT_EQ(bridge->_speech_player, nullptr);
    // The index passed is still the current one, but the dismissal has taken the player away, so
    // nothing may advance.
    bridge->_speech_playback_watchdog(1);
    EXPECT_EQ(bridge->_speech_segment_index, 1);
}

// A segment is timed from when its player starts to play, however late that
// is; until then the player has a start-up time of its own. A player that
// never reports its end is stopped when the time is up.
TEST_F(PlaybackTest, TheWatchdogTimesASegmentFromWhenItsPlayerStarts) {
    // Longer than the test's waits: the segment does not end by itself first.
    constexpr int SEGMENT_SECONDS = 60;
    // The second segment handed over below is already waiting, so the skip at the end of the test
    // has somewhere to go.
    hand_over(ready_segment(0, 2, {}, "Cantaro", silent_wav(SEGMENT_SECONDS * 16000)));
    hand_over(ready_segment(1, 2));
    const SpeechPlayback* first = bridge->_speech_player;
    ASSERT_NE(first, nullptr);
    // The timer is a child of the player and so shares its lifetime; once the player is deleted,
    // no old timer is left to fire.
    QTimer* watchdog = first->findChild<QTimer*>();
    ASSERT_NE(watchdog, nullptr);
    EXPECT_TRUE(watchdog->isActive());
    EXPECT_EQ(watchdog->interval(), FeedbackBridge::SPEECH_PLAYER_START_TIMEOUT_MS)
        << "the sentence timed before it plays";
    // For this segment that is 60000 ms of sound plus the grace period.
    constexpr int SENTENCE_WATCHDOG_MS = SEGMENT_SECONDS * 1000 + FeedbackBridge::SPEECH_WATCHDOG_GRACE_MS;
    ASSERT_TRUE(wait_for([&] { return watchdog->interval() == SENTENCE_WATCHDOG_MS; }));
    EXPECT_TRUE(watchdog->isActive());
    EXPECT_EQ(bridge->_speech_segment_index, 0);

    // Makes the time run out at the next turn of the event loop, through the timer's real
    // connection, instead of after the full minute.
    watchdog->start(0);
    ASSERT_TRUE(wait_for([&] { return bridge->_speech_segment_index == 1; }));
    EXPECT_NE(bridge->_speech_player, first);
    EXPECT_EQ(bridge->resultSpeechStatus(), "Playing spoken feedback (2/2)");
}

// The bytes are no WAV data, so the in-process player reports an error. This ends the whole
// request rather than skipping one segment, and the result is revealed without sound.
TEST_F(PlaybackTest, APlayerErrorEndsTheSpokenFeedback) {
    hand_over(ready_segment(0, 3, {}, "Cantaro", QByteArray(256, 'x')));
    ASSERT_TRUE(wait_for([&] { return emitted->count("practiceResultReady") == 1; }));
    // Only the start is compared, because the detail inside the brackets comes from the player.
    EXPECT_TRUE(bridge->resultSpeechStatus().startsWith("The spoken feedback could not be played ("));
    EXPECT_FALSE(bridge->_waiting_for_speech_start);
    // The request is over, so its next segment is ignored and the index does not move.
    hand_over(ready_segment(1, 3));
    EXPECT_EQ(bridge->_speech_segment_index, 0);
}

TEST_F(PlaybackTest, ABlankDeviceNamePlaysInProcess) {
    play_through_aplay(" \t ");
    hand_over(ready_segment(0, 1));
    EXPECT_NE(bridge->_speech_player, nullptr);
    ASSERT_TRUE(wait_for([&] { return emitted->count("practiceResultReady") == 1; }));
    EXPECT_EQ(aplay.runs(), 0);
}

// After two segments the index stands at 2. A new reply has to reset it along with the stored
// segments, or the new first segment would be taken for one already played.
TEST_F(PlaybackTest, ANewRequestStartsWithItsOwnFirstSegment) {
    play_through_aplay();
    hand_over(ready_segment(0, 2));
    hand_over(ready_segment(1, 2));
    ASSERT_TRUE(wait_for([&] { return emitted->count("practiceResultReady") == 1; }));
    apply_reply();
    hand_over(ready_segment(0, 2));
    EXPECT_EQ(bridge->_speech_segment_index, 0);
    EXPECT_EQ(bridge->resultSpeechStatus(), "Playing spoken feedback (1/2)");
}

}  // namespace
}  // namespace cantaro::qt::test_support
