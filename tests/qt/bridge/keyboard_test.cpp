// The on-screen keyboard: its layout, the lit keys and notes played on it
// without the audio runtime, and the lesson notes sounding at the transport.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cmath>

#include "bridge_test_support.hpp"

namespace cantaro::qt {
namespace {

using test_support::BridgeTest;
using test_support::pitches;
using test_support::SignalLog;

// The number of white keys. Positions are fractions of the keyboard's width, so one white key is
// 1/52 wide; a double keeps these divisions from being cut to whole numbers.
constexpr double WHITE = 52.0;

// The "x" of a key in one of the layout lists, or NaN when it is not there.
double key_x(const QVariantList& keys, int pitch) {
    for (const auto& key : keys) {
        if (key.toMap().value("pitch").toInt() == pitch) {
            return key.toMap().value("x").toDouble();
        }
    }
    // Zero would not do for a missing key, since it is the position of pitch 21. NaN is unequal
    // even to itself, so callers test for it with std::isnan.
    return std::nan("");
}

// This bridge is made without a coordinator, so the keys are checked through the lists of lit
// pitches and the signals alone. Some tests set the bridge's underscored members directly to stand
// in for playback.
class KeyboardTest : public BridgeTest {
protected:
    std::unique_ptr<test_support::BridgeProbe> bridge = make_bridge();
    SignalLog log{*bridge};
};

TEST_F(KeyboardTest, LayoutHas52WhiteAnd36BlackKeysOnWhiteKeyBoundaries) {
    const auto white = bridge->whiteKeys();
    const auto black = bridge->blackKeys();
    ASSERT_EQ(white.size(), 52);
    ASSERT_EQ(black.size(), 36);
    EXPECT_EQ(white.first().toMap(),
              (QVariantMap{{"pitch", 21}, {"x", 0.0}, {"width", 1.0 / WHITE}}));
    const auto last = white.last().toMap();
    // The right edge of the last key is 51/52 + 1/52, so the white keys fill the width exactly.
    EXPECT_DOUBLE_EQ(last.value("x").toDouble() + last.value("width").toDouble(), 1.0);
    EXPECT_FALSE(black.first().toMap().contains("width"));

    // Each row gives a pitch and its position in white-key widths, with NAN under the list that
    // must not hold it. Pitch 60 spans 23 to 24, so the black key 61 sits on the boundary at 24.
    for (const auto& [pitch, white_x, black_x] : std::vector<std::tuple<int, double, double>>{
             {21, 0.0, NAN}, {22, NAN, 1.0}, {23, 1.0, NAN}, {60, 23.0, NAN}, {61, NAN, 24.0},
             {64, 25.0, NAN}, {65, 26.0, NAN}, {108, 51.0, NAN}}) {
        SCOPED_TRACE(pitch);
        if (std::isnan(white_x)) {
            EXPECT_TRUE(std::isnan(key_x(white, pitch)));
            EXPECT_DOUBLE_EQ(key_x(black, pitch), black_x / WHITE);
        } else {
            EXPECT_DOUBLE_EQ(key_x(white, pitch), white_x / WHITE);
            EXPECT_TRUE(std::isnan(key_x(black, pitch)));
        }
    }
    EXPECT_DOUBLE_EQ(key_x(white, 65), 0.5);
}

TEST_F(KeyboardTest, NoBlackKeyBetweenEAndFOrBAndC) {
    for (const auto& key : bridge->blackKeys()) {
        // Counting from C as 0, the black keys are 1, 3, 6, 8 and 10. E and F are 4 and 5, B and C
        // are 11 and 0, with nothing between them.
        const int pitch_class = key.toMap().value("pitch").toInt() % 12;
        EXPECT_TRUE(pitch_class == 1 || pitch_class == 3 || pitch_class == 6 || pitch_class == 8 ||
                    pitch_class == 10);
    }
}

TEST_F(KeyboardTest, PitchPositionsAreKeyCentresOrBlackKeyBoundaries) {
    // A white key gives its left edge plus half a width: 60 starts at 23 and gives 23.5. A black
    // key gives its boundary, 24 for 61. Pitches off the keyboard count as its end keys, so -40
    // gives the 0.5 of pitch 21.
    for (const auto& [pitch, expected] : std::vector<std::pair<int, double>>{
             {21, 0.5}, {22, 1.0}, {23, 1.5}, {60, 23.5}, {61, 24.0}, {108, 51.5},
             {0, 0.5}, {-40, 0.5}, {127, 51.5}, {1000, 51.5}}) {
        SCOPED_TRACE(pitch);
        EXPECT_DOUBLE_EQ(bridge->pitchXRatio(pitch), expected / WHITE);
    }
}

TEST_F(KeyboardTest, UnclampedPositionsBeyondTheKeyboardStayWithinIt) {
    EXPECT_DOUBLE_EQ(KeyboardBridge::_pitch_x_ratio(19), 0.5 / WHITE);   // white, below
    EXPECT_DOUBLE_EQ(KeyboardBridge::_pitch_x_ratio(110), 51.5 / WHITE);  // white, above
    EXPECT_DOUBLE_EQ(KeyboardBridge::_pitch_x_ratio(20), 0.0);            // black, below
    EXPECT_DOUBLE_EQ(KeyboardBridge::_pitch_x_ratio(109), 1.0);           // black, above
    // Pitch -11 is a C sharp, a black key, only when the remainder is brought into 0 to 11. The %
    // operator alone leaves -11, which matches no black key.
    EXPECT_DOUBLE_EQ(KeyboardBridge::_pitch_x_ratio(-11), 0.0);
}

TEST_F(KeyboardTest, OnScreenKeysWithoutASynthesizerLightAndTrigger) {
    bridge->virtualNoteOn(64);
    bridge->virtualNoteOn(60, 90);
    // The keys were pressed as 64, then 60; the list is ascending whatever the order of playing.
    EXPECT_EQ(pitches(bridge->userActivePitches()), (std::vector<int>{60, 64}));
    EXPECT_EQ(log.only({"userNotesChanged", "activeNotesChanged", "noteTriggered"}),
              QStringList({"userNotesChanged", "activeNotesChanged", "noteTriggered", "userNotesChanged",
                           "activeNotesChanged", "noteTriggered"}));

    log.clear();
    // The set of held keys does not change, so the two list signals stay away, but each press is
    // still a trigger.
    bridge->virtualNoteOn(64);  // already held
    EXPECT_EQ(log.names(), QStringList({"noteTriggered"}));

    log.clear();
    bridge->virtualNoteOff(64);
    // Releasing a key that is not held sends nothing, so the log below holds the signals of one
    // release.
    bridge->virtualNoteOff(71);  // not held
    EXPECT_EQ(log.names(), QStringList({"userNotesChanged", "activeNotesChanged"}));
    EXPECT_EQ(bridge->status(), CoreBridge::INITIAL_STATUS);
}

TEST_F(KeyboardTest, OnScreenPitchesBeyondTheKeyboardUseItsEndKeys) {
    QSignalSpy triggered(bridge.get(), &CoreBridge::noteTriggered);
    bridge->virtualNoteOn(200, 500);
    // Without a synthesizer a velocity below the range still lights the key, here 21. With the
    // runtime, KeyboardRuntimeTest sees such a press treated as a release.
    bridge->virtualNoteOn(-3, -1);
    EXPECT_EQ(pitches(bridge->activePitches()), (std::vector<int>{21, 108}));
    EXPECT_EQ(triggered.at(0).at(0).toInt(), 108);
    // A release is held within the keyboard as a press is, so 200 lets go of the 108 it lit.
    bridge->virtualNoteOff(200);
    EXPECT_EQ(pitches(bridge->activePitches()), std::vector<int>{21});
}

TEST_F(KeyboardTest, ClearingPlaybackKeysOnlyAnnouncesLitKeys) {
    // Setting the sounding pitches does not light them; _refresh_active_pitches carries them into
    // the lit keys. Clearing before that changes nothing visible.
    bridge->_playback_sounding_pitches = {70};
    bridge->_clear_sounding_pitches();
    EXPECT_TRUE(log.names().isEmpty());  // the key was never lit

    bridge->_playback_sounding_pitches = {70};
    bridge->_refresh_active_pitches();
    // The refresh announces the newly lit key itself, so the log is emptied to leave only what the
    // clearing sends.
    log.clear();
    bridge->_clear_sounding_pitches();
    EXPECT_EQ(log.names(), QStringList({"activeNotesChanged"}));
}

TEST_F(KeyboardTest, KeysHeldByTheLearnerAndThePlaybackAreListedOnce) {
    bridge->virtualNoteOn(60);
    bridge->_playback_sounding_pitches = {60, 55};
    bridge->_refresh_active_pitches();
    EXPECT_EQ(pitches(bridge->activePitches()), (std::vector<int>{55, 60}));
}

// A note made without a hand leaves the bridge to decide one from the pitch.
NoteEvent lesson_note(int pitch, double start, double end, std::optional<std::string> hand = std::nullopt) {
    return NoteEvent{}.with_pitch(pitch).with_started_at(start).with_ended_at(end).with_hand(std::move(hand));
}

TEST_F(KeyboardTest, PlaybackKeyNotesNameTheHandOfEachSoundingPitch) {
    auto lesson = std::make_shared<MidiLesson>();
    // At position 1.0 the first four notes sound and 72 has not begun. Notes without a hand divide
    // at 60: 59 is left, 60 is right. The two notes on 64 become one entry with the hand of the
    // later one, "right".
    lesson->notes = {lesson_note(59, 0.0, 2.0), lesson_note(60, 0.0, 2.0), lesson_note(64, 0.5, 2.0, "left"),
                     lesson_note(64, 0.8, 2.0, "right"), lesson_note(72, 3.0, 4.0)};
    auto with_clock = make_bridge({.practice_clock = std::make_shared<PracticeClock>(), .lesson = lesson});
    with_clock->_transport_position = 1.0;
    EXPECT_EQ(with_clock->playbackKeyNotes(),
              (QVariantList{QVariantMap{{"pitch", 59}, {"hand", "left"}}, QVariantMap{{"pitch", 60}, {"hand", "right"}},
                            QVariantMap{{"pitch", 64}, {"hand", "right"}}}));

    // The same lesson at the same position gives no key notes when there is no practice clock.
    auto without_clock = make_bridge({.lesson = lesson});
    without_clock->_transport_position = 1.0;
    EXPECT_TRUE(without_clock->playbackKeyNotes().isEmpty());
}

TEST_F(KeyboardTest, SoundSettingsWithoutTheRuntimeShowDefaultsAndExplain) {
    EXPECT_EQ(bridge->masterVolume(), 1.0);
    EXPECT_FALSE(bridge->splitEnabled());
    EXPECT_EQ(bridge->splitPoint(), 60);
    EXPECT_TRUE(bridge->instrumentChoices().isEmpty());
    // An index of -1 means that no entry is chosen, as the list is empty.
    EXPECT_EQ(bridge->leftInstrumentIndex(), -1);
    EXPECT_EQ(bridge->rightInstrumentIndex(), -1);

    for (const auto& [action, status] : std::vector<std::pair<std::function<void()>, QString>>{
             {[&] { bridge->setMasterVolume(0.5); }, "Volume cannot be changed while sound is off"},
             {[&] { bridge->setSplitEnabled(true); }, "The keyboard split cannot be changed while sound is off"},
             {[&] { bridge->setSplitPoint(40); }, "The keyboard split cannot be changed while sound is off"},
             {[&] { bridge->setInstrument("left", 0); }, "Instruments cannot be chosen while sound is off"}}) {
        // The two split rows give the same text one after the other, and statusChanged is expected
        // for both, so a repeated status is announced again.
        log.clear();
        action();
        EXPECT_EQ(bridge->status(), status);
        EXPECT_EQ(log.names(), QStringList({"statusChanged"}));
    }
}

}  // namespace
}  // namespace cantaro::qt
