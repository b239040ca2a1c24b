// Password sign-in, registration, sign-out and the QR-code sign-in against
// the fake backend, with the token kept in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>

#include "backend/client.hpp"
#include "bridge_test_support.hpp"
#include "foundation/log_capture.hpp"
#include "test_runtime.hpp"
#include "view_host.hpp"

namespace cantaro::qt {
namespace {

using cantaro::test_support::ScriptedReply;
using test_support::BridgeTest;
using test_support::SignalLog;
using test_support::TestRuntime;
using test_support::wait_until;

// Bounds each deliberate hold, so a test that goes wrong ends instead of hanging.
constexpr auto HOLD_LIMIT = std::chrono::seconds(10);
constexpr QSize WINDOW_SIZE{1280, 800};

// Polling time that the test drives: each wait is recorded and, unless a
// step says otherwise, passes at once.
class ManualPollClock final : public PollClock {
public:
    // Runs on the worker for each wait (numbered from 1); answers whether the attempt was cancelled.
    using Step = std::function<bool(int number, const audio::EventFlag& cancel)>;

    // Time moves only through wait, so a session expires after a known number of waits, however
    // long the test really takes.
    double now() override {
        const std::lock_guard guard(lock_);
        return now_;
    }
    // Records the wait and moves the time under the lock, then runs a copy of the step outside it.
    // A step may block until a cancel, and holding the lock meanwhile would also block the test's
    // calls to waits() and on_wait().
    bool wait(const audio::EventFlag& cancel, double seconds) override {
        Step step;
        int number = 0;
        {
            const std::lock_guard guard(lock_);
            waits_.push_back(seconds);
            now_ += seconds;
            number = static_cast<int>(waits_.size());
            step = step_;
        }
        return step ? step(number, cancel) : cancel.is_set();
    }

    // Takes effect from the next wait; one already running keeps the step it copied.
    void on_wait(Step step) {
        const std::lock_guard guard(lock_);
        step_ = std::move(step);
    }
    std::vector<double> waits() const {
        const std::lock_guard guard(lock_);
        return waits_;
    }

private:
    mutable std::mutex lock_;
    double now_ = 0.0;
    std::vector<double> waits_;
    Step step_;
};

// Holds a scripted answer back until the test lets it go.
class Gate {
public:
    // Lets a held answer go when a failed assertion leaves the test before its own open().
    ~Gate() { open(); }
    void wait() const { released_.wait_for(HOLD_LIMIT); }
    void open() {
        // Setting a promise twice throws, and open() runs again from the destructor after a test
        // has called it.
        std::call_once(opened_, [this] { promise_.set_value(); });
    }

private:
    std::promise<void> promise_;
    // Taken from promise_, which must be declared before it. A shared future lets more than one
    // thread wait for the same release.
    std::shared_future<void> released_ = promise_.get_future().share();
    std::once_flag opened_;
};

// A device sign-in session as the backend starts it.
ScriptedReply device_session(const Json& expires_in, const Json& interval, const std::string& user_code = "CANT-1") {
    return ScriptedReply::json(200, {{"deviceCode", "code"},
                                     {"userCode", user_code},
                                     {"verificationUri", "https://sign-in.test/device"},
                                     {"verificationUriComplete", "https://sign-in.test/device?code=code"},
                                     {"qrCodeUrl", "https://sign-in.test/qr.png"},
                                     {"expiresIn", expires_in},
                                     {"interval", interval}});
}

// The account view and, for its status line, the whole window, over one bridge.
struct AccountScreens {
    // Members are initialised in the order they are declared: the component needs the host's
    // engine, and the window needs the component. Destruction runs the other way, so the window
    // goes first.
    explicit AccountScreens(QObject* bridge)
        : host(bridge, WINDOW_SIZE),
          account(host.show(QStringLiteral("AccountView.qml"))),
          main(&host.engine, QUrl::fromLocalFile(test_support::ViewHost::VIEW_DIRECTORY + "Main.qml")),
          window(main.create()) {}

    // The property of the item named `name` in `view`; invalid when there is no such item.
    static QVariant shown(const QObject* view, const char* name, const char* property) {
        const auto* item = view->findChild<QObject*>(name);
        // An invalid value differs from the texts and flags expected, so an absent item fails the
        // comparison instead of being dereferenced.
        return item == nullptr ? QVariant() : item->property(property);
    }

    test_support::ViewHost host;
    QQuickItem* account;
    QQmlComponent main;
    std::unique_ptr<QObject> window;
};

// The bridge is made in SetUp: its start-up look at the stored sign-in reads
// the environment on a worker, so a fixture that changes the environment does
// so in its constructor, before any such worker runs.
class AccountTest : public BridgeTest {
protected:
    // The password begins and ends with a space, so a sign-in succeeds only if the password
    // reaches the backend untrimmed.
    AccountTest() { runtime.backend.add_account("ann@example.org", " padded password "); }

    void SetUp() override {
        // The clock is shared with the bridge, so a test can steer the waits of a sign-in that is
        // already running.
        bridge = make_bridge({.coordinator = runtime.coordinator.get(), .poll_clock = poll_clock});
        log = std::make_unique<SignalLog>(*bridge);
    }

    // Also true before a sign-in has begun, so tests first check that the start was accepted.
    bool finished() const { return !bridge->authenticationInProgress(); }

    // The sign-in route answers only once `gate` opens.
    void hold_sign_in(Gate& gate) {
        ScriptedReply reply = ScriptedReply::json(401, {{"error", {{"message", "held"}}}});
        reply.before_reply = [&gate] { gate.wait(); };
        runtime.backend.script("POST", "/api/auth/login", reply);
    }

    // Declared before the bridge, and so destroyed after it, because the bridge uses this
    // runtime's coordinator.
    TestRuntime runtime{directory.path()};
    std::shared_ptr<ManualPollClock> poll_clock = std::make_shared<ManualPollClock>();
    std::unique_ptr<test_support::BridgeProbe> bridge;
    std::unique_ptr<SignalLog> log;
};

// Backend requests that get no answer give up after 0.3 seconds.
class ShortTimeoutAccountTest : public AccountTest {
protected:
    ShortTimeoutAccountTest() { runtime.environment.environment().set("CANTARO_BACKEND_TIMEOUT_SECONDS", "0.3"); }
};

// Nothing listens at the backend's address, a loopback port: every request is refused.
class OfflineAccountTest : public AccountTest {
protected:
    OfflineAccountTest() { runtime.environment.environment().set("CANTARO_BACKEND_URL", closed_address()); }

    // The fake backend takes a port and gives it up when it is destroyed on return, which leaves
    // an address without a listener.
    static std::string closed_address() {
        const cantaro::test_support::FakeBackend gone;
        return gone.base_url();
    }
};

TEST_F(AccountTest, ASignInSucceedsWithTheTrimmedAddressAndTheUntouchedPassword) {
    EXPECT_TRUE(bridge->login("  ann@example.org  ", " padded password "));
    EXPECT_TRUE(bridge->authenticationInProgress());
    // Read before any waiting, so the progress text must be in place by the time login() returns.
    EXPECT_EQ(bridge->authenticationMessage(), "Signing in\u2026");
    EXPECT_EQ(bridge->status(), "Signing in\u2026");
    ASSERT_TRUE(wait_until([&] { return finished(); }));
    EXPECT_EQ(bridge->authenticationMessage(), "Signed in \u00B7 AI coaching enabled");
    EXPECT_EQ(bridge->status(), "Signed in to Cantaro");
    EXPECT_FALSE(bridge->authenticationError());
    // Waited for separately, because the signed-in state arrives after the sign-in has finished,
    // with a change signal of its own.
    EXPECT_TRUE(wait_until([&] { return bridge->signedIn(); }));
    EXPECT_EQ(runtime.backend.requests_to("/api/auth/login")[0].json()["email"], "ann@example.org");
    EXPECT_EQ(log->count("authenticationChanged"), 3);  // started, finished, now signed in
}

// The backend's own text follows a fixed prefix, and the account message and the status line carry
// the same sentence.
TEST_F(AccountTest, AFailedSignInShowsTheBackendsMessage) {
    EXPECT_TRUE(bridge->login("ann@example.org", "wrong"));
    ASSERT_TRUE(wait_until([&] { return finished(); }));
    EXPECT_EQ(bridge->authenticationMessage(), "Could not sign in: Email or password is incorrect.");
    EXPECT_EQ(bridge->status(), "Could not sign in: Email or password is incorrect.");
    EXPECT_TRUE(bridge->authenticationError());
    EXPECT_FALSE(bridge->signedIn());
}

TEST_F(AccountTest, AnAnswersMarkupShowsLiterallyInTheAccountViewAndTheStatusLine) {
    const QString markup = QStringLiteral("<b>Closed</b><br>for <i>maintenance</i>");
    runtime.backend.script("POST", "/api/auth/login",
                           ScriptedReply::json(503, {{"error", {{"message", markup.toStdString()}}}}));
    // Both screens exist before the sign-in, so the labels have to pick up the message through
    // their bindings.
    const AccountScreens screens(bridge.get());
    ASSERT_NE(screens.account, nullptr);
    ASSERT_NE(screens.window, nullptr) << screens.main.errorString().toStdString();

    ASSERT_TRUE(bridge->login("ann@example.org", "x"));
    ASSERT_TRUE(wait_until([&] { return finished(); }));
    for (QObject* label : {screens.account->findChild<QObject*>("authenticationMessage"),
                           screens.window->findChild<QObject*>("statusText")}) {
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->property("text").toString(), "Could not sign in: " + markup);
        // A QML text item may detect markup and render it while its `text` property still holds
        // the raw string, so comparing the text alone would not be enough.
        EXPECT_TRUE(test_support::ViewHost::shows_literally(label)) << label->objectName().toStdString();
    }
}

// The 2000 characters contain no space to break at, so the label has to break inside the word. The
// message is also cut to the backend limit, which does not count the prefix in front of it.
TEST_F(AccountTest, AnUnbrokenMessageWrapsInsideTheAccountView) {
    runtime.backend.script("POST", "/api/auth/login",
                           ScriptedReply::json(503, {{"error", {{"message", std::string(2000, 'x')}}}}));
    test_support::ViewHost host(bridge.get(), WINDOW_SIZE);
    auto* account = host.show(QStringLiteral("AccountView.qml"));
    ASSERT_NE(account, nullptr);
    ASSERT_TRUE(bridge->login("ann@example.org", "x"));
    ASSERT_TRUE(wait_until([&] { return finished(); }));
    const auto* label = account->findChild<QObject*>("authenticationMessage");
    const QString what_failed = QStringLiteral("Could not sign in: ");
    EXPECT_EQ(static_cast<std::size_t>(label->property("text").toString().size()),
              what_failed.size() + backend::MAX_BACKEND_MESSAGE_LENGTH);
    // Content wider than the item would mean that the text runs out of the view.
    EXPECT_LE(label->property("contentWidth").toDouble(), label->property("width").toDouble());
}

// Offline, a QR sign-in after a failed password sign-in would end as that one did: it shows and
// logs its own progress and failure instead.
TEST_F(OfflineAccountTest, AQrSignInShowsItsOwnProgressAndFailure) {
    const AccountScreens screens(bridge.get());
    ASSERT_NE(screens.account, nullptr);
    ASSERT_NE(screens.window, nullptr) << screens.main.errorString().toStdString();
    const auto* account = screens.account;
    const auto* window = screens.window.get();
    const auto shown = &AccountScreens::shown;
    ASSERT_TRUE(bridge->login("ann@example.org", " padded password "));
    ASSERT_TRUE(wait_until([&] { return finished(); }));
    ASSERT_EQ(bridge->status(), "Could not sign in: Cantaro could not be reached.");

    // Starts after the password sign-in has failed, so that one's log lines are not among the
    // records searched below.
    const cantaro::test_support::LogCapture capture;
    ASSERT_TRUE(bridge->startDeviceAuthentication());
    const QString progress = QStringLiteral("Generating a secure QR code\u2026");
    // Read straight after the start, with no wait between, so the progress must have replaced the
    // earlier failure when the call returns.
    EXPECT_EQ(shown(account, "authenticationMessage", "text"), progress);
    EXPECT_EQ(shown(window, "statusText", "text"), progress);
    EXPECT_EQ(shown(account, "signInProgress", "visible"), true);
    EXPECT_EQ(shown(window, "busyIndicator", "visible"), true);

    ASSERT_TRUE(wait_until([&] { return finished(); }));
    const QString failure = QStringLiteral("Could not sign in with a phone: Cantaro could not be reached.");
    EXPECT_EQ(shown(account, "authenticationMessage", "text"), failure);
    EXPECT_EQ(shown(window, "statusText", "text"), failure);
    EXPECT_EQ(shown(window, "busyIndicator", "visible"), false);
    EXPECT_TRUE(bridge->authenticationError());
    EXPECT_FALSE(bridge->deviceAuthenticationVisible());
    const auto records = capture.records();
    for (const char* line : {"Authentication device sign-in started",
                             "Authentication device sign-in failed error_type=BackendError status=none"}) {
        // Only the start of each record is compared, so text after it may change. The status is
        // `none` because a refused connection brings no HTTP answer.
        EXPECT_TRUE(std::any_of(records.begin(), records.end(),
                                [&](const auto& record) { return record.message.starts_with(line); }))
            << line;
    }
    EXPECT_TRUE(screens.host.warnings.isEmpty()) << screens.host.warnings.join('\n').toStdString();
}

// A sign-in's outcome is the Account page's: once the learner has left that page, the status line
// shows it there only, until the next status; a sign-in under way shows wherever the learner is.
TEST_F(OfflineAccountTest, ASignInsOutcomeLeavesTheStatusLineWithTheAccountPage) {
    const AccountScreens screens(bridge.get());
    ASSERT_NE(screens.window, nullptr) << screens.main.errorString().toStdString();
    auto* tabs = screens.window->findChild<QObject*>("pageTabs");
    // Switches the page and then reads the status line, so a call whose result is ignored, like
    // the first one below, only changes the page.
    const auto status_on = [&](int page) {
        tabs->setProperty("currentIndex", page);
        return AccountScreens::shown(screens.window.get(), "statusText", "text").toString();
    };
    constexpr int LIBRARY = 0;
    constexpr int ACCOUNT = 2;
    const QString failure = QStringLiteral("Could not sign in with a phone: Cantaro could not be reached.");
    status_on(ACCOUNT);
    ASSERT_TRUE(bridge->startDeviceAuthentication());
    EXPECT_EQ(status_on(LIBRARY), QStringLiteral("Generating a secure QR code\u2026"));
    EXPECT_EQ(status_on(ACCOUNT), QStringLiteral("Generating a secure QR code\u2026"));
    ASSERT_TRUE(wait_until([&] { return finished(); }));
    EXPECT_EQ(status_on(ACCOUNT), failure);
    EXPECT_EQ(AccountScreens::shown(screens.account, "authenticationMessage", "text"), failure);
    constexpr int SETTINGS = 1;
    // Returning to the account page after two others shows the failure again, so leaving the page
    // hides the outcome and does not erase it.
    for (const int page : {LIBRARY, SETTINGS, ACCOUNT, LIBRARY}) {
        EXPECT_EQ(status_on(page), page == ACCOUNT ? failure : "") << "page " << page;
    }
    // An unrelated status replaces the outcome and is shown on the library page, where the outcome
    // was hidden.
    bridge->setSustainEnabled("left", false);
    EXPECT_EQ(status_on(LIBRARY), "Left-hand sustain disabled");
    EXPECT_TRUE(screens.host.warnings.isEmpty()) << screens.host.warnings.join('\n').toStdString();
}

TEST_F(AccountTest, ADeeplyNestedAnswerIsRefusedAsInvalid) {
    ScriptedReply nested = device_session(600, 1);
    // Removes the object's closing brace so that one more member can be added before it is closed
    // again. The session fields stay usable and the brackets balance, which leaves the depth of
    // 80000 arrays as the ground for refusal.
    nested.body.pop_back();
    nested.body += R"(, "extra": )" + std::string(80000, '[') + std::string(80000, ']') + "}";
    runtime.backend.script("POST", "/api/auth/device/start", nested);
    ASSERT_TRUE(bridge->startDeviceAuthentication());
    ASSERT_TRUE(wait_until([&] { return finished(); }));
    EXPECT_EQ(bridge->authenticationMessage(), "Could not sign in with a phone: Cantaro returned an invalid response.");
    EXPECT_FALSE(bridge->deviceAuthenticationVisible());
}

// The log names the failure's class as it is, also when it wraps its cause.
TEST_F(AccountTest, AFailedSignInIsLoggedWithTheFailuresClassName) {
    // The answer has status 200 but carries no access token, so the sign-in fails although the
    // request itself succeeded.
    runtime.backend.script("POST", "/api/auth/login", ScriptedReply::json(200, {{"ok", true}}));
    const cantaro::test_support::LogCapture capture;
    EXPECT_TRUE(bridge->login("ann@example.org", "x"));
    ASSERT_TRUE(wait_until([&] { return finished(); }));
    const auto records = capture.records();
    const auto failed = std::find_if(records.begin(), records.end(), [](const auto& record) {
        return record.message.starts_with("Authentication login failed");
    });
    ASSERT_NE(failed, records.end());
    // The space and `status=` directly after the name make sure that the whole class name is
    // compared, not just its beginning.
    EXPECT_NE(failed->message.find("error_type=BackendError status="), std::string::npos) << failed->message;
}

// A display name of spaces is empty once trimmed and is then left out of the request altogether,
// not sent as an empty string. The second registration shows that a real name is trimmed and kept.
TEST_F(AccountTest, RegistrationPassesATrimmedDisplayNameOrNone) {
    EXPECT_TRUE(bridge->registerAccount("new@example.org", "long enough password", "   "));
    EXPECT_EQ(bridge->authenticationMessage(), "Creating your account\u2026");
    ASSERT_TRUE(wait_until([&] { return finished(); }));
    EXPECT_EQ(bridge->authenticationMessage(), "Account created \u00B7 AI coaching enabled");
    EXPECT_EQ(bridge->status(), "Account created and signed in");

    EXPECT_TRUE(bridge->registerAccount("other@example.org", "long enough password", "  Ann  "));
    ASSERT_TRUE(wait_until([&] { return finished(); }));
    const auto requests = runtime.backend.requests_to("/api/auth/register");
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_FALSE(requests[0].json().contains("displayName"));
    EXPECT_EQ(requests[1].json()["displayName"], "Ann");
}

TEST_F(AccountTest, OneSignInAtATime) {
    Gate gate;
    hold_sign_in(gate);
    ASSERT_TRUE(bridge->login("ann@example.org", "x"));
    // Drops the signals of the accepted sign-in, so that what follows comes from the refused
    // attempts alone.
    log->clear();
    EXPECT_FALSE(bridge->login("ann@example.org", "y"));
    EXPECT_FALSE(bridge->registerAccount("ann@example.org", "y", ""));
    EXPECT_TRUE(log->names().isEmpty());
    // Unlike the two refusals above, which change nothing, a refused QR sign-in says so in the
    // status line.
    EXPECT_FALSE(bridge->startDeviceAuthentication());
    EXPECT_EQ(bridge->status(), "QR sign-in is unavailable right now");
    EXPECT_EQ(log->names(), QStringList({"statusChanged"}));
    // The held sign-in is finished before the test ends, because its reply still refers to the
    // local gate.
    gate.open();
    ASSERT_TRUE(wait_until([&] { return finished(); }));
}

TEST_F(AccountTest, SigningOutDuringASignInLeavesTheLearnerSignedOut) {
    Gate gate;
    ScriptedReply accepted = ScriptedReply::json(
        200, {{"ok", true}, {"accessToken", runtime.backend.issue_token()}, {"expiresAt", "2999-01-01T00:00:00Z"}});
    accepted.before_reply = [&gate] { gate.wait(); };
    runtime.backend.script("POST", "/api/auth/login", accepted);
    ASSERT_TRUE(bridge->login("ann@example.org", " padded password "));
    // The request has to reach the backend before the sign-out; otherwise the test would not cover
    // a success that arrives afterwards.
    ASSERT_TRUE(wait_until([&] { return !runtime.backend.requests_to("/api/auth/login").empty(); }));

    bridge->logout();
    // Signing out ends the progress at once, while the request is still held.
    EXPECT_FALSE(bridge->authenticationInProgress());
    ASSERT_TRUE(wait_until([&] { return bridge->status() == "Signed out of Cantaro"; }));
    gate.open();
    bridge->close();  // waits for the sign-in worker
    // Runs whatever the worker posted before it ended, so a late success would show up in the
    // checks below. They expect neither a stored token nor a changed message.
    test_support::deliver_posted_events();
    EXPECT_FALSE(runtime.environment.store().secret().has_value());
    EXPECT_FALSE(bridge->signedIn());
    EXPECT_EQ(bridge->authenticationMessage(), "Signed out");
    EXPECT_EQ(bridge->status(), "Signed out of Cantaro");
}

TEST_F(AccountTest, SigningOutClearsTheStoredSignIn) {
    runtime.environment.sign_in();
    // The stored sign-in is added after SetUp has made the fixture's bridge, so a second bridge is
    // made to find it at start-up.
    auto signed_in = make_bridge({.coordinator = runtime.coordinator.get()});
    ASSERT_TRUE(wait_until([&] { return signed_in->signedIn(); }));
    signed_in->logout();
    ASSERT_TRUE(wait_until([&] { return !signed_in->signedIn(); }));
    EXPECT_EQ(signed_in->status(), "Signed out of Cantaro");
    EXPECT_EQ(signed_in->authenticationMessage(), "Signed out");
    EXPECT_FALSE(runtime.environment.store().secret().has_value());
}

// The message is the bridge's own sentence; the store's reason, `The keyring is locked.`, does not
// appear in it.
TEST_F(AccountTest, AStoreThatCannotForgetTheTokenIsReported) {
    runtime.environment.sign_in();
    runtime.environment.store().fail_deletes("The keyring is locked.");
    bridge->logout();
    ASSERT_TRUE(wait_until([&] { return bridge->authenticationError(); }));
    EXPECT_EQ(bridge->status(), "Could not clear the secure login credential");
    EXPECT_EQ(bridge->authenticationMessage(), "Could not clear the secure login credential");
}

TEST_F(AccountTest, ADeviceSignInShowsTheCodeUntilThePhoneApproves) {
    // The worker waits before each poll. The first poll finds the code pending, the second wait
    // approves it and the second poll succeeds, which gives exactly two waits of one second.
    poll_clock->on_wait([&](int number, const audio::EventFlag& cancel) {
        if (number == 2) {
            runtime.backend.approve_device_code();
        }
        return cancel.is_set();
    });
    ASSERT_TRUE(bridge->startDeviceAuthentication());
    EXPECT_EQ(bridge->authenticationMessage(), "Generating a secure QR code\u2026");
    ASSERT_TRUE(wait_until([&] { return finished(); }));
    EXPECT_EQ(bridge->authenticationMessage(), "Signed in \u00B7 device connected");
    EXPECT_EQ(bridge->status(), "Signed in to Cantaro");
    EXPECT_FALSE(bridge->deviceAuthenticationVisible());
    // Success hides the panel but leaves the session's code and addresses readable.
    EXPECT_TRUE(bridge->deviceAuthenticationCode().startsWith("CANT-"));
    EXPECT_TRUE(bridge->deviceAuthenticationQrUrl().startsWith("https://sign-in.test/qr/"));
    EXPECT_EQ(bridge->deviceAuthenticationUrl(), "https://sign-in.test/device");
    EXPECT_EQ(poll_clock->waits(), (std::vector<double>{1.0, 1.0}));
    EXPECT_TRUE(wait_until([&] { return bridge->signedIn(); }));
}

TEST_F(AccountTest, PollsComeAtTheSessionsIntervalButNeverFasterThanOneSecond) {
    runtime.backend.script("POST", "/api/auth/device/token", ScriptedReply::json(200, {{"status", "pending"}}));
    // An interval of 0.2 is raised to 1.0, while 5.0 is kept. A session lives for one and a half
    // expected waits: with 1.0 it polls after the first wait and has passed its 1.5 s after the
    // second. The clock is not reset between the two, so expiry has to be counted from each
    // session's own start.
    for (const auto& [interval, expected] : std::vector<std::pair<double, double>>{{0.2, 1.0}, {5.0, 5.0}}) {
        runtime.backend.script("POST", "/api/auth/device/start", device_session(expected * 1.5, interval));
        ASSERT_TRUE(bridge->startDeviceAuthentication());
        ASSERT_TRUE(wait_until([&] { return finished(); }));
        EXPECT_EQ(bridge->authenticationMessage(),
                  "Could not sign in with a phone: This sign-in code expired. Generate a new QR code.");
        EXPECT_EQ(poll_clock->waits().back(), expected);
    }
    // Each session expired at its second wait: one poll each, none after expiry.
    EXPECT_EQ(runtime.backend.requests_to("/api/auth/device/token").size(), 2U);
    // Expiry leaves the panel on screen, unlike success or a failed start.
    EXPECT_TRUE(bridge->deviceAuthenticationVisible());
}

TEST_F(AccountTest, ASessionWithoutAUsableLifetimeFails) {
    // Zero, negative and non-numeric lifetimes are refused, and so are an interval of zero and a
    // null one. A small positive interval such as 0.2 is accepted and raised instead. The sign-in
    // fails before the first poll, so no token request is sent.
    for (const auto& [expires_in, interval] : std::vector<std::pair<Json, Json>>{
             {0, 1}, {-5, 1}, {"soon", 1}, {600, 0}, {600, nullptr}}) {
        runtime.backend.script("POST", "/api/auth/device/start", device_session(expires_in, interval));
        ASSERT_TRUE(bridge->startDeviceAuthentication());
        ASSERT_TRUE(wait_until([&] { return finished(); }));
        EXPECT_TRUE(bridge->authenticationError());
        EXPECT_EQ(bridge->authenticationMessage(), bridge->status());
        EXPECT_FALSE(bridge->deviceAuthenticationVisible());
    }
    EXPECT_TRUE(runtime.backend.requests_to("/api/auth/device/token").empty());
}

// The wording is left open here: the message only has to be present and equal to the status line.
TEST_F(AccountTest, AFailedStartLeavesThePanelHidden) {
    runtime.backend.script("POST", "/api/auth/device/start",
                           ScriptedReply::json(503, {{"error", {{"message", "Try again later."}}}}));
    ASSERT_TRUE(bridge->startDeviceAuthentication());
    ASSERT_TRUE(wait_until([&] { return finished(); }));
    EXPECT_FALSE(bridge->deviceAuthenticationVisible());
    EXPECT_TRUE(bridge->authenticationError());
    EXPECT_FALSE(bridge->authenticationMessage().isEmpty());
    EXPECT_EQ(bridge->authenticationMessage(), bridge->status());
}

TEST_F(AccountTest, ACancelledDeviceSignInSendsNothingMore) {
    // Keeps the worker inside its first wait until the cancel flag is set, so the cancel meets a
    // session that is waiting for approval.
    poll_clock->on_wait([](int, const audio::EventFlag& cancel) { return cancel.wait_for(HOLD_LIMIT); });
    ASSERT_TRUE(bridge->startDeviceAuthentication());
    ASSERT_TRUE(wait_until([&] { return bridge->deviceAuthenticationVisible(); }));
    EXPECT_EQ(bridge->authenticationMessage(), "Waiting for approval on your phone\u2026");

    bridge->cancelDeviceAuthentication();
    // Cleared after the cancel, so a signal from the worker's late end would be noticed.
    log->clear();
    bridge->close();  // waits for the worker, which the cancel ended
    test_support::deliver_posted_events();
    EXPECT_TRUE(log->names().isEmpty());
    EXPECT_FALSE(bridge->deviceAuthenticationVisible());
    EXPECT_EQ(bridge->deviceAuthenticationCode(), "");
    EXPECT_EQ(bridge->authenticationMessage(), "");
    // The first poll would have come after the wait that was cancelled, so there is none.
    EXPECT_TRUE(runtime.backend.requests_to("/api/auth/device/token").empty());
}

TEST_F(AccountTest, ASignInThatGetsNoAnswerCanBeCancelledAndTheNextOneGoesThrough) {
    const std::pair<const char*, std::function<bool()>> sign_ins[] = {
        {"/api/auth/login", [&] { return bridge->login("ann@example.org", " padded password "); }},
        {"/api/auth/register",
         [&] { return bridge->registerAccount("new@example.org", "long enough password", ""); }},
        {"/api/auth/device/start", [&] { return bridge->startDeviceAuthentication(); }},
    };
    for (const auto& [path, start] : sign_ins) {
        SCOPED_TRACE(path);
        runtime.backend.script("POST", path, ScriptedReply{.hang = true});
        ASSERT_TRUE(start());
        // The request must have arrived, so that the cancel meets one that is really waiting for
        // an answer.
        ASSERT_TRUE(wait_until([&, &path = path] { return !runtime.backend.requests_to(path).empty(); }));
        log->clear();
        bridge->cancelAuthentication();
        // Cancelling takes effect at once, without waiting for the request to end: the message is
        // emptied, the status line is replaced, and each sends one signal in this order.
        EXPECT_FALSE(bridge->authenticationInProgress());
        EXPECT_EQ(bridge->authenticationMessage(), "");
        EXPECT_EQ(bridge->status(), "Sign-in cancelled") << "the status line showed the sign-in's progress";
        EXPECT_EQ(log->names(), QStringList({"authenticationChanged", "statusChanged"}));
        // Restores the backend's ordinary answer, which the last sign-in needs on the login route.
        runtime.backend.unscript("POST", path);
    }

    // Succeeds while the abandoned requests are still unanswered, so they must not block a new
    // one.
    ASSERT_TRUE(bridge->login("ann@example.org", " padded password "));
    ASSERT_TRUE(wait_until([&] { return finished(); }));
    EXPECT_EQ(bridge->status(), "Signed in to Cantaro");
    bridge->close();  // ends the requests that never got an answer; their failures are dropped
    test_support::deliver_posted_events();
    EXPECT_FALSE(bridge->authenticationError());
    EXPECT_EQ(bridge->authenticationMessage(), "Signed in \u00B7 AI coaching enabled");
    EXPECT_EQ(bridge->status(), "Signed in to Cantaro");
}

// The backend holds the request open, so the 0.3 s limit ends it, and the message names the
// sign-in request as the one that timed out.
TEST_F(ShortTimeoutAccountTest, ASignInThatTimesOutNamesTheSignIn) {
    runtime.backend.script("POST", "/api/auth/login", ScriptedReply{.hang = true});
    ASSERT_TRUE(bridge->login("ann@example.org", " padded password "));
    ASSERT_TRUE(wait_until([&] { return finished(); }));
    EXPECT_TRUE(bridge->authenticationError());
    EXPECT_EQ(bridge->authenticationMessage(), "Could not sign in: The sign-in request timed out.");
    EXPECT_EQ(bridge->status(), "Could not sign in: The sign-in request timed out.");
}

TEST_F(AccountTest, ANewStartKeepsAnExpiredPanelUntilItsSessionArrives) {
    // The lifetime of 0.5 s is shorter than the first wait of 1 s, so the session expires before a
    // single poll and leaves its code on screen.
    runtime.backend.script("POST", "/api/auth/device/start", device_session(0.5, 1, "CANT-OLD"));
    ASSERT_TRUE(bridge->startDeviceAuthentication());
    ASSERT_TRUE(wait_until([&] { return finished(); }));
    EXPECT_TRUE(bridge->deviceAuthenticationVisible());
    runtime.backend.unscript("POST", "/api/auth/device/start");

    // Holds the second session in its first wait, so its code can be read before the sign-in goes
    // any further.
    poll_clock->on_wait([](int, const audio::EventFlag& cancel) { return cancel.wait_for(HOLD_LIMIT); });
    ASSERT_TRUE(bridge->startDeviceAuthentication());
    // Read before the new session has been delivered: starting again must not blank the old code.
    EXPECT_EQ(bridge->deviceAuthenticationCode(), "CANT-OLD");
    ASSERT_TRUE(wait_until([&] { return bridge->deviceAuthenticationCode() != "CANT-OLD"; }));
    // Rules out that the old code merely gave way to an empty string.
    EXPECT_TRUE(bridge->deviceAuthenticationCode().startsWith("CANT-"));
}

}  // namespace
}  // namespace cantaro::qt
