// The REST client over the real HTTPS client against servers on 127.0.0.1.

#include <gtest/gtest.h>

#include "backend/backend_test_support.hpp"
#include "backend/client.hpp"
#include "support/backend_environment.hpp"
#include "support/fake_backend.hpp"

namespace cantaro::backend {
namespace {

using test_support::BackendTestEnvironment;
using test_support::FakeBackend;
using test_support::ScriptedReply;
using testing::backend_failure;
using testing::ErrorFields;

constexpr double SHORT_TIMEOUT_SECONDS = 0.3;

struct LoopbackClientTest : ::testing::Test {
    FakeBackend backend;
    BackendTestEnvironment environment{backend};

    std::shared_ptr<CantaroRestClient> client(double timeout = 10.0, std::string base_url = {}) {
        return std::make_shared<CantaroRestClient>(
            BackendConfiguration{base_url.empty() ? backend.base_url() : base_url, timeout},
            KeyringTokenStore());
    }
    bool signed_in() { return KeyringTokenStore().get_access_token().has_value(); }
};

TEST_F(LoopbackClientTest, ASignedInRequestReachesTheBackendWithItsToken) {
    const std::string token = environment.sign_in();
    const auto [reply, bytes] =
        client()->request_json("GET", "/api/app/features", std::nullopt, {.authenticated = true});
    EXPECT_TRUE(reply.at("features").is_object());
    const auto received = backend.requests_to("/api/app/features").at(0);
    EXPECT_EQ(received.header("Authorization"), "Bearer " + token);
    EXPECT_EQ(received.header("Accept"), "application/json");
}

TEST_F(LoopbackClientTest, ARefusedTokenIsDeleted) {
    environment.sign_in();
    backend.revoke_tokens();
    EXPECT_EQ(backend_failure<AuthenticationRequired>([&] {
                  client()->request_json("GET", "/api/app/features", std::nullopt, {.authenticated = true});
              }).status,
              401);
    EXPECT_FALSE(signed_in());
}

TEST_F(LoopbackClientTest, AnErrorAnswerKeepsItsStatusAndBody) {
    backend.script("POST", "/api/practice-analysis",
                   ScriptedReply::json(413, {{"error", {{"code", "TOO_BIG"}, {"message", "Too much."}}}}));
    EXPECT_EQ(
        backend_failure([&] { client()->request_json("POST", PRACTICE_ANALYSIS_PATH, Json::object()); }),
        (ErrorFields{"Too much.", 413, "TOO_BIG"}));
}

TEST_F(LoopbackClientTest, ASilentServerTimesOut) {
    backend.script("GET", "/slow", ScriptedReply{.hang = true});
    EXPECT_EQ(backend_failure([&] { client(SHORT_TIMEOUT_SECONDS)->request_json("GET", "/slow"); }).message,
              "The coaching request timed out.");
}

TEST_F(LoopbackClientTest, ARefusedConnectionIsUnreachable) {
    std::string closed_address;
    {
        FakeBackend gone;
        closed_address = gone.base_url();
    }
    EXPECT_EQ(backend_failure([&] { client(10.0, closed_address)->request_json("GET", "/x"); }),
              (ErrorFields{"Cantaro could not be reached.", std::nullopt, std::nullopt, std::nullopt, true}));
}

TEST_F(LoopbackClientTest, AnUntrustedCertificateIsATlsFailure) {
    FakeBackend secure(FakeBackend::Security::SELF_SIGNED_TLS);
    EXPECT_EQ(backend_failure(
                  [&] { client(10.0, secure.base_url())->request_json("GET", "/api/app/latest-version"); }),
              (ErrorFields{"A secure connection to Cantaro could not be established."}));
    EXPECT_EQ(backend_failure([&] {
                  client(10.0, secure.base_url())->request_bytes("POST", "/api/coaching-speech");
              }).message,
              "Cantaro speech could not be reached.");
}

TEST_F(LoopbackClientTest, AnOversizedAnswerIsInvalid) {
    backend.script(
        "GET", "/huge",
        ScriptedReply::text(200, std::string(MAX_JSON_RESPONSE_BYTES + 1, ' '), "application/json"));
    EXPECT_EQ(backend_failure([&] { client()->request_json("GET", "/huge"); }),
              (ErrorFields{"Cantaro returned an invalid response.", 200}));
}

TEST_F(LoopbackClientTest, ARedirectIsNotFollowedAndTheTokenStaysHome) {
    environment.sign_in();
    backend.script(
        "GET", "/moved",
        ScriptedReply{.status = 302, .headers = {{"Location", backend.base_url() + "/elsewhere"}}});
    EXPECT_EQ(client()->request_json("GET", "/moved", std::nullopt, {.authenticated = true}).first,
              Json::object());
    EXPECT_TRUE(backend.requests_to("/elsewhere").empty());
}

TEST_F(LoopbackClientTest, ACancellationFromAnotherThreadDropsTheDelayedAnswer) {
    CancellationFlag cancellation;
    backend.script(
        "GET", "/delayed",
        ScriptedReply{.body = R"({"late": true})", .before_reply = [&cancellation] { cancellation.set(); }});
    EXPECT_EQ(backend_failure<RequestCancelled>([&] {
                  client()->request_json("GET", "/delayed", std::nullopt, {.cancellation = &cancellation});
              }).message,
              "The request was cancelled.");
    EXPECT_EQ(backend.requests_to("/delayed").size(), 1U);
}

TEST_F(LoopbackClientTest, SpeechHeadersArriveAsTheServerSpellsThem) {
    environment.sign_in();
    const auto [audio, headers] =
        client()->request_bytes("POST", "/api/coaching-speech", Json{{"sessionId", "s"}},
                                {.authenticated = true, .accept = "audio/wav"});
    EXPECT_EQ(audio, test_support::wav_audio());
    EXPECT_EQ(headers.at("X-TTS-Cache"), "miss");
    EXPECT_EQ(headers.at("X-Audio-Duration-Ms"), "1");
}

}  // namespace
}  // namespace cantaro::backend
