// The settings layer without the application runtime, the touchscreen
// pointer, and the account panel's handling of worker results.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPointingDevice>
#include <QTest>

#include "bridge_test_support.hpp"

namespace cantaro::qt {
namespace {

using test_support::BridgeTest;
using test_support::SignalLog;

// Builds the bridge with no coordinator at all, so each test sees what the settings and the
// account panel do on their own. Nothing needs starting: both members are ready before the test
// body runs.
class SettingsTest : public BridgeTest {
protected:
    std::unique_ptr<test_support::BridgeProbe> bridge = make_bridge();
    // Must stay below the bridge, since members are initialised in the order of their declaration
    // and this one attaches to the bridge.
    SignalLog log{*bridge};
};

TEST_F(SettingsTest, WithoutTheRuntimeTheProfileShowsItsDefaults) {
    EXPECT_EQ(bridge->profileDisplayName(), "");
    EXPECT_EQ(bridge->profileLevel(), "beginner");
    EXPECT_EQ(bridge->profileDailyMinutes(), 15);
    EXPECT_EQ(bridge->profileFeedbackStyle(), "encouraging");
    EXPECT_TRUE(bridge->leftSustainEnabled());
    EXPECT_TRUE(bridge->rightSustainEnabled());
    EXPECT_FALSE(bridge->touchscreenMode());
    // This flag is what tells these defaults from a stored profile that happens to hold the same
    // values; with a coordinator it is true.
    EXPECT_FALSE(bridge->profileAvailable());
    EXPECT_FALSE(bridge->signedIn());
}

// Each action is tried on the same bridge and has to name its own reason. The statuses differ from
// row to row, so a leftover from the row before cannot pass.
TEST_F(SettingsTest, WithoutTheRuntimeEverySettingExplainsWhatIsMissing) {
    for (const auto& [action, status] : std::vector<std::pair<std::function<bool()>, QString>>{
             {[&] { return bridge->saveProfile("Ann", "beginner", 20, "concise"); },
              "Settings cannot be changed while sound and MIDI are off"},
             {[&] { return bridge->setTouchscreenMode(true); },
              "Touchscreen mode cannot be changed while sound and MIDI are off"},
             {[&] {
                  // This setter reports no result, so the lambda returns the false that the shared
                  // check expects. For sustain the status line is the real test.
                  bridge->setSustainEnabled("left", false);
                  return false;
              },
              "Sustain cannot be changed while sound is off"},
             {[&] { return bridge->startDeviceAuthentication(); }, "QR sign-in is unavailable right now"}}) {
        log.clear();
        EXPECT_FALSE(action());
        EXPECT_EQ(bridge->status(), status);
        // A refusal changes the status line and nothing else; a settingsChanged here would
        // announce a change that did not happen.
        EXPECT_EQ(log.names(), QStringList({"statusChanged"}));
    }
}

// Sign-in problems belong on the account panel: the message and the error flag are set there,
// while the status line keeps its initial text. The progress flag must be down again too, or the
// panel would go on waiting for a worker that was not started.
TEST_F(SettingsTest, WithoutTheRuntimeSignInIsRefusedOnThePanel) {
    for (const auto& start : std::vector<std::function<bool()>>{
             [&] { return bridge->login("ann@example.org", "secret-password"); },
             [&] { return bridge->registerAccount("ann@example.org", "secret-password", "Ann"); }}) {
        log.clear();
        EXPECT_FALSE(start());
        EXPECT_EQ(bridge->authenticationMessage(), "Signing in is not possible while sound and MIDI are off.");
        EXPECT_TRUE(bridge->authenticationError());
        EXPECT_FALSE(bridge->authenticationInProgress());
        EXPECT_EQ(bridge->status(), CoreBridge::INITIAL_STATUS);
        EXPECT_EQ(log.names(), QStringList({"authenticationChanged"}));
    }

    log.clear();
    // Signing out with nobody signed in is allowed. It refreshes the panel once and leaves the
    // status line alone.
    bridge->logout();
    EXPECT_EQ(log.names(), QStringList({"authenticationChanged"}));
    EXPECT_EQ(bridge->status(), CoreBridge::INITIAL_STATUS);
}

TEST_F(SettingsTest, TheBlankPointerIsInstalledOnceAndRemovedOnlyWhenInstalled) {
    ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // Removing must do nothing when this bridge has installed no pointer, since Qt would otherwise
    // take away an override set by someone else.
    bridge->_apply_touchscreen_cursor(false);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    // Qt stacks override cursors, so a second push would need a second removal. On, on, off has to
    // end with none, which works because the repeated call installs nothing.
    bridge->_apply_touchscreen_cursor(true);
    bridge->_apply_touchscreen_cursor(true);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);

    bridge->_apply_touchscreen_cursor(false);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(TouchscreenDetection, OnlyATouchScreenCounts) {
    // The test needs a platform that reports no touch screen of its own, or this first check
    // fails.
    EXPECT_FALSE(_touchscreen_is_available());
    {
        // A touch pad is made by the same Qt call and is a touch device as well, so the detection
        // has to look at the type and not just at the presence of touch input.
        std::unique_ptr<QPointingDevice> pad(QTest::createTouchDevice(QInputDevice::DeviceType::TouchPad));
        EXPECT_FALSE(_touchscreen_is_available());
        std::unique_ptr<QPointingDevice> screen(QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen));
        EXPECT_TRUE(_touchscreen_is_available());
    }
    // Leaving the block deleted both devices. The answer must follow, so it cannot be remembered
    // from an earlier call.
    EXPECT_FALSE(_touchscreen_is_available());
}

// The account panel's end of a sign-in, as its worker reports it.
class AccountResultsTest : public SettingsTest {
protected:
    // Emits the bridge's own completion signal in place of the worker, so the handling runs
    // without a network or a thread. An invalid QVariant as the error means success. The attempt
    // has to match the bridge's current one, and a fresh bridge accepts 0.
    void report(const QString& operation, const QVariant& error, quint64 attempt = 0) {
        emit bridge->authenticationCompleted(QVariantMap{{"operation", operation}, {"error", error}, {"attempt", attempt}});
    }
    // Does the same for a step of the device sign-in. The fields are copied because the attempt
    // number has to be added to them.
    void update(const QVariantMap& fields, quint64 attempt = 0) {
        auto map = fields;
        map.insert("attempt", attempt);
        emit bridge->deviceAuthenticationUpdated(map);
    }
};

TEST_F(AccountResultsTest, SuccessAndFailureReachThePanelAndTheStatusLine) {
    // A failure's message gets a prefix that depends on the operation, such as "Could not sign in:
    // " for a login. With an empty message there is nothing to put behind the prefix, so a general
    // sentence replaces both. The panel and the status line share the text of a failure but word a
    // success differently.
    for (const auto& [operation, error, message, status, failed] :
         std::vector<std::tuple<QString, QVariant, QString, QString, bool>>{
             {"login", QVariant(), "Signed in \u00B7 AI coaching enabled", "Signed in to Cantaro", false},
             {"registration", QVariant(), "Account created \u00B7 AI coaching enabled", "Account created and signed in",
              false},
             {"login", QVariantMap{{"kind", "BackendError"}, {"message", "Invalid email or password."}, {"status", 401}},
              "Could not sign in: Invalid email or password.", "Could not sign in: Invalid email or password.", true},
             {"registration",
              QVariantMap{{"kind", "BackendError"}, {"message", "Cantaro could not be reached."}},
              "Could not create the account: Cantaro could not be reached.",
              "Could not create the account: Cantaro could not be reached.", true},
             {"registration", QVariantMap{{"kind", "BackendError"}, {"message", ""}},
              "Authentication failed. Please try again.", "Authentication failed. Please try again.", true}}) {
        log.clear();
        report(operation, error);
        EXPECT_EQ(bridge->authenticationMessage(), message);
        EXPECT_EQ(bridge->status(), status);
        EXPECT_EQ(bridge->authenticationError(), failed);
        EXPECT_FALSE(bridge->authenticationInProgress());
        // One result gives each signal once, the panel's before the status line's.
        EXPECT_EQ(log.names(), QStringList({"authenticationChanged", "statusChanged"}));
    }
}

TEST_F(AccountResultsTest, ResultsOfAnAbandonedAttemptAreDropped) {
    // Cancelling moves the bridge on to another attempt even when no sign-in is running, so
    // results numbered 0 are now out of date.
    bridge->cancelDeviceAuthentication();
    log.clear();
    // Both kinds of report are tried, a password result and a device step. If either got through,
    // a late worker could sign the learner in or bring back the old code after the panel was
    // closed.
    report("login", QVariant(), 0);
    update({{"phase", "started"}, {"session", QVariantMap{{"userCode", "OLD"}}}}, 0);
    EXPECT_TRUE(log.names().isEmpty());
    EXPECT_EQ(bridge->deviceAuthenticationCode(), "");
    EXPECT_EQ(bridge->status(), CoreBridge::INITIAL_STATUS);
}

TEST_F(AccountResultsTest, DeviceSignInStepsShowThePanelAndItsOutcome) {
    update({{"phase", "started"},
            {"session", QVariantMap{{"userCode", "ABCD-1234"},
                                    {"qrCodeUrl", "https://cantaro.example/qr.png"},
                                    {"verificationUri", "https://cantaro.example/device"}}}});
    EXPECT_TRUE(bridge->deviceAuthenticationVisible());
    EXPECT_EQ(bridge->deviceAuthenticationCode(), "ABCD-1234");
    EXPECT_EQ(bridge->deviceAuthenticationQrUrl(), "https://cantaro.example/qr.png");
    EXPECT_EQ(bridge->deviceAuthenticationUrl(), "https://cantaro.example/device");
    EXPECT_EQ(bridge->authenticationMessage(), "Waiting for approval on your phone\u2026");
    EXPECT_EQ(bridge->status(), "Waiting for approval on your phone\u2026");
    EXPECT_EQ(log.names(), QStringList({"authenticationChanged", "statusChanged"}));

    // Approval hides the panel but does not wipe the code; cancelling does that.
    update({{"phase", "approved"}});
    EXPECT_FALSE(bridge->deviceAuthenticationVisible());
    EXPECT_EQ(bridge->deviceAuthenticationCode(), "ABCD-1234");
    EXPECT_EQ(bridge->authenticationMessage(), "Signed in \u00B7 device connected");
    EXPECT_EQ(bridge->status(), "Signed in to Cantaro");

    // A failure names the sign-in, which a password sign-in's failure could otherwise be taken for.
    for (const auto& [message, shown] : std::vector<std::pair<QString, QString>>{
             {"", "Could not sign in with a phone."},
             {"Cantaro could not be reached.", "Could not sign in with a phone: Cantaro could not be reached."}}) {
        // An empty message ends the sentence with a full stop, and any other follows after a
        // colon. Both steps still carry attempt 0, which approval did not use up.
        update({{"phase", "error"}, {"error", QVariantMap{{"message", message}}}});
        EXPECT_EQ(bridge->authenticationMessage(), shown);
        EXPECT_TRUE(bridge->authenticationError());
        EXPECT_EQ(bridge->status(), shown);
    }
}

TEST_F(AccountResultsTest, OnlySecureAddressesAreShown) {
    // The https addresses of the test before are shown as they come. Plain http and a script
    // address both turn into empty strings, so the panel has nothing to load or open.
    update({{"phase", "started"},
            {"session", QVariantMap{{"userCode", "C"},
                                    {"qrCodeUrl", "http://cantaro.example/qr.png"},
                                    {"verificationUri", "javascript:alert(1)"}}}});
    EXPECT_EQ(bridge->deviceAuthenticationQrUrl(), "");
    EXPECT_EQ(bridge->deviceAuthenticationUrl(), "");
}

TEST_F(AccountResultsTest, CancellingClearsThePanelButKeepsTheErrorFlag) {
    update({{"phase", "started"}, {"session", QVariantMap{{"userCode", "X"}}}});
    update({{"phase", "error"}, {"error", QVariantMap{{"message", "This sign-in code expired. Generate a new QR code."}}}});
    // Unlike approval, a failure leaves the panel open so that the message can be read.
    EXPECT_TRUE(bridge->deviceAuthenticationVisible());
    log.clear();
    bridge->cancelDeviceAuthentication();
    EXPECT_FALSE(bridge->deviceAuthenticationVisible());
    EXPECT_EQ(bridge->deviceAuthenticationCode(), "");
    EXPECT_EQ(bridge->authenticationMessage(), "");
    // The flag and the status line keep the failure although the panel's message is gone, so the
    // flag alone does not mean that there is a message to show.
    EXPECT_TRUE(bridge->authenticationError());
    EXPECT_EQ(bridge->status(), "Could not sign in with a phone: This sign-in code expired. Generate a new QR code.");
    EXPECT_EQ(log.names(), QStringList({"authenticationChanged"}));
}

}  // namespace
}  // namespace cantaro::qt
