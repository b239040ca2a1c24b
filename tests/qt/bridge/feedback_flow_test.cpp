// A coaching request from the learner's yes to the end of its spoken
// feedback, against the fake backend and its local speech server, played
// through the fake "aplay" and through Qt Multimedia.
#include <gtest/gtest.h>

#include "feedback_fixture.hpp"
#include "foundation/log_capture.hpp"
#include "view_host.hpp"

namespace cantaro::qt::test_support {
namespace {

using cantaro::test_support::LogCapture;

const QString PLAYED_BY_CANTARO = "Spoken feedback played with Cantaro";

// A coaching answer of the fake backend with these spoken segments.
ScriptedReply coaching_reply(const Json& segments) {
    return ScriptedReply::json(200, {{"coaching",
                                      {{"summary", "Three things to hear."},
                                       {"strengths", {"Even tempo."}},
                                       {"improvements", {"Hold the long notes."}},
                                       {"speech_segments", segments}}},
                                     {"generation", {{"provider", "fake"}, {"model", "coach-1"}}},
                                     {"requestId", "req-9"},
                                     {"sessionId", "session-9"}});
}

const Json THREE_SEGMENTS = {{{"text_to_speech", "First."}, {"measures", {1}}},
                             {{"text_to_speech", "Second."}, {"measures", {2}}},
                             {{"text_to_speech", "Third."}, {"measures", Json::array()}}};

QStringList playing_statuses(const QStringList& statuses) {
    QStringList playing;
    for (const auto& status : statuses) {
        if (status.startsWith("Playing") || status.startsWith("Spoken")) {
            playing.append(status);
        }
    }
    return playing;
}

using FlowTest = FeedbackTest;

TEST_F(FlowTest, ACoachingReplyFillsThePanelAndSpeaksThroughAplay) {
    play_through_aplay("plughw:CARD=Speakers, DEV=0");
    ask_for_coaching(round_scoring(40, 12.5));
    EXPECT_EQ(bridge->status(), "Analyzing the last 2 practice round(s)\u2026");
    ASSERT_TRUE(wait_for_ready());

    EXPECT_EQ(bridge->resultScore(), 40);
    EXPECT_EQ(bridge->resultTiming(), "12 ms");
    EXPECT_EQ(bridge->resultSummary(), "A solid round with a few slips.");
    EXPECT_EQ(bridge->resultStrengths(), "\u2022 Even tempo through the section.");
    EXPECT_EQ(bridge->resultImprovements(), "\u2022 Keep the left hand steady in the focus bars.");
    EXPECT_EQ(bridge->resultProvider(), "coach-1 via fake");
    EXPECT_EQ(bridge->resultSpeechStatus(), PLAYED_BY_CANTARO);
    EXPECT_EQ(bridge->status(), "Score 40%: A solid round with a few slips.");
    EXPECT_FALSE(state->practice_analyzing());
    EXPECT_FALSE(bridge->_waiting_for_speech_start);
    EXPECT_EQ(emitted->count("practiceResultReady"), 1);

    ASSERT_EQ(aplay.runs(), 1);
    EXPECT_EQ(aplay.arguments(1), QStringList({"-q", "-D", "plughw:CARD=Speakers, DEV=0", "-"}));
    EXPECT_EQ(aplay.input(1), QByteArray::fromStdString(cantaro::test_support::wav_audio()));
    const auto spoken = backend->requests_to("/api/coaching-speech").at(0).json();
    EXPECT_EQ(spoken.at("segmentIndex"), 0);
}

TEST_F(FlowTest, SegmentsPlayInOrderThroughAplay) {
    play_through_aplay();
    backend->script("POST", "/api/practice-analysis", coaching_reply(THREE_SEGMENTS));
    backend->set_speech_features(false, backend->base_url());
    const auto spoken = [](std::int64_t level) {
        return cantaro::test_support::wav_file({.frame_rate = 16000, .data = cantaro::test_support::samples(2, {level, -level})});
    };
    backend->script("POST", "/synthesize", ScriptedReply{.body = spoken(1000).toStdString(), .content_type = "audio/wav"});
    ask_for_coaching();
    const auto statuses = speech_statuses_until([&] { return emitted->count("practiceResultReady") == 1; });

    EXPECT_EQ(playing_statuses(statuses),
              QStringList({"Playing spoken feedback (1/3)", "Playing spoken feedback (2/3)",
                           "Playing spoken feedback (3/3)", "Spoken feedback played with Piper"}));
    QStringList texts;
    for (const auto& request : backend->requests_to("/synthesize")) {
        texts.append(QString::fromStdString(request.json().at("text").get<std::string>()));
    }
    EXPECT_EQ(texts, QStringList({"First.", "Second.", "Third."}));
    EXPECT_EQ(aplay.input(3), spoken(1000));
}

TEST_F(FlowTest, TheExternalPlayerGetsTheWavAtTheGivenVolume) {
    const auto spoken = [](std::int64_t level) {
        return cantaro::test_support::wav_file({.data = cantaro::test_support::samples(2, {level, -level})});
    };
    bridge->_play_practice_feedback_with_alsa(spoken(1000), "default", 0.5);
    ASSERT_TRUE(wait_until([&] { return aplay.runs() == 1; }, FEEDBACK_WAIT));
    EXPECT_EQ(aplay.input(1), spoken(500));
}

TEST_F(FlowTest, SegmentsPlayInProcessThroughQtMultimedia) {
    const LogCapture log;
    backend->script("POST", "/api/practice-analysis", coaching_reply(THREE_SEGMENTS));
    ask_for_coaching();
    const auto statuses = speech_statuses_until([&] { return emitted->count("practiceResultReady") == 1; });

    EXPECT_EQ(playing_statuses(statuses),
              QStringList({"Playing spoken feedback (1/3)", "Playing spoken feedback (2/3)",
                           "Playing spoken feedback (3/3)", PLAYED_BY_CANTARO}));
    EXPECT_EQ(aplay.runs(), 0);
    int completed = 0;
    for (const auto& record : log.records()) {
        completed += record.message.starts_with("Speech playback completed") ? 1 : 0;
        EXPECT_FALSE(record.message.starts_with("Speech playback watchdog")) << record.message;
    }
    EXPECT_EQ(completed, 3);
}

TEST_F(FlowTest, ABackendSpeechFailureFallsBackToTheLocalServer) {
    play_through_aplay();
    backend->script("POST", "/api/coaching-speech", ScriptedReply::json(503, {{"error", "busy"}}));
    ask_for_coaching();
    ASSERT_TRUE(wait_for_ready());
    EXPECT_EQ(bridge->resultSpeechStatus(), "Spoken feedback played with Piper");
    EXPECT_EQ(backend->requests_to("/synthesize").size(), 1U);
}

TEST_F(FlowTest, ASpeechFailureEndsTheSpokenFeedback) {
    play_through_aplay();
    backend->script("POST", "/api/coaching-speech", ScriptedReply::json(500, {{"error", "down"}}));
    backend->script("POST", "/synthesize", ScriptedReply::json(500, {{"error", "down"}}));
    ask_for_coaching();
    ASSERT_TRUE(wait_for_ready());
    EXPECT_EQ(bridge->resultSpeechStatus(),
              "No spoken feedback: The speech voice on this computer is not available.");
    EXPECT_EQ(aplay.runs(), 0);
    EXPECT_FALSE(state->practice_analyzing());
    EXPECT_FALSE(bridge->_waiting_for_speech_start);
}

TEST_F(FlowTest, AFailedCoachingRequestStaysOnTheStatusLine) {
    backend->script("POST", "/api/practice-analysis",
                    ScriptedReply::json(500, {{"error", {{"code", "AI_FAILED"}}}, {"requestId", "req-77"}}));
    ask_for_coaching();
    ASSERT_TRUE(wait_until([&] { return !state->practice_analyzing(); }, FEEDBACK_WAIT));
    ASSERT_TRUE(wait_until([&] { return bridge->status().startsWith("AI coaching"); }, FEEDBACK_WAIT));
    EXPECT_EQ(bridge->status(), "AI coaching temporarily failed. Your local analysis was kept. Request ID: req-77");
    EXPECT_EQ(bridge->resultTiming(), "\u2014");
    EXPECT_EQ(emitted->count("practiceResultReady"), 0);
    EXPECT_EQ(emitted->count("practiceResultChanged"), 0);
    // The question comes back, so the rounds' local result stays in view.
    EXPECT_TRUE(bridge->practiceCoachPromptVisible());
    EXPECT_EQ(bridge->practiceCoachError(), bridge->status());
}

// "Could not be reached" is kept for an answer that never came.
TEST_F(FlowTest, AnAnswerTheCoachCannotUseIsNamedForWhatItWas) {
    const std::pair<std::function<void()>, QString> cases[] = {
        {[&] { backend->script("POST", "/api/practice-analysis", ScriptedReply::text(200, "<html>", "text/html")); },
         "Cantaro answered with something it could not read. Your local analysis was kept."},
        {[&] { backend->script("POST", "/api/practice-analysis", ScriptedReply::json(200, {{"coaching", "Good."}})); },
         "AI coaching is temporarily unavailable. You can retry later."},
        {[&] {
             backend->script("POST", "/api/practice-analysis",
                             ScriptedReply::json(418, {{"error", {{"message", "I am a teapot."}}}}));
         },
         "Cantaro answered with something it could not read. Your local analysis was kept."},
        // Last: the backend is gone, so its port refuses the connection.
        {[&] { backend.reset(); }, "Cantaro could not be reached. Your local analysis was kept."},
    };
    for (const auto& [answer, says] : cases) {
        answer();
        ask_for_coaching();
        ASSERT_TRUE(wait_until([&] { return bridge->practiceCoachPromptVisible(); }, FEEDBACK_WAIT)) << says.toStdString();
        EXPECT_EQ(bridge->status(), says);
        EXPECT_EQ(bridge->practiceCoachError(), says);
    }
}

TEST_F(FlowTest, WithoutASignInTheQuestionComesBackSayingSo) {
    backend::KeyringTokenStore().clear_access_token();
    ask_for_coaching();
    ASSERT_TRUE(wait_until([&] { return bridge->practiceCoachPromptVisible(); }, FEEDBACK_WAIT));
    const QString sign_in = "Sign in on the Account page to use AI coaching. Your local analysis was kept.";
    EXPECT_EQ(bridge->status(), sign_in);
    EXPECT_EQ(bridge->practiceCoachError(), sign_in);
    EXPECT_EQ(bridge->pendingPracticeAssessment().value("score"), 40);
    EXPECT_FALSE(state->practice_analyzing());
    EXPECT_TRUE(backend->requests_to("/api/practice-analysis").empty());
    bridge->respondToPracticeAnalysis(false);
    EXPECT_FALSE(bridge->practiceCoachPromptVisible());
    EXPECT_TRUE(bridge->practiceCoachError().isEmpty());
}

// The account view then shows the sign-in form under a message that says so.
TEST_F(FlowTest, ARefusedSignInShowsAsSignedOut) {
    struct Refusal {
        const char* request;
        std::function<void()> refuse;
        std::function<QString()> feedback;
        QString says;
    };
    const Refusal refusals[] = {
        {"coaching", [&] { backend->revoke_tokens(); }, [&] { return bridge->status(); },
         "Your session expired. Sign in again to use AI coaching."},
        {"speech",
         [&] {
             backend->script("POST", "/api/coaching-speech",
                             ScriptedReply::json(401, {{"error", {{"message", "Signed out."}}}}));
         },
         [&] { return bridge->resultSpeechStatus(); }, "Your session expired. Sign in again."},
    };
    backend->add_account("ann@example.org", "long enough password");
    ViewHost host(bridge.get(), QSize(1280, 800));
    const auto* account = host.show("AccountView.qml");
    ASSERT_NE(account, nullptr);
    const auto* form = account->findChild<QObject*>("signInForm");
    const auto* message = account->findChild<QObject*>("authenticationMessage");
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.request);
        ASSERT_TRUE(bridge->login("ann@example.org", "long enough password"));
        ASSERT_TRUE(wait_until([&] { return bridge->signedIn() && !bridge->authenticationInProgress(); },
                               FEEDBACK_WAIT));
        EXPECT_EQ(message->property("text").toString(), "Signed in \u00B7 AI coaching enabled");
        EXPECT_FALSE(form->property("visible").toBool());

        refusal.refuse();
        ask_for_coaching();
        ASSERT_TRUE(wait_until([&] { return !bridge->signedIn(); }, FEEDBACK_WAIT));
        EXPECT_EQ(refusal.feedback(), refusal.says);
        EXPECT_FALSE(environment.store().secret().has_value());
        EXPECT_TRUE(form->property("visible").toBool());
        EXPECT_EQ(message->property("text").toString(), "Signed out");
        EXPECT_FALSE(bridge->authenticationError());
    }
}

TEST_F(FlowTest, ClosingEndsACoachingRequestInFlight) {
    // A request that is not ended would hold closing for an hour.
    environment.environment().set("CANTARO_BACKEND_TIMEOUT_SECONDS", "3600");
    backend->script("POST", "/api/practice-analysis", ScriptedReply{.hang = true});
    ask_for_coaching();
    ASSERT_TRUE(wait_until([&] { return backend->requests_to("/api/practice-analysis").size() == 1; }, FEEDBACK_WAIT));
    emitted->clear();
    bridge->close();
    deliver_posted_events();
    EXPECT_TRUE(emitted->names().isEmpty());
    EXPECT_EQ(bridge->status(), "Analyzing the last 2 practice round(s)\u2026");
}

TEST_F(FlowTest, WithoutTheRuntimeYesShowsTheFailureAtOnce) {
    const auto alone = std::make_unique<FeedbackProbe>(BridgeServices{.progress_path = directory.path() / "p.json"});
    alone->_pending_practice_feedback = PendingPracticeFeedback{round_scoring(5), {round_scoring(5)}};
    alone->respondToPracticeAnalysis(true);
    EXPECT_EQ(alone->status(), "AI coaching is temporarily unavailable. Your local analysis was kept.");
    EXPECT_TRUE(alone->practiceCoachPromptVisible());
    EXPECT_EQ(alone->practiceCoachError(), alone->status());
}

TEST_F(FlowTest, DismissingDuringSpeechStopsThePlayer) {
    play_through_aplay();
    aplay.set_mode("hang");
    backend->script("POST", "/api/practice-analysis", coaching_reply(THREE_SEGMENTS));
    QList<QVariantMap> messages;
    QObject::connect(bridge.get(), &CoreBridge::practiceSpeechReady, bridge.get(),
                     [&](const QVariant& message) { messages.append(message.toMap()); });
    ask_for_coaching();
    ASSERT_TRUE(wait_until([&] { return aplay.runs() == 1; }, FEEDBACK_WAIT));
    ASSERT_TRUE(wait_until([&] { return !bridge->_waiting_for_speech_start; }, FEEDBACK_WAIT));
    const auto status = bridge->resultSpeechStatus();
    bridge->dismissPracticeFeedback();
    // The speech worker ends with all three segments or with its cancellation, stale now.
    ASSERT_TRUE(wait_until([&] {
        return messages.size() == 3 ||
               (!messages.isEmpty() && messages.last().contains("error"));
    }, FEEDBACK_WAIT));
    deliver_posted_events();
    EXPECT_EQ(aplay.runs(), 1);
    EXPECT_EQ(bridge->resultSpeechStatus(), status);
    EXPECT_EQ(emitted->count("practiceResultReady"), 0);
}

TEST_F(FlowTest, APlayerThatFailsEndsTheSpokenFeedbackWithItsReason) {
    play_through_aplay();
    for (const auto& [mode, status] :
         {std::pair<std::string, QString>{
              "fail", "The spoken feedback could not be played (aplay exited with code 1)."},
          {"crash", "The spoken feedback could not be played (Process crashed)."}}) {
        aplay.set_mode(mode);
        ask_for_coaching();
        ASSERT_TRUE(wait_for_ready()) << mode;
        EXPECT_EQ(bridge->resultSpeechStatus(), status);
    }
}

TEST_F(FlowTest, AMissingPlayerIsReportedAsAPlaybackError) {
    play_through_aplay();
    const cantaro::test_support::TemporaryDirectory empty;
    ScopedEnvironment no_player;
    no_player.set("PATH", empty.path().string());
    ask_for_coaching();
    ASSERT_TRUE(wait_for_ready());
    const QString lead = "The spoken feedback could not be played (";
    EXPECT_TRUE(bridge->resultSpeechStatus().startsWith(lead)) << bridge->resultSpeechStatus().toStdString();
    EXPECT_TRUE(bridge->resultSpeechStatus().endsWith(").")) << bridge->resultSpeechStatus().toStdString();
    EXPECT_GT(bridge->resultSpeechStatus().size(), lead.size() + 2) << "the player's reason follows";
}

}  // namespace
}  // namespace cantaro::qt::test_support
