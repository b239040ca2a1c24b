/*
 * Tests how the coordinator handles accounts: signing in with a password or a device code,
 * registering, signing out and aborting requests. The calls go to a fake backend, and the tests
 * look at what a call returns or throws, at the status message and at the requests the backend
 * recorded. The AccountTest cases reach the backend through a test environment; the last test
 * hands the coordinator its own configuration and token store.
 */
#include <future>
#include <stdexcept>

#include "coordinator_fixture.hpp"
#include "foundation/exceptions.hpp"
#include "support/backend_environment.hpp"
#include "support/fake_backend.hpp"

namespace cantaro::app::test_support {
namespace {

using cantaro::test_support::BackendTestEnvironment;
using cantaro::test_support::FakeBackend;
using cantaro::test_support::MemoryCredentialStore;
using cantaro::test_support::ScriptedReply;

const std::string EMAIL = "ada@example.com";
const std::string PASSWORD = "correct horse battery";

class AccountTest : public CoordinatorTest {
protected:
    // The status starts as Before, so a test can tell an action that leaves the message alone from
    // one that sets it.
    void SetUp() override {
        CoordinatorTest::SetUp();
        backend.add_account(EMAIL, PASSWORD);
        coordinator->set_status("Before");
    }

    // environment is built from backend and so must be declared after it. Both exist before SetUp
    // builds the coordinator.
    FakeBackend backend;
    BackendTestEnvironment environment{backend};
};

TEST_F(AccountTest, SignInStoresTheTokenAndSaysSo) {
    EXPECT_FALSE(coordinator->is_signed_in());
    const backend::Timestamp expiry = coordinator->login(EMAIL, PASSWORD);
    EXPECT_GT(expiry, std::chrono::system_clock::now());
    EXPECT_TRUE(coordinator->is_signed_in());
    EXPECT_EQ(state->status_message(), "Signed in to Cantaro");
}

TEST_F(AccountTest, ARefusedSignInLeavesTheStatus) {
    EXPECT_THROW(coordinator->login(EMAIL, "wrong password"), backend::BackendError);
    // A refusal of another kind: the malformed address is an invalid argument, while the wrong
    // password above is a backend error.
    EXPECT_THROW(coordinator->login("not an address", PASSWORD), std::invalid_argument);
    EXPECT_EQ(state->status_message(), "Before");
    EXPECT_FALSE(coordinator->is_signed_in());
}

TEST_F(AccountTest, RegistrationWithoutADisplayName) {
    coordinator->register_account("grace@example.com", "a long enough password");
    EXPECT_EQ(state->status_message(), "Cantaro account created and signed in");
    EXPECT_FALSE(backend.requests_to("/api/auth/register").at(0).json().contains("displayName"));
    EXPECT_TRUE(coordinator->is_signed_in());
}

TEST_F(AccountTest, DeviceSignInPendsThenSignsIn) {
    const Json session = coordinator->start_device_login();
    const std::string code = session.at("deviceCode");
    EXPECT_EQ(coordinator->poll_device_login(code), std::nullopt);
    backend.approve_device_code();
    EXPECT_TRUE(coordinator->poll_device_login(code).has_value());
    EXPECT_TRUE(coordinator->is_signed_in());
    // Unlike login, the device path leaves the status message as it was.
    EXPECT_EQ(state->status_message(), "Before");
    EXPECT_EQ(backend.requests_to("/api/auth/device/start").at(0).json().at("deviceName"), "Cantaro touchscreen");
}

TEST_F(AccountTest, SignOutDeletesTheTokenAndCancelsSpeech) {
    const auto speech = coordinator->begin_coaching_speech();
    coordinator->logout();
    EXPECT_EQ(state->status_message(), "Signed out of Cantaro");
    EXPECT_TRUE(speech->is_set());

    environment.sign_in();
    // Signing out must delete the stored token even when the backend address is unusable. The
    // empty request list at the end shows that neither sign-out contacted the backend.
    environment.environment().set("CANTARO_BACKEND_URL", "not a url");
    coordinator->logout();
    EXPECT_EQ(environment.store().secret(), std::nullopt);
    EXPECT_TRUE(backend.requests().empty());
}

TEST_F(AccountTest, TheSignedInTestAnswersFalseForEveryFailure) {
    environment.sign_in();
    environment.environment().set("CANTARO_BACKEND_URL", "ftp://nowhere");
    EXPECT_FALSE(coordinator->is_signed_in());
    // The address is mended between the failures, and a true answer confirms it, so the next false
    // can only come from the failing store.
    environment.environment().set("CANTARO_BACKEND_URL", backend.base_url());
    EXPECT_TRUE(coordinator->is_signed_in());
    environment.store().fail_reads("locked");
    EXPECT_FALSE(coordinator->is_signed_in());
    environment.store().fail_reads(std::nullopt);
    environment.sign_in(std::chrono::seconds(-10));
    EXPECT_FALSE(coordinator->is_signed_in());
    EXPECT_EQ(state->status_message(), "Before");
}

TEST_F(AccountTest, InvalidSettingsReachTheCaller) {
    environment.environment().set("CANTARO_BACKEND_URL", "http://plain.example.com");
    environment.environment().unset("CANTARO_ENV");
    // login passes the configuration error on, where is_signed_in answers false for a bad address.
    EXPECT_THROW(coordinator->login(EMAIL, PASSWORD), ConfigurationError);
}

TEST_F(AccountTest, AbortingEndsARequestInFlightAndRefusesLaterOnes) {
    backend.script("POST", "/api/auth/login", ScriptedReply{.hang = true});
    auto waiting = std::async(std::launch::async, [&] { coordinator->login(EMAIL, PASSWORD); });
    // Waits until the backend has the request, so the abort meets one in flight and not one still
    // to be sent.
    while (backend.requests_to("/api/auth/login").empty()) {
        std::this_thread::yield();
    }
    coordinator->abort_requests();
    // get rethrows in this thread what login threw in the other one.
    EXPECT_THROW(waiting.get(), ExternalServiceError);
    EXPECT_THROW(coordinator->start_device_login(), ExternalServiceError);
    EXPECT_EQ(backend.requests_to("/api/auth/device/start").size(), 0U);
}

using InjectedStackTest = CoordinatorTest;

// The stack can be pointed elsewhere without touching the environment.
TEST_F(InjectedStackTest, AnInjectedStackIsUsedForEveryAction) {
    FakeBackend backend;
    backend.add_account(EMAIL, PASSWORD);
    const auto memory = std::make_shared<MemoryCredentialStore>();
    build(true, {.backend = {.configuration = [&] { return backend::BackendConfiguration{backend.base_url(), 5.0}; },
                             .token_store = [&] {
                                 // Each call makes a new token store over the same memory, which
                                 // lets the test read what login stored and logout removed.
                                 return backend::KeyringTokenStore("Cantaro", "desktop-access-token", memory);
                             }}});
    coordinator->login(EMAIL, PASSWORD);
    EXPECT_TRUE(memory->secret().has_value());
    EXPECT_TRUE(coordinator->is_signed_in());
    coordinator->logout();
    EXPECT_EQ(memory->secret(), std::nullopt);
}

}  // namespace
}  // namespace cantaro::app::test_support
