#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>

#include "backend/backend_test_support.hpp"
#include "backend/client.hpp"
#include "foundation/log_capture.hpp"

namespace cantaro::backend {
namespace {

using testing::backend_failure;
using testing::ClientFixture;
using testing::ErrorFields;
using testing::header_of;
using Kind = TransportError::Kind;

struct RestClientTest : ::testing::Test, ClientFixture {
    test_support::LogCapture log;

    // The log messages, every duration written as "N": it depends on the machine.
    std::vector<std::string> log_lines() const {
        static const std::regex duration("duration_ms=[0-9]+");
        std::vector<std::string> lines;
        for (const auto& record : log.records()) {
            lines.push_back(std::regex_replace(record.message, duration, "duration_ms=N"));
        }
        return lines;
    }
};

TEST_F(RestClientTest, SendsCompactAsciiJsonWithItsHeaders) {
    transport->answer(200, R"({"ok": true, "requestId": "r-1"})");
    const Json payload = {{"b", "\u00e9\U0001F3B9"}, {"a", {1, 2.5, nullptr}}};
    const auto [reply, bytes] = client->request_json("POST", "/api/auth/login", payload);
    EXPECT_EQ(reply, Json::parse(R"({"ok": true, "requestId": "r-1"})"));
    const auto request = transport->last();
    EXPECT_EQ(request.url, "https://backend.test/api/auth/login");
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, R"({"b":"\u00e9\ud83c\udfb9","a":[1,2.5,null]})");
    EXPECT_EQ(bytes, request.body->size());
    EXPECT_EQ(request.timeout_seconds, 30.0);
    EXPECT_EQ(request.headers, (std::vector<std::pair<std::string, std::string>>{
                                   {"Accept", "application/json"}, {"Content-Type", "application/json"}}));
    EXPECT_EQ(log_lines(), std::vector<std::string>{"Backend request completed status=200 request_id=r-1 "
                                                    "duration_ms=N payload_bytes=" +
                                                    std::to_string(bytes)});
}

TEST_F(RestClientTest, OnlySignedInRequestsCarryTheToken) {
    sign_in("secret-token");
    transport->answer(200).answer(200);
    const auto [reply, bytes] =
        client->request_json("GET", "/api/app/features", std::nullopt, {.authenticated = true});
    EXPECT_EQ(reply, Json::object());
    EXPECT_EQ(bytes, 0U);
    EXPECT_EQ(header_of(transport->last(), "Authorization"), "Bearer secret-token");
    EXPECT_EQ(header_of(transport->last(), "Content-Type"), std::nullopt);
    EXPECT_EQ(transport->last().body, std::nullopt);
    client->request_json("POST", "/api/auth/login", Json::object());
    EXPECT_EQ(header_of(transport->last(), "Authorization"), std::nullopt);
}

TEST_F(RestClientTest, RefusalsBeforeSendingSendNothing) {
    CancellationFlag cancelled;
    cancelled.set();
    store->fail_reads("must not be read");
    EXPECT_EQ(backend_failure<RequestCancelled>([&] {
                  client->request_json("GET", "/x", std::nullopt,
                                       {.authenticated = true, .cancellation = &cancelled});
              }),
              (ErrorFields{"The request was cancelled."}));
    store->fail_reads(std::nullopt);
    EXPECT_EQ(backend_failure<SignInRequired>(
                  [&] { client->request_json("GET", "/x", std::nullopt, {.authenticated = true}); }),
              (ErrorFields{"Sign in to use AI coaching.", 401, "UNAUTHORIZED"}));
    client->token_store.save_access_token("old", testing::from_now(std::chrono::seconds(-1)));
    EXPECT_THROW(client->request_json("GET", "/x", std::nullopt, {.authenticated = true}), SignInRequired);
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(
            backend_failure([&] {
                client->request_json("POST", "/api/auth/login", Json{{"x", {bad}}});
            }),
            (ErrorFields{"The practice analysis contains invalid JSON values.", 400, "INVALID_REQUEST"}));
    }
    EXPECT_EQ(backend_failure([&] { client->request_json("POST", "/x", Json("\xff")); }).code,
              "INVALID_REQUEST");
    EXPECT_TRUE(transport->sent().empty());
}

TEST_F(RestClientTest, OnlyThePracticeAnalysisHasASizeLimit) {
    sign_in();
    // {"p":"..."} is 8 bytes around the text.
    const auto body_of = [](std::size_t bytes) { return Json{{"p", std::string(bytes - 8, 'x')}}; };
    EXPECT_EQ(backend_failure([&] {
                  client->request_json("POST", PRACTICE_ANALYSIS_PATH, body_of(1000000),
                                       {.authenticated = true});
              }),
              (ErrorFields{"The practice analysis is too large.", 413, "PAYLOAD_TOO_LARGE"}));
    EXPECT_TRUE(transport->sent().empty());
    transport->answer(200).answer(200);
    EXPECT_EQ(
        client->request_json("POST", PRACTICE_ANALYSIS_PATH, body_of(999999), {.authenticated = true}).second,
        999999U);
    EXPECT_EQ(client->request_json("POST", "/api/other", body_of(2000000)).second, 2000000U);
}

TEST_F(RestClientTest, SuccessfulAnswersOfEveryJsonKind) {
    const std::pair<const char*, Json> cases[] = {
        {"", Json::object()}, {"[1,2]", Json::array({1, 2})}, {"7", Json(7)}, {"\"x\"", Json("x")}};
    for (const auto& [body, decoded] : cases) {
        transport->answer(200, body);
        EXPECT_EQ(client->request_json("GET", "/x").first, decoded) << body;
    }
    transport->answer(304);
    EXPECT_EQ(client->request_json("GET", "/x").first, Json::object());
}

TEST_F(RestClientTest, ErrorAnswersBecomeBackendErrors) {
    struct Case {
        int status;
        const char* body;
        ErrorFields expected;
    };
    const Case cases[] = {
        {400,
         R"({"error": {"code": "BAD", "message": "Nope."}, "requestId": "r-2"})",
         {"Nope.", 400, "BAD", "r-2"}},
        {422, R"({"error": "Plain words."})", {"Plain words.", 422}},
        {422, R"({"error": ""})", {"", 422}},
        {400, R"({"error": {"code": "BAD", "message": ""}})", {"The request failed.", 400, "BAD"}},
        {400, R"({"error": {"message": null}})", {"The request failed.", 400}},
        {404, "", {"The request failed.", 404}},
        {404, R"({"requestId": "r-3"})", {"The request failed.", 404, std::nullopt, "r-3"}},
        {400, R"({"error": 5})", {"The request failed.", 400}},
        {400, R"(["not", "a", "map"])", {"The request failed.", 400}},
        {500, "{}", {"The request failed.", 500, std::nullopt, std::nullopt, true}},
        {502, "{}", {"The request failed.", 502, std::nullopt, std::nullopt, true}},
        {503, "{}", {"The request failed.", 503, std::nullopt, std::nullopt, true}},
        {504, "{}", {"The request failed.", 504}},
        {502,
         "<html>Bad gateway</html>",
         {"Cantaro returned an invalid response.", 502, std::nullopt, std::nullopt, true}},
        {200, "<html>", {"Cantaro returned an invalid response.", 200}},
    };
    for (const auto& [status, body, expected] : cases) {
        transport->answer(status, body);
        EXPECT_EQ(backend_failure([&] { client->request_json("GET", "/x"); }), expected)
            << status << " " << body;
    }
}

TEST_F(RestClientTest, ALoggedFailureNamesItsFieldsAndAnalysisId) {
    transport->answer(503, R"({"error": {"code": "BUSY"}, "requestId": "r-9"})");
    EXPECT_THROW(client->request_json("POST", "/x", Json::object(), {.analysis_id = "a-1"}), BackendError);
    EXPECT_EQ(log_lines(),
              std::vector<std::string>{"Backend request failed status=503 code=BUSY request_id=r-9 "
                                       "duration_ms=N payload_bytes=2 analysis_id=a-1"});
    transport->answer(502, "<html>");
    EXPECT_THROW(client->request_json("POST", "/x"), BackendError);
    EXPECT_EQ(log_lines().size(), 1U) << "an undecodable answer is not logged";
}

TEST_F(RestClientTest, A401DeletesTheTokenItSent) {
    sign_in("refused");
    transport->answer(401, R"({"error": {"code": "EXPIRED", "message": "Session over."}})");
    EXPECT_EQ(backend_failure<AuthenticationRequired>(
                  [&] { client->request_json("GET", "/x", std::nullopt, {.authenticated = true}); }),
              (ErrorFields{"Session over.", 401, "EXPIRED"}));
    EXPECT_FALSE(has_token());
}

TEST_F(RestClientTest, A401LeavesATokenStoredMeanwhile) {
    sign_in("refused");
    transport->during_transfer([this] { sign_in("newer"); });
    transport->answer(401, "{}");
    EXPECT_THROW(client->request_json("GET", "/x", std::nullopt, {.authenticated = true}),
                 AuthenticationRequired);
    EXPECT_EQ(client->token_store.get_access_token()->value, "newer");
}

TEST_F(RestClientTest, A401ToAnUnauthenticatedRequestSignsOut) {
    sign_in();
    transport->answer(401, R"({"error": {"message": "Wrong password."}})");
    EXPECT_EQ(backend_failure<AuthenticationRequired>([&] {
                  client->request_json("POST", "/api/auth/login");
              }).message,
              "Wrong password.");
    EXPECT_FALSE(has_token());
}

TEST_F(RestClientTest, A401WithoutJsonKeepsTheToken) {
    sign_in();
    transport->answer(401, "<html>");
    const auto failure =
        backend_failure([&] { client->request_json("GET", "/x", std::nullopt, {.authenticated = true}); });
    EXPECT_EQ(failure, (ErrorFields{"Cantaro returned an invalid response.", 401}));
    EXPECT_TRUE(has_token());
}

TEST_F(RestClientTest, ACancellationDuringTheTransferDropsTheAnswer) {
    sign_in();
    CancellationFlag cancellation;
    transport->during_transfer([&] { cancellation.set(); });
    transport->answer(401, R"({"error": "no"})");
    EXPECT_THROW(client->request_json("GET", "/x", std::nullopt,
                                      {.authenticated = true, .cancellation = &cancellation}),
                 RequestCancelled);
    EXPECT_TRUE(has_token());
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(RestClientTest, TransportFailuresMapByKind) {
    const std::pair<Kind, ErrorFields> json_cases[] = {
        {Kind::TIMEOUT, {"The coaching request timed out.", std::nullopt, std::nullopt, std::nullopt, true}},
        {Kind::TLS_FAILURE, {"A secure connection to Cantaro could not be established."}},
        {Kind::UNREACHABLE,
         {"Cantaro could not be reached.", std::nullopt, std::nullopt, std::nullopt, true}},
    };
    for (const auto& [kind, expected] : json_cases) {
        transport->fail(kind);
        EXPECT_EQ(backend_failure([&] { client->request_json("GET", "/x"); }), expected);
    }
    transport->fail(Kind::TIMEOUT);
    EXPECT_EQ(backend_failure([&] { client->request_json("POST", "/x", std::nullopt, {.purpose = "sign-in"}); }),
              (ErrorFields{"The sign-in request timed out.", std::nullopt, std::nullopt, std::nullopt, true}));
    const std::pair<Kind, ErrorFields> speech_cases[] = {
        {Kind::TIMEOUT, {"The speech request timed out.", std::nullopt, std::nullopt, std::nullopt, true}},
        {Kind::TLS_FAILURE,
         {"Cantaro speech could not be reached.", std::nullopt, std::nullopt, std::nullopt, true}},
        {Kind::UNREACHABLE,
         {"Cantaro speech could not be reached.", std::nullopt, std::nullopt, std::nullopt, true}},
    };
    for (const auto& [kind, expected] : speech_cases) {
        transport->fail(kind);
        EXPECT_EQ(backend_failure([&] { client->request_bytes("POST", "/x"); }), expected);
    }
    transport->fail(Kind::RESPONSE_TOO_LARGE, 200);
    EXPECT_EQ(backend_failure([&] { client->request_json("GET", "/x"); }),
              (ErrorFields{"Cantaro returned an invalid response.", 200}));
    transport->fail(Kind::OTHER);
    EXPECT_THROW(
        {
            try {
                client->request_json("GET", "/x");
            } catch (const BackendError&) {
                ADD_FAILURE() << "an unknown transport failure passes unchanged";
            }
        },
        TransportError);
}

TEST_F(RestClientTest, BytesComeBackUnchangedWithTheirHeaders) {
    sign_in();
    const std::string audio("RIFF\0\0\0\0WAVE", 12);
    transport->answer(200, audio, {{"X-TTS-Cache", "hit"}, {"x-tts-model", "m1"}, {"X-TTS-Voice", "v"}});
    const auto [bytes, headers] =
        client->request_bytes("POST", "/api/coaching-speech", Json{{"sessionId", "s"}},
                              {.authenticated = true, .accept = "audio/wav"});
    EXPECT_EQ(bytes, audio);
    EXPECT_EQ(headers.at("x-tts-model"), "m1");
    EXPECT_EQ(header_of(transport->last(), "Accept"), "audio/wav");
    EXPECT_EQ(log_lines(),
              std::vector<std::string>{"Backend speech completed status=200 duration_ms=N cache=hit "
                                       "model=none voice=v audio_duration_ms=none"});
    transport->answer(200);
    EXPECT_EQ(client->request_bytes("GET", "/x").first, "");
    EXPECT_EQ(header_of(transport->last(), "Accept"), "application/octet-stream");
}

TEST_F(RestClientTest, SpeechErrorAnswersReadOnlyAnErrorObject) {
    struct Case {
        int status;
        const char* body;
        ErrorFields expected;
    };
    const Case cases[] = {
        {503, "<html>", {"The speech request failed.", 503, std::nullopt, std::nullopt, true}},
        {504, "", {"The speech request failed.", 504, std::nullopt, std::nullopt, true}},
        {400, R"({"error": "Plain words."})", {"The speech request failed.", 400}},
        {400, R"({"error": {"code": "E", "message": ""}, "requestId": "r"})", {"", 400, "E", "r"}},
        {429, R"({"error": {"code": "SLOW"}})", {"The speech request failed.", 429, "SLOW"}},
    };
    for (const auto& [status, body, expected] : cases) {
        transport->answer(status, body);
        EXPECT_EQ(backend_failure([&] { client->request_bytes("POST", "/x"); }), expected) << body;
    }
    EXPECT_EQ(log_lines().back(), "Backend speech failed status=429 code=SLOW request_id=none duration_ms=N");
    sign_in();
    transport->answer(401);
    EXPECT_EQ(backend_failure<AuthenticationRequired>(
                  [&] { client->request_bytes("POST", "/x", std::nullopt, {.authenticated = true}); }),
              (ErrorFields{"The speech request failed.", 401}));
    EXPECT_FALSE(has_token());
}

}  // namespace
}  // namespace cantaro::backend
