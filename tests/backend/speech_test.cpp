#include "backend/speech.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "backend/backend_test_support.hpp"
#include "foundation/log_capture.hpp"
#include "support/backend_environment.hpp"
#include "support/fake_backend.hpp"

namespace cantaro::backend {
namespace {

using test_support::BackendTestEnvironment;
using test_support::FakeBackend;
using test_support::ScriptedReply;
using test_support::wav_audio;
using testing::backend_failure;
using testing::ErrorFields;

const Json SEGMENT = {{"text", "Well done."}, {"index", 1}, {"session_id", "s-1"}};

struct SpeechTest : ::testing::Test {
    FakeBackend backend;
    FakeBackend piper;
    BackendTestEnvironment environment{backend};
    test_support::LogCapture log;

    SpeechTest() {
        environment.environment().set("PIPER_BASE_URL", piper.base_url());
        backend.set_speech_features(true, piper.base_url() + "//");
    }

    std::shared_ptr<CantaroRestClient> rest() {
        return std::make_shared<CantaroRestClient>(BackendConfiguration::from_environment(),
                                                   KeyringTokenStore());
    }
    FallbackCoachingSpeechProvider fallback(FallbackSpeechOptions options = {}) {
        return FallbackCoachingSpeechProvider(rest(), std::move(options));
    }
    bool logged(const std::string& text) const {
        for (const auto& record : log.records()) {
            if (record.message == text) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(SpeechTest, BackendSpeechNamesTheSegmentWithoutItsText) {
    environment.sign_in();
    const SpeechAudio audio = fallback({.language_code = "de_AT"}).speak(SEGMENT);
    EXPECT_EQ(audio.audio, wav_audio());
    EXPECT_EQ(audio.provider, "Cantaro");
    EXPECT_EQ(audio.headers.at("X-TTS-Voice"), "fake-voice");
    const auto request = backend.requests_to("/api/coaching-speech").at(0);
    EXPECT_EQ(request.body, R"({"sessionId":"s-1","segmentIndex":1,"languageCode":"de-DE"})");
    EXPECT_EQ(request.header("Accept"), "audio/wav");
    EXPECT_TRUE(piper.requests().empty());
}

TEST_F(SpeechTest, WithBackendSpeechOffTheLocalServerSpeaksTheText) {
    environment.sign_in();
    backend.set_speech_features(false, piper.base_url() + "/voices//");
    piper.script("POST", "/voices/synthesize",
                 ScriptedReply{.body = wav_audio(), .content_type = "audio/wav"});
    const Json segment = {{"text", "  Bravo \u00e9l\u00e8ve  "}, {"index", 0}, {"session_id", nullptr}};
    const SpeechAudio audio = fallback().speak(segment);
    EXPECT_EQ(audio.provider, "Piper");
    const auto request = piper.requests_to("/voices/synthesize").at(0);
    EXPECT_EQ(request.body, R"({"text":"Bravo \u00e9l\u00e8ve"})");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Accept"), "audio/wav");
    EXPECT_TRUE(backend.requests_to("/api/coaching-speech").empty());
}

TEST_F(SpeechTest, OnlyTheLiteralTrueSwitchesBackendSpeechOn) {
    environment.sign_in();
    for (const char* enabled : {"1", "\"true\"", "null", "false"}) {
        backend.script(
            "GET", "/api/app/features",
            ScriptedReply{.body = std::string(R"({"features": {"geminiTts": {"enabled": )") + enabled +
                                  R"(}, "piperTts": {"baseUrl": ")" + piper.base_url() + R"("}}})"});
        EXPECT_EQ(fallback().speak(SEGMENT).provider, "Piper") << enabled;
    }
    EXPECT_TRUE(backend.requests_to("/api/coaching-speech").empty());
}

TEST_F(SpeechTest, OddFeatureAnswersUseTheDefaultLocalServer) {
    environment.sign_in();
    FakeBackend elsewhere;
    for (const char* features : {"[]", R"({"features": null})", R"({"features": []})",
                                 R"({"features": {"piperTts": {"baseUrl": 5}}})",
                                 R"({"features": {"piperTts": "http://x.test"}})"}) {
        backend.script("GET", "/api/app/features", ScriptedReply{.body = features});
        EXPECT_EQ(fallback({.default_piper_base_url = elsewhere.base_url()}).speak(SEGMENT).provider,
                  "Piper");
    }
    EXPECT_EQ(elsewhere.requests_to("/synthesize").size(), 5U);
    EXPECT_TRUE(piper.requests().empty()) << "the given default wins over PIPER_BASE_URL";
}

TEST_F(SpeechTest, AnAdvertisedAddressIsUsedOnlyWhenItIsAPlainWebAddress) {
    environment.sign_in();
    for (const std::string bad :
         {"file:///etc/passwd", "http://user:secret@127.0.0.1:1", "gopher://127.0.0.1"}) {
        backend.set_speech_features(false, bad);
        EXPECT_EQ(fallback().speak(SEGMENT).provider, "Piper") << bad;
    }
    EXPECT_EQ(piper.requests_to("/synthesize").size(), 3U);
}

TEST_F(SpeechTest, AFailedFeatureQueryFallsBackToTheDefaultServer) {
    environment.sign_in();
    backend.script("GET", "/api/app/features", ScriptedReply::json(503, {{"error", {{"code", "DOWN"}}}}));
    EXPECT_EQ(fallback().speak(SEGMENT).provider, "Piper");
    EXPECT_TRUE(logged("Speech feature discovery failed code=DOWN; using local Piper"));
}

TEST_F(SpeechTest, SigningInAndCancellingEndTheCallWithoutLocalSpeech) {
    EXPECT_EQ(backend_failure<AuthenticationRequired>([&] { fallback().speak(SEGMENT); }).status, 401);
    environment.sign_in();
    backend.script("POST", "/api/coaching-speech",
                   ScriptedReply::json(401, {{"error", {{"message", "Expired."}}}}));
    EXPECT_EQ(backend_failure<AuthenticationRequired>([&] { fallback().speak(SEGMENT); }).message,
              "Expired.");
    environment.sign_in();
    CancellationFlag cancellation;
    backend.script(
        "POST", "/api/coaching-speech",
        ScriptedReply{.body = wav_audio(), .before_reply = [&cancellation] { cancellation.set(); }});
    EXPECT_THROW(fallback().speak(SEGMENT, &cancellation), RequestCancelled);
    EXPECT_TRUE(piper.requests().empty());
}

TEST_F(SpeechTest, FailingBackendSpeechFallsBackToTheAdvertisedServer) {
    environment.sign_in();
    const std::pair<ScriptedReply, const char*> failures[] = {
        {ScriptedReply::text(200, "RIFF1234WAV", "audio/wav"), "code=AI_PROVIDER_ERROR request_id=none"},
        {ScriptedReply::text(200, "RIFX1234WAVE", "audio/wav"), "code=AI_PROVIDER_ERROR request_id=none"},
        {ScriptedReply::json(504, {{"error", {{"code", "SLOW"}}}, {"requestId", "r-5"}}),
         "code=SLOW request_id=r-5"},
    };
    for (const auto& [reply, fields] : failures) {
        backend.script("POST", "/api/coaching-speech", reply);
        EXPECT_EQ(fallback().speak(SEGMENT).provider, "Piper");
        EXPECT_TRUE(logged(std::string("Cloud speech failed ") + fields + "; falling back to Piper"))
            << fields;
    }
    backend.script("POST", "/api/coaching-speech",
                   ScriptedReply::text(200, std::string("RIFF1234WAVE"), "audio/wav"));
    EXPECT_EQ(fallback().speak(SEGMENT).provider, "Cantaro") << "twelve bytes with both tags pass";
}

TEST_F(SpeechTest, ASegmentWithoutItsKeysIsNoBackendError) {
    environment.sign_in();
    for (const Json& segment : {Json{{"text", "x"}, {"index", 0}}, Json{{"text", "x"}, {"session_id", "s"}},
                                Json{{"index", "one"}, {"session_id", "s"}}}) {
        try {
            fallback().speak(segment);
            ADD_FAILURE() << segment;
        } catch (const BackendError&) {
            ADD_FAILURE() << "a backend error for " << segment;
        } catch (const std::invalid_argument&) {
        }
    }
    EXPECT_TRUE(piper.requests().empty());
    EXPECT_TRUE(backend.requests_to("/api/coaching-speech").empty());
    fallback().speak(Json{{"index", " 2 "}, {"session_id", "s"}});
    EXPECT_EQ(backend.requests_to("/api/coaching-speech").at(0).json()["segmentIndex"], 2);
}

TEST_F(SpeechTest, LocalSpeechFailures) {
    const PiperCoachingSpeechProvider local(piper.base_url());
    EXPECT_EQ(
        backend_failure([&] {
            local.speak(Json{{"text", " \n "}});
        }),
        (ErrorFields{"No feedback text was supplied to Piper.", std::nullopt, "PIPER_INVALID_REQUEST"}));
    EXPECT_EQ(backend_failure([&] { local.speak(Json::object()); }).code, "PIPER_INVALID_REQUEST");
    EXPECT_TRUE(piper.requests().empty());

    const ErrorFields unavailable{"The speech voice on this computer is not available.", std::nullopt,
                                  "PIPER_UNAVAILABLE", std::nullopt, true};
    piper.script("POST", "/synthesize", ScriptedReply::text(500, "oops"));
    EXPECT_EQ(backend_failure([&] { local.speak(SEGMENT); }), unavailable);
    piper.script("POST", "/synthesize", ScriptedReply{.hang = true});
    EXPECT_EQ(backend_failure([&] { PiperCoachingSpeechProvider(piper.base_url(), 0.3).speak(SEGMENT); }),
              unavailable);
    std::string gone;
    {
        FakeBackend closed;
        gone = closed.base_url();
    }
    EXPECT_EQ(backend_failure([&] { PiperCoachingSpeechProvider(gone).speak(SEGMENT); }), unavailable);

    piper.script("POST", "/synthesize", ScriptedReply::text(200, "not audio", "audio/wav"));
    EXPECT_EQ(backend_failure([&] { local.speak(SEGMENT); }),
              (ErrorFields{"The speech voice on this computer returned unusable audio.", std::nullopt,
                           "PIPER_INVALID_AUDIO"}));

    CancellationFlag cancellation;
    piper.script("POST", "/synthesize",
                 ScriptedReply{.body = wav_audio(), .before_reply = [&cancellation] { cancellation.set(); }});
    EXPECT_THROW(local.speak(SEGMENT, &cancellation), RequestCancelled);
    const auto sent = piper.requests().size();
    EXPECT_THROW(local.speak(SEGMENT, &cancellation), RequestCancelled);
    EXPECT_EQ(piper.requests().size(), sent) << "a set flag sends nothing";
}

TEST_F(SpeechTest, TheLocalTimeoutComesFromItsArgumentOrTheEnvironment) {
    EXPECT_EQ(PiperCoachingSpeechProvider(" http://h.test/ ").timeout_seconds, 10.0);
    EXPECT_EQ(PiperCoachingSpeechProvider(" http://h.test/ ").base_url, "http://h.test");
    environment.environment().set("PIPER_TTS_TIMEOUT_SECONDS", "2.5");
    EXPECT_EQ(PiperCoachingSpeechProvider("http://h.test").timeout_seconds, 2.5);
    EXPECT_EQ(PiperCoachingSpeechProvider("http://h.test", 4.0).timeout_seconds, 4.0);
    for (const char* text : {"", "soon"}) {
        environment.environment().set("PIPER_TTS_TIMEOUT_SECONDS", text);
        EXPECT_THROW(PiperCoachingSpeechProvider("http://h.test"), std::invalid_argument) << text;
    }
    // The refusal names the setting the learner gave.
    for (const auto& [text, message] : std::vector<std::pair<const char*, const char*>>{
             {"0", "PIPER_TTS_TIMEOUT_SECONDS must be positive."},
             {"-1", "PIPER_TTS_TIMEOUT_SECONDS must be positive."},
             {"nan", "PIPER_TTS_TIMEOUT_SECONDS must be positive."},
             {"inf", "PIPER_TTS_TIMEOUT_SECONDS must be at most 3600 seconds."}}) {
        environment.environment().set("PIPER_TTS_TIMEOUT_SECONDS", text);
        try {
            PiperCoachingSpeechProvider("http://h.test");
            ADD_FAILURE() << text << " accepted";
        } catch (const ConfigurationError& error) {
            EXPECT_EQ(error.message(), message) << text;
        }
    }
    EXPECT_THROW(PiperCoachingSpeechProvider("http://h.test", 0.0), ConfigurationError);
}

TEST_F(SpeechTest, TheDefaultLocalServerComesFromTheEnvironmentOrTheBuild) {
    EXPECT_EQ(fallback().default_piper_base_url, piper.base_url());
    environment.environment().set("PIPER_BASE_URL", "");
    EXPECT_EQ(fallback().default_piper_base_url, BUILT_IN_PIPER_BASE_URL);
    EXPECT_EQ(fallback({.default_piper_base_url = ""}).default_piper_base_url, BUILT_IN_PIPER_BASE_URL);
    EXPECT_EQ(fallback({.default_piper_base_url = "http://given.test"}).default_piper_base_url,
              "http://given.test");
}

}  // namespace
}  // namespace cantaro::backend
