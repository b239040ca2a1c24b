// The on-screen keyboard and the sound settings on the synthesizer control.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cmath>
#include <limits>

#include "bridge_test_support.hpp"
#include "test_runtime.hpp"

namespace cantaro::qt {
namespace {

using test_support::BridgeTest;
using test_support::pitches;
using test_support::SignalLog;
using test_support::TestRuntime;

// The bridge here runs on a coordinator from TestRuntime, whose synthesizer keeps its calls as
// text such as "noteon 0 64 90". A test acts on the bridge, then reads the sound from calls(), the
// stored settings from saved_profile() and the announcements from the log.
class KeyboardRuntimeTest : public BridgeTest {
protected:
    std::vector<std::string> calls(const std::string& prefix) const { return runtime.synth->calls_starting(prefix); }

    // The order of these members matters: the runtime is built before the bridge takes a plain
    // pointer to its coordinator, and is destroyed after it. The log refers to the bridge, so it
    // comes last and goes first.
    TestRuntime runtime{directory.path()};
    std::unique_ptr<test_support::BridgeProbe> bridge = make_bridge({.coordinator = runtime.coordinator.get()});
    SignalLog log{*bridge};
};

TEST_F(KeyboardRuntimeTest, OnScreenKeysSoundAndLightBeforeTheCallReturns) {
    QSignalSpy triggered(bridge.get(), &CoreBridge::noteTriggered);
    bridge->virtualNoteOn(64, 90);
    EXPECT_EQ(calls("noteon"), std::vector<std::string>{"noteon 0 64 90"});
    EXPECT_EQ(pitches(bridge->activePitches()), std::vector<int>{64});
    EXPECT_EQ(triggered.count(), 1);

    bridge->virtualNoteOff(64);
    EXPECT_EQ(calls("noteoff"), std::vector<std::string>{"noteoff 0 64"});
    EXPECT_TRUE(bridge->activePitches().isEmpty());
}

TEST_F(KeyboardRuntimeTest, PitchesAndVelocitiesBeyondTheirRangesAreHeldWithinThem) {
    // 200 is held to the top key, 108, and velocity 300 to 127. The second call adds no "noteon"
    // and lights no key.
    bridge->virtualNoteOn(200, 300);
    bridge->virtualNoteOn(-5, -20);  // velocity 0: a release
    EXPECT_EQ(calls("noteon"), std::vector<std::string>{"noteon 0 108 127"});
    EXPECT_EQ(pitches(bridge->userActivePitches()), std::vector<int>{108});
    EXPECT_EQ(bridge->status(), CoreBridge::INITIAL_STATUS);
}

TEST_F(KeyboardRuntimeTest, MasterVolumeIsLimitedAndStoredWithoutAStatus) {
    // Ordinary comparisons are false for NaN, so a plain clamp could let it through; the expected
    // answer is full volume. The infinite row after it applies 1.0 again, so the settings signal
    // comes even when the value stays the same.
    for (const auto& [requested, applied] : std::vector<std::pair<double, double>>{
             {1.7, 1.0}, {-0.3, 0.0}, {0.5, 0.5}, {std::nan(""), 1.0},
             {std::numeric_limits<double>::infinity(), 1.0}, {-std::numeric_limits<double>::infinity(), 0.0}}) {
        log.clear();
        bridge->setMasterVolume(requested);
        EXPECT_EQ(bridge->masterVolume(), applied);
        EXPECT_EQ(runtime.saved_profile().master_volume, applied);
        EXPECT_EQ(log.names(), QStringList({"settingsChanged"}));
    }
    EXPECT_EQ(bridge->status(), CoreBridge::INITIAL_STATUS);
}

TEST_F(KeyboardRuntimeTest, AVolumeThatCannotBeSavedIsStillHeard) {
    // A directory standing where the profile file belongs makes the save fail.
    std::filesystem::create_directories(runtime.profile_path());
    bridge->setMasterVolume(0.25);
    EXPECT_TRUE(bridge->status().startsWith("Your settings could not be saved ("));
    EXPECT_EQ(bridge->masterVolume(), 0.25);
    // The failed save is reported first, and the new volume is announced after it.
    EXPECT_EQ(log.names(), QStringList({"statusChanged", "settingsChanged"}));
}

TEST_F(KeyboardRuntimeTest, TheSplitPointStaysOnTheKeyboard) {
    // The keyboard runs from 21 to 108, so 0 becomes 21, 127 becomes 108 and 48 is kept. The
    // status names the stored note, not the requested one.
    for (const auto& [requested, stored] : std::vector<std::pair<int, int>>{{0, 21}, {127, 108}, {48, 48}}) {
        log.clear();
        bridge->setSplitPoint(requested);
        EXPECT_EQ(bridge->splitPoint(), stored);
        EXPECT_EQ(bridge->status(), QString("Split point set to MIDI note %1").arg(stored));
        EXPECT_EQ(log.names(), QStringList({"settingsChanged", "statusChanged"}));
    }
    EXPECT_TRUE(calls("program_select").empty());
}

TEST_F(KeyboardRuntimeTest, SplittingReprogramsTheHandsEveryTime) {
    // The second round enables a split that is already on. It must still select a program for each
    // hand and send both signals, so the setter cannot return early on an unchanged value.
    for (int time = 0; time < 2; ++time) {
        // Without clearing, the second round would count four selections instead of two.
        runtime.synth->clear();
        log.clear();
        bridge->setSplitEnabled(true);
        EXPECT_TRUE(bridge->splitEnabled());
        EXPECT_EQ(calls("program_select").size(), 2U);
        EXPECT_EQ(bridge->status(), "Split keyboard enabled");
        EXPECT_EQ(log.names(), QStringList({"settingsChanged", "statusChanged"}));
    }
    bridge->setSplitEnabled(false);
    EXPECT_FALSE(bridge->splitEnabled());
    EXPECT_EQ(bridge->status(), "Full keyboard enabled");
}

// The list is in the order of the instruments' names (alike names by bank and program), and its
// indexes count in that order.
TEST_F(KeyboardRuntimeTest, InstrumentsAreListedByNameAndChosenPerHand) {
    EXPECT_EQ(bridge->instrumentChoices(),
              (QVariantList{QVariantMap{{"name", "Bright"}, {"bank", 0}, {"preset", 1}},
                            QVariantMap{{"name", "Bright again"}, {"bank", 0}, {"preset", 1}},
                            QVariantMap{{"name", "Grand"}, {"bank", 0}, {"preset", 0}},
                            QVariantMap{{"name", "Organ"}, {"bank", 8}, {"preset", 19}}}));
    // The left hand starts on "Grand", third in the list although its bank and preset are the
    // lowest.
    EXPECT_EQ(bridge->leftInstrumentIndex(), 2);

    // The list has four entries, so -1 and 4 lie just outside its ends. A refused index changes
    // the status only.
    for (const int index : {-1, 4}) {
        log.clear();
        bridge->setInstrument("left", index);
        EXPECT_EQ(bridge->status(), "Choose an instrument from the list");
        EXPECT_EQ(log.names(), QStringList({"statusChanged"}));
    }

    bridge->setInstrument("Right", 3);  // only "right" names the right hand
    EXPECT_EQ(bridge->leftInstrumentIndex(), 3);
    EXPECT_EQ(bridge->status(), "Both hands: Organ") << "full mode: the whole keyboard's instrument";

    runtime.synth->clear();
    bridge->setInstrument("right", 1);  // full mode: only stored
    EXPECT_TRUE(calls("program_select").empty());
    // The index is found again from the stored bank and preset. "Bright again" at index 1 shares
    // bank 0 and preset 1 with "Bright", so the search stops at 0, while the status still names
    // the entry that was chosen.
    EXPECT_EQ(bridge->rightInstrumentIndex(), 0);  // the first alike preset
    EXPECT_EQ(bridge->status(), "Right hand: Bright again");

    // With the split on, the left instrument no longer stands for the whole keyboard, so the
    // status names one hand.
    bridge->setSplitEnabled(true);
    bridge->setInstrument("left", 0);
    EXPECT_EQ(bridge->status(), "Left hand: Bright");
}

}  // namespace
}  // namespace cantaro::qt
