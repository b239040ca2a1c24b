// The coaching prompt, the result panel and the wait for spoken feedback, with
// the speech messages handed over by the test.
#include <gtest/gtest.h>

#include "backend/backend_error.hpp"
#include "feedback_fixture.hpp"

namespace cantaro::qt::test_support {
namespace {

// Names that a round, its answer and its speech can raise on the bridge. Comparisons go through
// this filter so that unrelated signals cannot break an expected list. The order here carries no
// meaning: the lists expected below follow the order of emission, for example
// practiceResultChanged ahead of practiceTransportChanged.
const QStringList FEEDBACK_SIGNALS{"practiceCoachPromptChanged", "practiceTransportChanged", "statusChanged",
                                   "practiceResultChanged",      "practiceResultReady",      "feedbackHighlightsChanged",
                                   "courseProgressChanged",      "authenticationChanged"};

// Each test plays the part of the speech side itself, by calling _play_practice_feedback and
// _speech_startup_timeout directly, so nothing arrives in between that the test did not hand over.
class PanelTest : public FeedbackTest {
protected:
    void SetUp() override {
        FeedbackTest::SetUp();
        hold_speech();
    }

    QStringList feedback_signals() const { return emitted->only(FEEDBACK_SIGNALS); }
};

// Walks the question through its three states: nothing pending, rounds pending, and answered. An
// answer counts only while rounds are pending, so it must do nothing in the first and last state,
// whichever button it came from.
TEST_F(PanelTest, ThePromptShowsWhileRoundsAwaitAnAnswer) {
    for (const bool analyze : {true, false}) {
        bridge->respondToPracticeAnalysis(analyze);
    }
    EXPECT_TRUE(emitted->names().isEmpty());
    EXPECT_FALSE(bridge->practiceCoachPromptVisible());

    EXPECT_TRUE(bridge->pendingPracticeAssessment().isEmpty());
    // Setting the field directly emits nothing, so the signals compared after the answer come from
    // the answer alone. The first value is the round the question describes, the second the list
    // of rounds to analyse.
    bridge->_pending_practice_feedback = PendingPracticeFeedback{round_scoring(40), {round_scoring(40)}};
    EXPECT_TRUE(bridge->practiceCoachPromptVisible());
    // The whole map is compared, so a key added to or dropped from what the view reads fails here.
    // A round without problem measures gives an empty list and an empty text, not missing keys.
    EXPECT_EQ(bridge->pendingPracticeAssessment(), (QVariantMap{{"score", 40},
                                                                {"accuracy", 40},
                                                                {"timing", "20 ms"},
                                                                {"matched", 4},
                                                                {"missed", 0},
                                                                {"extra", 0},
                                                                {"problemMeasures", QVariantList{}},
                                                                {"problems", ""}}));
    // No score is laid out here, so there is nothing to outline.
    EXPECT_TRUE(bridge->pendingPracticeRegions().isEmpty());
    // No drops the rounds for good: the prompt closes and the assessment empties in the same call,
    // without waiting for events.
    bridge->respondToPracticeAnalysis(false);
    EXPECT_FALSE(bridge->practiceCoachPromptVisible());
    EXPECT_TRUE(bridge->pendingPracticeAssessment().isEmpty());
    EXPECT_EQ(bridge->status(), "Practice stopped without AI analysis");
    EXPECT_EQ(feedback_signals(), QStringList({"practiceCoachPromptChanged", "practiceTransportChanged", "statusChanged"}));

    emitted->clear();
    // A yes that comes after the no finds no rounds left, so it must not start an analysis.
    bridge->respondToPracticeAnalysis(true);
    EXPECT_TRUE(emitted->names().isEmpty());
    // A request might be queued rather than sent at once. Running the posted events first makes
    // the empty request list below mean something.
    deliver_posted_events();
    EXPECT_FALSE(state->practice_analyzing());
    EXPECT_TRUE(backend->requests_to("/api/practice-analysis").empty());
}

// Yes consumes the pending rounds and marks the analysis as running before any reply exists. The
// status counts the rounds kept, two here, not just the latest one.
TEST_F(PanelTest, YesStartsTheAnalysisOfTheKeptRounds) {
    ask_for_coaching();
    EXPECT_TRUE(state->practice_analyzing());
    EXPECT_EQ(bridge->status(), "Analyzing the last 2 practice round(s)\u2026");
    // The prompt must close first, and the transport and status come last. What is emitted between
    // them is left open on purpose by comparing only the two ends of the list.
    EXPECT_EQ(feedback_signals().mid(0, 1), QStringList({"practiceCoachPromptChanged"}));
    EXPECT_EQ(feedback_signals().mid(feedback_signals().size() - 2),
              QStringList({"practiceTransportChanged", "statusChanged"}));
    emitted->clear();
    // The first yes took the rounds and its analysis is running, so a repeated click must not
    // start another or announce anything.
    bridge->respondToPracticeAnalysis(true);
    EXPECT_TRUE(emitted->names().isEmpty());
}

// A plain TEST is enough, because the message is worked out from the exception alone by a static
// function and needs no bridge.
TEST(FeedbackErrorMessage, NamesWhatWentWrongInTheLearnersWords) {
    using backend::BackendError;
    // Leaving out the request id gives an empty optional, which is a different input from the
    // empty string tested below; both must leave the "Request ID" part out.
    const auto backend_error = [](std::optional<int> status, std::optional<std::string> request_id = {}) {
        return std::make_exception_ptr(BackendError("failed", {.status = status, .request_id = request_id}));
    };
    // The exception's type counts before its status: AuthenticationRequired and SignInRequired
    // both carry 401 here, yet one speaks of an expired session and the other of signing in on the
    // Account page. A request id is shown for 500 but not for 502 or 503. A PersistenceError
    // passes on its own text, while the text of an unknown exception, "boom", stays hidden from
    // the learner.
    const std::vector<std::pair<std::exception_ptr, QString>> cases{
        {backend_error(400), "The practice analysis could not be submitted. Your local analysis was kept."},
        {backend_error(401), "Your session expired. Sign in again to use AI coaching."},
        {std::make_exception_ptr(backend::AuthenticationRequired("x", {.status = 401})),
         "Your session expired. Sign in again to use AI coaching."},
        {backend_error(413), "The practice analysis is too large to submit. Your local analysis was kept."},
        {backend_error(429), "Your daily coaching allowance has been reached."},
        {backend_error(500, "r-1"), "AI coaching temporarily failed. Your local analysis was kept. Request ID: r-1"},
        {backend_error(500, ""), "AI coaching temporarily failed. Your local analysis was kept."},
        {backend_error(500), "AI coaching temporarily failed. Your local analysis was kept."},
        {backend_error(502, "r-2"), "AI coaching is temporarily unavailable. You can retry later."},
        {backend_error(503, "r-3"), "AI coaching is temporarily unavailable. You can retry later."},
        // An answer no row explains, the successful one whose body could not be read included.
        {backend_error(200), "Cantaro answered with something it could not read. Your local analysis was kept."},
        {backend_error(404), "Cantaro answered with something it could not read. Your local analysis was kept."},
        {backend_error(418), "Cantaro answered with something it could not read. Your local analysis was kept."},
        {backend_error(504), "Cantaro answered with something it could not read. Your local analysis was kept."},
        {backend_error(std::nullopt), "Cantaro could not be reached. Your local analysis was kept."},
        {std::make_exception_ptr(backend::SignInRequired("x", {.status = 401})),
         "Sign in on the Account page to use AI coaching. Your local analysis was kept."},
        // A computer without a keyring: no sign-in can be stored, now or later.
        {std::make_exception_ptr(PersistenceError("Signing in needs a password keyring.")),
         "Signing in needs a password keyring. Your local analysis was kept."},
        {std::make_exception_ptr(std::runtime_error("boom")),
         "AI coaching is temporarily unavailable. Your local analysis was kept."},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(FeedbackBridge::_practice_feedback_error_message(error), text);
    }
}

// Applying a reply fills every text of the result at once but holds back practiceResultReady. The
// panel stays closed until the speech has ended, failed or timed out, and the two flags checked
// below record that wait.
TEST_F(PanelTest, AReplyFillsTheResultAndAwaitsItsSpeech) {
    // The empty list and the empty recommendation are there to show that they add no bullet and no
    // stray blank line. The provider is left out so that its default appears.
    const Json coaching = {{"summary", "Steady hands."},
                           {"strengths", {"Even tempo.", "Clear tone."}},
                           {"improvements", Json::array()},
                           {"recommendation", ""},
                           {"practice_drill", "Hands apart"},
                           {"success_criterion", "Three clean loops"},
                           {"suggested_tempo_percent", 75},
                           {"focus_measures", {2}}};
    bridge->_apply_practice_feedback(success(round_scoring(64, 37.5), coaching));

    EXPECT_EQ(bridge->resultScore(), 64);
    // The accuracy is read from the assessment and is not derived from the score, so it stays 40
    // although the score is 64.
    EXPECT_EQ(bridge->resultAccuracy(), 40);
    // 37.5 becomes 38 here while 36.5 becomes 36 in the next test: an exact half goes to the even
    // neighbour, so replacing the rounding with plain half-up would change the second text.
    EXPECT_EQ(bridge->resultTiming(), "38 ms");
    EXPECT_EQ(bridge->resultSummary(), "Steady hands.");
    EXPECT_EQ(bridge->resultStrengths(), "\u2022 Even tempo.\n\u2022 Clear tone.");
    EXPECT_EQ(bridge->resultImprovements(), "");
    // Drill and goal are separate paragraphs, and the tempo follows the last one after a single
    // space. The empty recommendation leaves no gap in front of the drill.
    EXPECT_EQ(bridge->resultRecommendation(), "Drill: Hands apart\n\nGoal: Three clean loops Suggested tempo: 75%.");
    EXPECT_EQ(bridge->resultProvider(), "Cantaro");
    EXPECT_EQ(bridge->resultSpeechStatus(), "Generating spoken feedback\u2026");
    EXPECT_EQ(bridge->status(), "Score 64%: Steady hands.");
    EXPECT_TRUE(bridge->_waiting_for_speech_start);
    EXPECT_TRUE(bridge->_practice_result_pending);
    EXPECT_FALSE(bridge->feedbackHighlightActive());
    // practiceResultReady is missing from this list because the speech is still awaited.
    EXPECT_EQ(feedback_signals(), QStringList({"feedbackHighlightsChanged", "practiceResultChanged",
                                               "practiceTransportChanged", "statusChanged"}));
}

// Covers the pieces of the result that may be absent. A missing timing shows a dash while a real
// 0.0 shows "0 ms", so the two must not be merged into one check for zero.
TEST_F(PanelTest, ResultTextsFollowTheReply) {
    struct Case {
        std::optional<double> timing;
        Json coaching;
        QString timing_text;
        QString recommendation;
        QString provider;
    };
    // With a tempo and no other advice the text keeps its leading space, " Suggested tempo: 50%.".
    // A tempo given as null counts the same as one that is absent, and the recommendation is then
    // empty.
    const std::vector<Case> cases{
        {36.5, {{"summary", "a"}, {"recommendation", "Slow down."}, {"provider", "coach via lab"}}, "36 ms", "Slow down.",
         "coach via lab"},
        {std::nullopt, {{"summary", "a"}, {"suggested_tempo_percent", 50}}, "\u2014", " Suggested tempo: 50%.", "Cantaro"},
        {12.4, {{"summary", "a"}, {"recommendation", "Loop it."}, {"success_criterion", "Twice"}}, "12 ms",
         "Loop it.\n\nGoal: Twice", "Cantaro"},
        {0.0, {{"summary", "a"}, {"suggested_tempo_percent", nullptr}}, "0 ms", "", "Cantaro"},
    };
    for (const auto& c : cases) {
        apply_reply(c.coaching, round_scoring(10, c.timing));
        EXPECT_EQ(bridge->resultTiming(), c.timing_text) << c.coaching.dump();
        EXPECT_EQ(bridge->resultRecommendation(), c.recommendation) << c.coaching.dump();
        EXPECT_EQ(bridge->resultProvider(), c.provider) << c.coaching.dump();
    }
}

TEST_F(PanelTest, AReplyAddsNoSecondRecordOfTheStoppedRounds) {
    // The rounds were recorded when they stopped; the coach's answer only shows its result.
    bridge->_apply_practice_feedback(success(round_scoring(72), {{"summary", "Good."}}));
    EXPECT_EQ(emitted->count("courseProgressChanged"), 0);
    // An empty "recent" shows that the store itself was left alone, which the signal count by
    // itself would not prove.
    EXPECT_EQ(bridge->_progress->activity_summary()["recent"], Json::object());
    EXPECT_EQ(bridge->resultScore(), 72);
}

// A failed request ends the analysis without starting a wait for speech. The error travels inside
// the result map as an exception pointer, and its wording comes from the table tested above.
TEST_F(PanelTest, AFailedRequestNamesTheFailureAndShowsNoResult) {
    apply_reply();  // an earlier result stays on the panel
    state->set_practice_analyzing(true);
    bridge->_apply_practice_feedback(QVariantMap{
        {"error", QVariant::fromValue(std::make_exception_ptr(backend::BackendError("x", {.status = 429})))}});
    EXPECT_EQ(bridge->status(), "Your daily coaching allowance has been reached.");
    EXPECT_FALSE(state->practice_analyzing());
    EXPECT_FALSE(bridge->_waiting_for_speech_start);
    // Both belong to the earlier reply: its result is neither cleared nor revealed by the failure,
    // and no practiceResultChanged is sent for it.
    EXPECT_TRUE(bridge->_practice_result_pending);
    EXPECT_EQ(bridge->resultSummary(), "Good.");
    EXPECT_EQ(feedback_signals(), QStringList({"practiceTransportChanged", "statusChanged"}));
}

// The generation number ties a timeout or a speech message to the request it was made for. A
// timeout acts when its number is the current one and the wait is still on; acting then raises the
// number, which shuts out whatever the old request still delivers.
TEST_F(PanelTest, TheStartUpTimeOutRevealsTheResultOnce) {
    apply_reply();
    const int generation = bridge->_speech_request_generation;
    // This is a timeout left over from the request before, so the current wait must go on.
    bridge->_speech_startup_timeout(generation - 1);
    EXPECT_TRUE(emitted->names().isEmpty());

    const auto status = bridge->status();
    bridge->_speech_startup_timeout(generation);
    EXPECT_EQ(feedback_signals(), QStringList({"practiceResultChanged", "practiceTransportChanged", "practiceResultReady"}));
    EXPECT_EQ(bridge->resultSpeechStatus(), "Speech timed out. Your practice feedback is still available.");
    // The status line keeps the score and summary; the timeout is reported in the speech status
    // alone.
    EXPECT_EQ(bridge->status(), status);
    EXPECT_EQ(bridge->_speech_request_generation, generation + 1);

    // A late segment of the abandoned request changes nothing.
    emitted->clear();
    QVariantMap late = ready_segment(0, 1);
    // Overwrites the number that the helper put in, so that the segment belongs to the request
    // just given up.
    late.insert("generation", generation);
    bridge->_play_practice_feedback(late);
    // This number is current, so here it is the finished wait, not the number, that keeps the
    // result from being revealed twice.
    bridge->_speech_startup_timeout(generation + 1);
    EXPECT_TRUE(emitted->names().isEmpty());
}

TEST_F(PanelTest, ATimeOutAfterSpeechStartedDoesNothing) {
    apply_reply();
    // Ends the wait but keeps the generation, so the timeout below carries a valid number and is
    // stopped by the wait flag alone.
    bridge->_mark_speech_started();
    emitted->clear();
    bridge->_speech_startup_timeout(bridge->_speech_request_generation);
    EXPECT_TRUE(emitted->names().isEmpty());
}

// Each reply opens a new speech request under a new number. Without that, a late failure of the
// first one would put its error on the second result and reveal it too early.
TEST_F(PanelTest, TheSecondReplyMakesTheFirstOnesSpeechStale) {
    apply_reply();
    const int first = bridge->_speech_request_generation;
    apply_reply({{"summary", "Second."}});
    bridge->_speech_startup_timeout(first);
    QVariantMap late = speech_failure("late");
    late.insert("generation", first);
    bridge->_play_practice_feedback(late);
    EXPECT_TRUE(emitted->names().isEmpty());
    EXPECT_EQ(bridge->resultSpeechStatus(), "Generating spoken feedback\u2026");
}

// These steps can be reached more than once for one result, so each has to compare with its
// present state first. The view would otherwise receive practiceResultReady twice and could reopen
// a panel.
TEST_F(PanelTest, HighlightAndRevealAnnounceOnlyChanges) {
    // With no regions to outline the highlight refuses to switch on, which keeps the active flag
    // from being true over an empty list.
    bridge->_set_feedback_highlight_active(true);
    EXPECT_FALSE(bridge->feedbackHighlightActive());
    bridge->_feedback_measure_regions = {QVariantMap{{"measure", 2}}};
    bridge->_set_feedback_highlight_active(true);
    bridge->_set_feedback_highlight_active(true);
    EXPECT_EQ(emitted->count("feedbackHighlightsChanged"), 1);

    apply_reply();
    bridge->_mark_speech_started();
    bridge->_mark_speech_started();
    bridge->_reveal_practice_result();
    bridge->_reveal_practice_result();
    EXPECT_EQ(feedback_signals(), QStringList({"practiceTransportChanged", "practiceResultReady"}));
}

// Dismissing during the wait cancels the reveal as well, so practiceResultReady must not follow,
// not even when the old segment and the old timeout still arrive.
TEST_F(PanelTest, DismissingBeforeSpeechEndsTheWaitAndDropsTheResult) {
    apply_reply();
    const int generation = bridge->_speech_request_generation;
    bridge->dismissPracticeFeedback();
    EXPECT_EQ(bridge->_speech_request_generation, generation + 1);
    EXPECT_FALSE(bridge->_waiting_for_speech_start);
    EXPECT_FALSE(bridge->_practice_result_pending);
    EXPECT_EQ(feedback_signals(), QStringList({"practiceTransportChanged"}));

    QVariantMap late = ready_segment(0, 1);
    late.insert("generation", generation);
    bridge->_play_practice_feedback(late);
    bridge->_speech_startup_timeout(generation);
    EXPECT_EQ(feedback_signals(), QStringList({"practiceTransportChanged"}));

    // With nothing shown, a dismissal still moves the generation on.
    bridge->dismissPracticeFeedback();
    // One step came from each dismissal. Raising the number without a condition means that no
    // caller has to know whether a request is still under way.
    EXPECT_EQ(bridge->_speech_request_generation, generation + 2);
}

TEST_F(PanelTest, AnExpiredSignInEndsTheSpeechAndAsksToSignInAgain) {
    ASSERT_TRUE(wait_until([&] { return bridge->signedIn(); }, FEEDBACK_WAIT));
    apply_reply();
    // Leaves the bridge believing it is signed in until it looks again, which is the state the
    // failure below has to clear up.
    coordinator->logout();  // as a refused token is deleted
    emitted->clear();
    bridge->_play_practice_feedback(speech_failure("Sign in again.", true));
    // The wording is the bridge's own and not the text of the message, because the flag passed
    // with the failure marks it as a sign-in problem.
    EXPECT_EQ(bridge->resultSpeechStatus(), "Your session expired. Sign in again.");
    EXPECT_EQ(feedback_signals(), QStringList({"practiceTransportChanged", "authenticationChanged",
                                               "practiceResultChanged", "practiceResultReady"}));
    // The signed-in state is settled asynchronously, so it may still be true when the call
    // returns.
    EXPECT_TRUE(wait_until([&] { return !bridge->signedIn(); }, FEEDBACK_WAIT));
}

// A failure in the middle of playback ends the request: the error text must not be replaced by a
// "preparing" or "played" status, and the segments still expected are given up.
TEST_F(PanelTest, ASpeechErrorStaysVisibleAndNothingWaitsAfterIt) {
    play_through_aplay();
    // Keeps the first segment playing for as long as the test needs, so the failure arrives while
    // a player is running.
    aplay.set_mode("hang");
    apply_reply();
    bridge->_play_practice_feedback(ready_segment(0, 3));
    ASSERT_TRUE(wait_until([&] { return aplay.runs() == 1; }, FEEDBACK_WAIT));
    bridge->_play_practice_feedback(speech_failure("The speech voice on this computer is not available."));
    EXPECT_EQ(bridge->resultSpeechStatus(),
              "No spoken feedback: The speech voice on this computer is not available.");
    EXPECT_FALSE(bridge->_practice_result_pending);
    // Gives events queued by the stopped player their chance to overwrite the error or to start
    // another run.
    deliver_posted_events();
    EXPECT_EQ(bridge->resultSpeechStatus(),
              "No spoken feedback: The speech voice on this computer is not available.");
    EXPECT_EQ(aplay.runs(), 1);
}

}  // namespace
}  // namespace cantaro::qt::test_support
