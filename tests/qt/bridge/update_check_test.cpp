// The update check: a worker asks the release site, the GUI thread shows the answer.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "bridge_test_support.hpp"
#include "foundation/log_capture.hpp"
#include "support/backend_environment.hpp"

namespace cantaro::qt {
namespace {

using test_support::BridgeTest;
using test_support::SignalLog;
using test_support::wait_until;

// Runs the bridge's update check against a chosen answer and compares the version state it
// publishes. Most tests hand make_bridge a callable as the version source; the last two leave it
// out, so the request goes to a fake backend. A check finishes asynchronously, so tests wait for
// versionCheckInProgress to drop, or for the source or backend to be reached, before they go on.
LatestVersionSource answering(std::string version) {
    return [version = std::move(version)](std::stop_token) { return version; };
}

LatestVersionSource failing(std::string message) {
    // The return type must be spelled out: a body that only throws would deduce void, which does
    // not fit a source that returns a string.
    return [message = std::move(message)](std::stop_token) -> std::string { throw std::runtime_error(message); };
}

class UpdateCheckTest : public BridgeTest {};

TEST_F(UpdateCheckTest, OnlyANewerReleaseIsAnUpdate) {
    // The running version is 1.0.0. A pre-release ranks below its own release, so 1.0.0-beta is no
    // update while 1.0.1-beta is. The 16006-character version is still shown as available but
    // never counts as an update.
    for (const auto& [advertised, update] : std::vector<std::pair<std::string, bool>>{
             {"1.0.0", false}, {"1.0.1", true}, {"2.0.0", true}, {"1.10.0", true}, {"0.9.0", false},
             {"1.0.0-beta", false}, {"1.0.1-beta", true}, {"1.0.1-" + std::string(16000, 'b'), false}}) {
        SCOPED_TRACE(advertised);
        auto bridge = make_bridge({.latest_version = answering(advertised)});
        SignalLog log(*bridge);
        bridge->checkForUpdates();
        EXPECT_TRUE(bridge->versionCheckInProgress());
        ASSERT_TRUE(wait_until([&] { return !bridge->versionCheckInProgress(); }));
        EXPECT_EQ(bridge->availableVersion(), QString::fromStdString(advertised));
        EXPECT_EQ(bridge->updateAvailable(), update);
        // The list is compared whole, so a third change or any other logged signal fails the test.
        EXPECT_EQ(log.names(), QStringList({"versionChanged", "versionChanged"}));
    }
}

TEST_F(UpdateCheckTest, AFailedCheckClearsAnEarlierAnswerAndLeavesTheStatusAlone) {
    // The bridge's callable shares this pointer, so the test can swap the answer between two
    // checks of one bridge. Swap only while no check runs, since the source is called from a
    // worker.
    auto answer = std::make_shared<LatestVersionSource>(answering("1.2.0"));
    auto bridge = make_bridge({.latest_version = [answer](std::stop_token stop) { return (*answer)(stop); }});
    bridge->checkForUpdates();
    ASSERT_TRUE(wait_until([&] { return !bridge->versionCheckInProgress(); }));
    ASSERT_TRUE(bridge->updateAvailable());

    *answer = failing("connection refused");
    bridge->checkForUpdates();
    ASSERT_TRUE(wait_until([&] { return !bridge->versionCheckInProgress(); }));
    EXPECT_EQ(bridge->availableVersion(), "");
    EXPECT_FALSE(bridge->updateAvailable());
    EXPECT_EQ(bridge->status(), CoreBridge::INITIAL_STATUS);
}

TEST_F(UpdateCheckTest, ASlowOlderAnswerNeverReplacesANewerOne) {
    auto bridge = make_bridge({.latest_version = answering("1.5.0")});
    bridge->checkForUpdates();
    bridge->checkForUpdates();
    ASSERT_TRUE(wait_until([&] { return !bridge->versionCheckInProgress() && bridge->availableVersion() == "1.5.0"; }));

    // The first check's answer, arriving last.
    emit bridge->latestVersionCheckCompleted(QVariantMap{{"generation", 1ULL}, {"version", "9.0.0"}});
    // Two checks were started, so generation 1 is outdated, and 9.0.0 is dropped even though it is
    // the higher version.
    EXPECT_EQ(bridge->availableVersion(), "1.5.0");
}

TEST_F(UpdateCheckTest, ClosingStopsACheckAndDropsItsAnswer) {
    // Declared before the bridge because the source captures it by reference and must not outlive
    // it.
    std::atomic<bool> asked{false};
    auto bridge = make_bridge({.latest_version = [&](std::stop_token stop) {
        asked.store(true);
        // The source answers only once a stop is requested, so 2.0.0 can only come from a check
        // that is being closed.
        while (!stop.stop_requested()) {
            std::this_thread::yield();
        }
        return std::string("2.0.0");
    }});
    bridge->checkForUpdates();
    ASSERT_TRUE(wait_until([&] { return asked.load(); }));
    bridge->close();
    // Delivers whatever the worker may have queued, so a late answer would show up in the next
    // expectation.
    test_support::deliver_posted_events();
    EXPECT_EQ(bridge->availableVersion(), "");
}

TEST_F(UpdateCheckTest, TheReleaseSiteIsAskedThroughTheBackend) {
    cantaro::test_support::FakeBackend backend;
    cantaro::test_support::BackendTestEnvironment environment(backend);
    backend.set_latest_version("1.4.2");
    auto bridge = make_bridge();
    bridge->checkForUpdates();
    ASSERT_TRUE(wait_until([&] { return !bridge->versionCheckInProgress(); }));
    EXPECT_EQ(bridge->availableVersion(), "1.4.2");
    EXPECT_TRUE(bridge->updateAvailable());
    EXPECT_EQ(bridge->currentVersion(), "1.0.0");
    EXPECT_TRUE(bridge->downloadUrl().startsWith("https://"));
}

TEST_F(UpdateCheckTest, ClosingAbortsARequestTheReleaseSiteLeavesUnanswered) {
    cantaro::test_support::FakeBackend backend;
    cantaro::test_support::BackendTestEnvironment environment(backend);
    cantaro::test_support::ScriptedReply silence;
    silence.hang = true;
    backend.script("GET", "/api/app/latest-version", silence);
    cantaro::test_support::LogCapture capture;
    auto bridge = make_bridge();
    bridge->checkForUpdates();
    // Closing before the request has arrived would not exercise aborting one in flight.
    ASSERT_TRUE(wait_until([&] { return !backend.requests_to("/api/app/latest-version").empty(); }));
    bridge->close();
    // Read without waiting, so the failure must be logged by the time close returns, and as the
    // last record.
    const auto records = capture.records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().message, "Could not check for application updates: The request was aborted.");
}

}  // namespace
}  // namespace cantaro::qt
