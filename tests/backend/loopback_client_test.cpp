// The REST client over the real HTTPS client against servers on 127.0.0.1.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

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
constexpr const char* INVALID_RESPONSE = "Cantaro returned an invalid response.";
// About 160 KB of brackets: far under the answer cap, far over any stack.
constexpr std::size_t HOSTILE_NESTING = 80000;

std::string nested_arrays(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

std::string repeated(const std::string& text, std::size_t count) {
    std::string result;
    for (std::size_t index = 0; index < count; ++index) {
        result += text;
    }
    return result;
}

// A server on 127.0.0.1 that takes one connection and closes it unanswered.
class ClosingServer {
public:
    ClosingServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        closer_ = std::jthread([this] {
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection >= 0) {
                ::close(connection);
            }
        });
    }
    ~ClosingServer() {
        ::shutdown(listener_, SHUT_RDWR);
        closer_.join();
        ::close(listener_);
    }
    ClosingServer(const ClosingServer&) = delete;
    ClosingServer& operator=(const ClosingServer&) = delete;

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int listener_ = -1;
    int port_ = 0;
    std::jthread closer_;
};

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

// A connection that breaks off is a failure of no known kind: it says so, with the transfer's reason.
TEST_F(LoopbackClientTest, AConnectionClosedUnansweredSaysTheConnectionFailed) {
    const ClosingServer server;
    try {
        client(10.0, server.base_url())->request_json("GET", "/x");
        ADD_FAILURE() << "no error";
    } catch (const ExternalServiceError& error) {
        EXPECT_TRUE(error.message().starts_with("The connection failed (")) << error.message();
        EXPECT_TRUE(error.message().ends_with(").")) << error.message();
    }
}

TEST_F(LoopbackClientTest, AnUntrustedCertificateIsATlsFailure) {
    FakeBackend secure(FakeBackend::Security::SELF_SIGNED_TLS);
    EXPECT_EQ(backend_failure(
                  [&] {
                      client(FakeBackend::TLS_CLIENT_TIMEOUT_SECONDS, secure.base_url())
                          ->request_json("GET", "/api/app/latest-version");
                  }),
              (ErrorFields{"A secure connection to Cantaro could not be established."}));
    EXPECT_EQ(backend_failure([&] {
                  client(FakeBackend::TLS_CLIENT_TIMEOUT_SECONDS, secure.base_url())
                      ->request_bytes("POST", "/api/coaching-speech");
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

TEST_F(LoopbackClientTest, AnswersNestedDeeperThanStoredFilesMayAreInvalid) {
    environment.sign_in();
    const std::string deep = nested_arrays(HOSTILE_NESTING);
    const std::pair<ScriptedReply, ErrorFields> cases[] = {
        {ScriptedReply::text(200, deep, "application/json"), {INVALID_RESPONSE, 200}},
        {ScriptedReply::text(200, nested_arrays(MAX_JSON_NESTING_DEPTH + 1), "application/json"),
         {INVALID_RESPONSE, 200}},
        {ScriptedReply::text(401, R"({"error": {"message": "Signed out."}, "requestId": )" + deep + "}",
                             "application/json"),
         {INVALID_RESPONSE, 401}},
        {ScriptedReply::text(502, R"({"error": )" + deep + "}", "application/json"),
         {INVALID_RESPONSE, 502, std::nullopt, std::nullopt, true}},
    };
    for (const auto& [reply, expected] : cases) {
        backend.script("GET", "/nested", reply);
        EXPECT_EQ(backend_failure([&] {
                      client()->request_json("GET", "/nested", std::nullopt, {.authenticated = true});
                  }),
                  expected);
    }
    EXPECT_TRUE(signed_in()) << "an unreadable 401 answer deleted the token";

    backend.script("POST", "/api/coaching-speech",
                   ScriptedReply::text(500, R"({"error": {"message": )" + deep + "}}", "application/json"));
    EXPECT_EQ(backend_failure([&] {
                  client()->request_bytes("POST", "/api/coaching-speech", Json::object(), {.authenticated = true});
              }),
              (ErrorFields{"The speech request failed.", 500, std::nullopt, std::nullopt, true}));

    const std::string at_the_bound = nested_arrays(MAX_JSON_NESTING_DEPTH);
    backend.script("GET", "/nested", ScriptedReply::text(200, at_the_bound, "application/json"));
    EXPECT_EQ(client()->request_json("GET", "/nested").first, Json::parse(at_the_bound));
}

TEST_F(LoopbackClientTest, AnErrorAnswersTextsAreCutToTheMessageBound) {
    const std::string markup = R"(<b>Closed</b><img src="http://127.0.0.1:1/pixel.png">)";
    const std::string at_the_bound = repeated("\u00e9", MAX_BACKEND_MESSAGE_LENGTH);
    const std::string cut = repeated("\u00e9", MAX_BACKEND_MESSAGE_LENGTH - 1) + "\u2026";
    const std::pair<std::string, std::string> cases[] = {
        {markup, markup},  // shown as plain text, so kept as sent
        {at_the_bound, at_the_bound},
        {at_the_bound + "x", cut},
        {std::string(3U << 20U, 'x'), std::string(MAX_BACKEND_MESSAGE_LENGTH - 1, 'x') + "\u2026"},
    };
    const std::string long_name = at_the_bound + "x";
    for (const auto& [sent, shown] : cases) {
        backend.script("POST", "/api/auth/login",
                       ScriptedReply::json(400, {{"error", {{"code", long_name}, {"message", sent}}},
                                                 {"requestId", long_name}}));
        EXPECT_EQ(backend_failure([&] { client()->request_json("POST", "/api/auth/login", Json::object()); }),
                  (ErrorFields{shown, 400, cut, cut}))
            << sent.substr(0, 80);
    }
    backend.script("POST", "/api/coaching-speech", ScriptedReply::json(400, {{"error", {{"message", long_name}}}}));
    EXPECT_EQ(backend_failure([&] { client()->request_bytes("POST", "/api/coaching-speech", Json::object()); }).message,
              cut);
}

TEST_F(LoopbackClientTest, ATokenThatCouldCarryAnotherHeaderIsNeverSent) {
    environment.store().put_secret(
        R"({"accessToken": "token\r\nX-Injected: yes", "expiresAt": "2999-01-01T00:00:00Z"})");
    EXPECT_EQ(backend_failure<AuthenticationRequired>([&] {
                  client()->request_json("GET", "/api/app/features", std::nullopt, {.authenticated = true});
              }),
              (ErrorFields{"Sign in to use AI coaching.", 401, "UNAUTHORIZED"}));
    EXPECT_EQ(environment.store().secret(), std::nullopt);

    const HttpRequest injected{.method = "GET",
                               .url = backend.base_url() + "/api/app/features",
                               .headers = {{"Authorization", "Bearer token\r\nX-Injected: yes"}},
                               .timeout_seconds = 10.0,
                               .max_response_bytes = MAX_JSON_RESPONSE_BYTES};
    EXPECT_THROW(standard_http_transport()->send(injected), TransportError);
    EXPECT_TRUE(backend.requests_to("/api/app/features").empty());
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
