// The learner's settings and touchscreen mode through the coordinator.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPointingDevice>
#include <QTest>

#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bridge_test_support.hpp"
#include "foundation/log_capture.hpp"
#include "test_runtime.hpp"
#include "view_host.hpp"

namespace cantaro::qt {
namespace {

using test_support::BridgeTest;
using test_support::SignalLog;
using test_support::TestRuntime;

// A touch screen that Qt knows while it lives.
class PluggedTouchscreen {
public:
    // A test that needs a touch screen declares this before start(), so the device is already
    // known when the bridge is built. As a local it goes at the end of the test body, while the
    // bridge lives on until the fixture is torn down.
    PluggedTouchscreen() : device_(QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen)) {}

private:
    // createTouchDevice leaves the device to its caller. Deleting it is what makes Qt forget the
    // screen again, so no later test finds one.
    std::unique_ptr<QPointingDevice> device_;
};

// Puts a bridge on top of the coordinator of a TestRuntime that keeps its profile in the test's
// own directory. A test first arranges devices, log capture or a stored profile, then calls
// start(), acts through the bridge and compares the bridge's answers with what the runtime saved
// or switched.
class SettingsRuntimeTest : public BridgeTest {
protected:
    // Override cursors belong to the application, not to a bridge, so one left behind would show
    // up in the next test's checks. Qt keeps them as a stack, hence the loop until none is left.
    // The bridge is destroyed first, so that it no longer exists while the stack is emptied.
    ~SettingsRuntimeTest() override {
        bridge.reset();
        while (QGuiApplication::overrideCursor() != nullptr) {
            QGuiApplication::restoreOverrideCursor();
        }
    }

    // The order matters: the bridge gets a bare pointer to the runtime's coordinator, and the log
    // attaches to the finished bridge, so signals emitted during construction are not in it.
    // Assigning the runtime destroys the previous one at once, so a test that calls this again
    // must reset the bridge beforehand.
    void start(LearnerProfile profile = {}) {
        runtime = std::make_unique<TestRuntime>(directory.path(), std::move(profile));
        bridge = make_bridge({.coordinator = runtime->coordinator.get()});
        log = std::make_unique<SignalLog>(*bridge);
    }

    // Declared ahead of the bridge so that it is destroyed after it: the bridge was given a
    // pointer into this object.
    std::unique_ptr<TestRuntime> runtime;
    std::unique_ptr<test_support::BridgeProbe> bridge;
    std::unique_ptr<SignalLog> log;
};

TEST_F(SettingsRuntimeTest, SavingTheProfileShowsTheCoordinatorsAnswer) {
    start();
    EXPECT_TRUE(bridge->profileAvailable());
    // Both ends of the allowed range, 1 and 240 minutes, must be accepted.
    for (const int minutes : {1, 240}) {
        log->clear();
        // The text is normalised on the way in: the name loses its outer spaces, and level and
        // style are also put in lower case, so " Concise " is kept as "concise".
        EXPECT_TRUE(bridge->saveProfile("  Ann  ", "Advanced", minutes, " Concise "));
        EXPECT_EQ(bridge->status(), "Profile saved");
        // Signals ahead of the first settingsChanged are cut off and do not matter. From there on
        // the list must match exactly, with the settings announced before the status line.
        EXPECT_EQ(log->names().mid(log->names().indexOf("settingsChanged")),
                  QStringList({"settingsChanged", "statusChanged"}));
    }
    EXPECT_EQ(bridge->profileDisplayName(), "Ann");
    EXPECT_EQ(bridge->profileLevel(), "advanced");
    EXPECT_EQ(bridge->profileDailyMinutes(), 240);
    EXPECT_EQ(bridge->profileFeedbackStyle(), "concise");
    EXPECT_EQ(runtime->saved_profile().display_name, "Ann");
    // An empty name is valid and replaces the stored one.
    EXPECT_TRUE(bridge->saveProfile("", "beginner", 15, "detailed"));
    EXPECT_EQ(bridge->profileDisplayName(), "");
}

TEST_F(SettingsRuntimeTest, ARefusedProfileIsReportedWithTheCoordinatorsReason) {
    start();
    // The third row has both the minutes and the style wrong and expects the reason about the
    // minutes, which fixes the order of the checks: minutes before style.
    for (const auto& [minutes, style, level, reason] : std::vector<std::tuple<int, QString, QString, QString>>{
             {0, "concise", "beginner", "Daily practice target must be between 1 and 240 minutes."},
             {241, "concise", "beginner", "Daily practice target must be between 1 and 240 minutes."},
             {0, "chatty", "beginner", "Daily practice target must be between 1 and 240 minutes."},
             {30, "chatty", "beginner", "Unknown feedback style."}}) {
        log->clear();
        EXPECT_FALSE(bridge->saveProfile("Ann", level, minutes, style));
        EXPECT_EQ(bridge->status(), "Could not save profile: " + reason);
        // A refusal must not announce settingsChanged, since no setting changed.
        EXPECT_EQ(log->names(), QStringList({"statusChanged"}));
    }
    // For an unknown level just the start of the message is fixed, not the reason. The empty name
    // below shows that none of the five refusals stored "Ann".
    EXPECT_FALSE(bridge->saveProfile("Ann", "expert", 30, "concise"));
    EXPECT_TRUE(bridge->status().startsWith("Could not save profile: "));
    EXPECT_EQ(bridge->profileDisplayName(), "");
}

// The level and coaching style lists name their values as the boxes do, and saving stores the values.
TEST_F(SettingsRuntimeTest, TheProfileListsShowNamesAndSaveTheirValues) {
    // Both values differ from the defaults, beginner and encouraging, so a box that ignores the
    // stored profile and stays on its first entry fails.
    LearnerProfile profile;
    profile.level = LearnerLevel::ADVANCED;
    profile.feedback_style = "concise";
    start(profile);
    test_support::ViewHost host(bridge.get(), {1280, 800});
    auto* settings = host.show(QStringLiteral("SettingsView.qml"));
    ASSERT_NE(settings, nullptr);
    struct Case {
        const char* box;
        QString shown;
        QStringList names;
        int pick;
    };
    // The pick is an index into the names: 1 is Intermediate and 2 is Detailed. Neither is the
    // value shown at first, so the save below has to carry a real change.
    const Case cases[] = {{"profileLevel", "Advanced", {"Beginner", "Intermediate", "Advanced"}, 1},
                          {"profileFeedbackStyle", "Concise", {"Encouraging", "Concise", "Detailed"}, 2}};
    for (const auto& c : cases) {
        auto* box = settings->findChild<QObject*>(c.box);
        ASSERT_NE(box, nullptr) << c.box;
        EXPECT_EQ(box->property("displayText").toString(), c.shown) << c.box;
        QStringList names;
        // textAt gives the text the box displays at an index, so this compares what the learner
        // reads and not the stored values behind it.
        for (int index = 0; index < box->property("count").toInt(); ++index) {
            QString name;
            QMetaObject::invokeMethod(box, "textAt", Q_RETURN_ARG(QString, name), Q_ARG(int, index));
            names.append(name);
        }
        EXPECT_EQ(names, c.names) << c.box;
        // Setting the property does not emit the box's activated signal, which Qt Quick keeps for
        // picks by the user. The save must therefore work without it.
        box->setProperty("currentIndex", c.pick);
    }
    // Emits the button's signal by name, so the test does not depend on where the button lies or
    // whether it is in view.
    QMetaObject::invokeMethod(settings->findChild<QObject*>("saveProfile"), "clicked");
    EXPECT_EQ(bridge->status(), "Profile saved");
    EXPECT_EQ(runtime->saved_profile().level, LearnerLevel::INTERMEDIATE);
    EXPECT_EQ(runtime->saved_profile().feedback_style, "detailed");
    EXPECT_TRUE(host.warnings.isEmpty()) << host.warnings.join('\n').toStdString();
}

// What the learner types and picks in the profile stays while other settings change (each of them
// announces every setting anew), until it is saved or the page is left.
TEST_F(SettingsRuntimeTest, TypedProfileEditsStayUntilSavedOrThePageIsLeft) {
    start();
    test_support::ViewHost host(bridge.get(), {1280, 800});
    auto* settings = host.show(QStringLiteral("SettingsView.qml"));
    ASSERT_NE(settings, nullptr);
    auto* name = settings->findChild<QQuickItem*>("profileDisplayName");
    auto* minutes = settings->findChild<QQuickItem*>("profileDailyMinutes");
    auto* style = settings->findChild<QQuickItem*>("profileFeedbackStyle");
    ASSERT_TRUE(name && minutes && style);
    // Reads the three controls themselves and not the bridge, because unsaved edits exist nowhere
    // else.
    const auto shown = [&] {
        return std::tuple{name->property("text").toString(), minutes->property("value").toInt(),
                          style->property("currentValue").toString()};
    };
    // Key events go to the window and from there to the item with the focus, so the field must
    // take the focus before the first letter.
    const auto type = [&](const std::string& text) {
        name->forceActiveFocus();
        for (const char letter : text) {
            QTest::keyClick(&host.window, letter);
        }
    };
    // Expects a fresh page with the default profile: an empty name, 15 minutes and "encouraging".
    // Five steps of one minute give 20, and one Down key moves the style to "concise". The ASSERT
    // leaves just this lambda, so after a failure the test itself goes on.
    const auto edit = [&] {
        type("Ann");
        for (int step = 0; step < 5; ++step) {
            QMetaObject::invokeMethod(minutes, "increase");
        }
        style->forceActiveFocus();
        QTest::keyClick(&host.window, Qt::Key_Down);
        ASSERT_EQ(shown(), std::tuple(QString("Ann"), 20, QString("concise")));
    };
    const std::vector<std::pair<const char*, std::function<void()>>> other_settings{
        {"sustain", [&] { bridge->setSustainEnabled("left", false); }},
        {"volume", [&] { bridge->setMasterVolume(0.5); }},
        {"instrument", [&] { bridge->setInstrument("left", 0); }},
        {"split", [&] { bridge->setSplitEnabled(true); }}};
    edit();
    // The edits are made once and the changes pile up on them, so a reset by one setting also
    // fails the rows after it. The label names the first one.
    for (const auto& [setting, change] : other_settings) {
        change();
        EXPECT_EQ(shown(), std::tuple(QString("Ann"), 20, QString("concise"))) << setting;
    }
    QMetaObject::invokeMethod(settings->findChild<QObject*>("saveProfile"), "clicked");
    EXPECT_EQ(bridge->status(), "Profile saved");
    EXPECT_EQ(runtime->saved_profile().display_name, "Ann");
    EXPECT_EQ(runtime->saved_profile().daily_practice_minutes, 20);
    EXPECT_EQ(runtime->saved_profile().feedback_style, "concise");

    // Left unsaved, the edits go with the page; the stored profile shows when it is back.
    type("e");
    // The page now holds one more letter and 21 minutes, both different from the stored "Ann" and
    // 20. Without these edits the check below could not tell a reload from a page that kept its
    // state.
    QMetaObject::invokeMethod(minutes, "increase");
    // Hiding the page stands for leaving it. The item itself survives, so the edits are dropped
    // because its visibility changes, not because it is created anew.
    settings->setVisible(false);
    settings->setVisible(true);
    EXPECT_EQ(shown(), std::tuple(QString("Ann"), 20, QString("concise")));
    EXPECT_TRUE(host.warnings.isEmpty()) << host.warnings.join('\n').toStdString();
}

// In the window at its preferred size (1280 x 800) the settings page has this room between the page
// tabs and the keys: the settings fit in it, the split's second instrument too, with nothing to scroll.
TEST_F(SettingsRuntimeTest, TheSettingsWithTheSplitFitAboveTheKeyboard) {
    constexpr QSize PAGE_AT_PREFERRED_SIZE{1280, 505};
    start();
    // The split is switched on before the view exists, so the second instrument is part of the
    // layout being measured.
    bridge->setSplitEnabled(true);
    ASSERT_TRUE(bridge->splitEnabled());
    test_support::ViewHost host(bridge.get(), PAGE_AT_PREFERRED_SIZE);
    auto* settings = host.show(QStringLiteral("SettingsView.qml"));
    ASSERT_NE(settings, nullptr);
    // The test screen may be narrower than the window.
    settings->setSize(PAGE_AT_PREFERRED_SIZE);
    // The page scrolls when its content is higher than itself. Both heights are read again on each
    // call, because they can still change while the layout settles.
    const auto fits = [&] { return settings->property("contentHeight").toDouble() <= settings->height(); };
    // Qt Quick finishes layouts while events are processed, so the first reading may be too early.
    // The wait gives it up to a second.
    EXPECT_TRUE(test_support::wait_until(fits, std::chrono::seconds(1)))
        << settings->property("contentHeight").toDouble() << " > " << settings->height();
}

TEST_F(SettingsRuntimeTest, SustainPerHandGoesThroughTheCoordinator) {
    start();
    bridge->setSustainEnabled("left", false);
    EXPECT_FALSE(bridge->leftSustainEnabled());
    EXPECT_TRUE(bridge->rightSustainEnabled());
    EXPECT_EQ(bridge->status(), "Left-hand sustain disabled");
    // Asks the runtime's control as well, since the bridge's own property alone would not prove
    // that the change was passed on.
    EXPECT_FALSE(runtime->control->left_sustain_enabled());

    log->clear();
    // Hand names are matched exactly: "Right" is refused for its capital, although saveProfile
    // accepts "Advanced". The refusal leaves the right hand on and touches nothing but the status
    // line.
    bridge->setSustainEnabled("Right", false);
    EXPECT_EQ(bridge->status(), "Could not update sustain: Sustain hand must be 'left' or 'right'.");
    EXPECT_TRUE(bridge->rightSustainEnabled());
    EXPECT_EQ(log->names(), QStringList({"statusChanged"}));
}

// A setting the profile file cannot keep still takes effect, and the status line says it was not saved.
TEST_F(SettingsRuntimeTest, ASettingThatCannotBeSavedTakesEffectAndSaysSo) {
    const struct {
        const char* name;
        std::function<void(test_support::BridgeProbe&)> change;
        std::function<bool(test_support::BridgeProbe&)> took_effect;
    } cases[] = {
        {"volume", [](auto& bridge) { bridge.setMasterVolume(0.25); },
         [](auto& bridge) { return bridge.masterVolume() == 0.25; }},
        {"sustain", [](auto& bridge) { bridge.setSustainEnabled("left", false); },
         [](auto& bridge) { return !bridge.leftSustainEnabled(); }},
        {"practice hand", [](auto& bridge) { bridge.setPracticeHandEnabled("left", false); },
         [](auto& bridge) { return !bridge.leftPracticeEnabled(); }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        start();
        // Opening a directory for writing fails whoever runs the tests, while missing write
        // permission would not stop a superuser.
        std::filesystem::create_directories(runtime->profile_path());  // a directory where the file belongs
        test.change(*bridge);
        EXPECT_TRUE(test.took_effect(*bridge));
        // The message names the file without the path to it, followed by the system's reason.
        EXPECT_EQ(bridge->status(),
                  QString::fromStdString("Your settings could not be saved (" +
                                         runtime->profile_path().filename().string() + ": Is a directory)."));
        // The rounds share one directory, so the obstacle must go before the next start() builds a
        // runtime on the same path.
        std::filesystem::remove(runtime->profile_path());
        // The next start() replaces the runtime first, and this bridge still points to the old
        // coordinator.
        bridge.reset();
    }
}

TEST_F(SettingsRuntimeTest, TouchscreenModeNeedsATouchscreen) {
    start();
    log->clear();
    // The refusal announces settingsChanged although the mode stays off, which makes bound views
    // read the value again. A switch the learner has just flipped can thus fall back.
    EXPECT_FALSE(bridge->setTouchscreenMode(true));
    EXPECT_FALSE(bridge->touchscreenAvailable());
    EXPECT_FALSE(bridge->touchscreenMode());
    EXPECT_EQ(bridge->status(), "Touchscreen mode is unavailable because no touchscreen was detected");
    EXPECT_EQ(log->names(), QStringList({"settingsChanged", "statusChanged"}));
    // The missing device is noticed before anything is saved, so no profile file appears.
    EXPECT_FALSE(std::filesystem::exists(runtime->profile_path()));

    log->clear();
    EXPECT_TRUE(bridge->setTouchscreenMode(false));  // already off, and needs no device
    EXPECT_TRUE(log->names().isEmpty());
}

TEST_F(SettingsRuntimeTest, TouchscreenModeHidesThePointerAndIsSaved) {
    const PluggedTouchscreen touchscreen;
    start();
    EXPECT_TRUE(bridge->touchscreenAvailable());
    EXPECT_TRUE(bridge->setTouchscreenMode(true));
    EXPECT_TRUE(bridge->touchscreenMode());
    EXPECT_TRUE(runtime->saved_profile().touchscreen_mode);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(bridge->status(), "Touchscreen mode enabled");

    log->clear();
    // Enabling the mode again is a success without any signal. It must not push a second blank
    // pointer either: the single switch-off below has to leave no override cursor.
    EXPECT_TRUE(bridge->setTouchscreenMode(true));
    EXPECT_TRUE(log->names().isEmpty());

    EXPECT_TRUE(bridge->setTouchscreenMode(false));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(runtime->saved_profile().touchscreen_mode);
    EXPECT_EQ(bridge->status(), "Touchscreen mode disabled");
}

TEST_F(SettingsRuntimeTest, AProfileThatCannotBeWrittenLeavesTouchscreenModeAsItWas) {
    const PluggedTouchscreen touchscreen;
    start();
    std::filesystem::create_directories(runtime->profile_path());  // a directory where the file belongs
    // Here saving decides: if the file cannot be written, the mode stays off and the pointer
    // visible. Volume, sustain and practice hand behave the other way round and take effect
    // unsaved.
    EXPECT_FALSE(bridge->setTouchscreenMode(true));
    EXPECT_TRUE(bridge->status().startsWith("Could not save touchscreen mode: "));
    EXPECT_FALSE(bridge->touchscreenMode());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(SettingsRuntimeTest, AStoredModeWithoutATouchscreenIsSwitchedOffAtStart) {
    // The capture must be in place before start(), because the message is logged while the bridge
    // starts up.
    cantaro::test_support::LogCapture capture;
    start(LearnerProfile{.touchscreen_mode = true});
    EXPECT_FALSE(bridge->touchscreenMode());
    EXPECT_FALSE(runtime->saved_profile().touchscreen_mode);
    // The starting profile is handed to the runtime without a file being written, as the next test
    // shows. A file here therefore means that the switched-off mode was saved.
    EXPECT_TRUE(std::filesystem::exists(runtime->profile_path()));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    const auto records = capture.records();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const auto& record) {
        return record.message == "Disabled persisted touchscreen mode because no touchscreen was detected";
    }));
}

TEST_F(SettingsRuntimeTest, AStoredModeWithATouchscreenHidesThePointerFromTheStart) {
    const PluggedTouchscreen touchscreen;
    start(LearnerProfile{.touchscreen_mode = true});
    EXPECT_TRUE(bridge->touchscreenMode());
    // The stored mode could be kept, so starting up has nothing to write.
    EXPECT_FALSE(std::filesystem::exists(runtime->profile_path()));
    EXPECT_NE(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(SettingsRuntimeTest, CoordinatorStatusReachesTheBridgeUntilItCloses) {
    start();
    // Set on the bridge's own thread, the status is there at once, without events being delivered.
    runtime->coordinator->set_status("Ready");
    EXPECT_EQ(bridge->status(), "Ready");
    // From another thread the status arrives as a posted event. The join makes sure it has been
    // posted before the events are delivered; without that delivery the bridge would still show
    // "Ready".
    std::jthread([&] { runtime->coordinator->set_status("From a worker"); }).join();
    test_support::deliver_posted_events();
    EXPECT_EQ(bridge->status(), "From a worker");

    // Closing twice must be harmless.
    bridge->close();
    bridge->close();
    // After closing, neither the direct nor the posted way may change the bridge any more, so both
    // are tried and the last status from before stays.
    runtime->coordinator->set_status("After closing");
    std::jthread([&] { runtime->coordinator->set_status("Late"); }).join();
    test_support::deliver_posted_events();
    EXPECT_EQ(bridge->status(), "From a worker");
}

}  // namespace
}  // namespace cantaro::qt
