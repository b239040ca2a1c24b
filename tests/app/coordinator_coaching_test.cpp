/*
 * Tests coaching after practice: what the coach is given, how its answer is announced, and how it
 * is spoken or the speech cancelled. CoachingTest injects a coach factory that records each call
 * and returns a fixed summary, so its tests need no backend. BackendCoachingTest leaves the
 * factory out and checks the requests that reach a fake backend. Coaching needs a section and at
 * least one round, so the tests first activate a lesson, start playing and complete a round.
 */
#include <stdexcept>

#include "coordinator_fixture.hpp"
#include "foundation/exceptions.hpp"
#include "support/backend_environment.hpp"
#include "support/fake_backend.hpp"

namespace cantaro::app::test_support {
namespace {

using cantaro::test_support::BackendTestEnvironment;
using cantaro::test_support::FakeBackend;

// What one call of the fake coach was given.
struct CoachCall {
    std::size_t rounds = 0;
    std::optional<LessonSection> section;
    double speed = 0.0;
    std::string analysis_id;
};

class CoachingTest : public CoordinatorTest {
protected:
    // Calls build directly and not the base SetUp, which would build a coordinator without the
    // recording factory. Factory calls and coach calls are counted apart, so a test can see that
    // no coach was even made.
    void SetUp() override {
        build(true, {.coach_factory = [this](const LearnerProfile&) {
            ++coaches_made;
            return [this](const std::vector<PracticeAssessment>& rounds, const backend::CoachOptions& options) {
                calls.push_back({rounds.size(), options.section ? std::optional(*options.section) : std::nullopt,
                                 options.playback_speed, options.analysis_id.value_or("")});
                return Json{{"summary", "Keep the left hand steady"}};
            };
        }});
    }

    // Plays `count` rounds to their end.
    void play_rounds(int count) {
        for (int round = 0; round < count; ++round) {
            // Eight seconds is two measures of the practice lesson, the length of one of its
            // sections. The times passed to the coordinator are on a scale of their own: with
            // round at 2 it completes at 20.0 and ticks at 23.0, and each call of play_rounds
            // starts again at 0.0 while now keeps advancing.
            set_time(now.load() + 8.0);
            coordinator->complete_practice_round(10.0 * round);
            coordinator->tick_practice_loop(10.0 * round + 3.0);
        }
    }

    static PracticeRound scored(int score) {
        PracticeAssessment assessment;
        assessment.score = score;
        return std::make_shared<const PracticeAssessment>(assessment);
    }

    int coaches_made = 0;
    std::vector<CoachCall> calls;
};

TEST_F(CoachingTest, TheCoachGetsTheLastThreeRoundsTheSectionTheSpeedAndOneIdPerNewestRound) {
    activate();
    coordinator->set_practice_speed(0.75);
    // Measures 3 and 4 run from 8 to 16 seconds at four seconds each. The lesson has sections 0 to
    // 2, and index 2 covers measures 5 and 6, so getting custom back shows that the given section
    // wins over the index.
    const LessonSection custom{5, 8.0, 16.0, 3, 4};
    start_playing(2, custom);
    play_rounds(3);
    std::vector<PracticeRound> rounds = coordinator->practice_rounds();
    // Makes four rounds out of three, so the count of 3 seen by the coach shows the cut.
    rounds.insert(rounds.begin(), scored(10));

    coordinator->coach_practice(rounds);
    // The same rounds again must reuse the analysis id; one more round must bring a new one.
    coordinator->coach_practice(rounds);
    play_rounds(1);
    coordinator->coach_practice(coordinator->practice_rounds());

    ASSERT_EQ(calls.size(), 3U);
    EXPECT_EQ(coaches_made, 3);
    EXPECT_EQ(calls[0].rounds, 3U);
    EXPECT_EQ(calls[0].section, custom);
    EXPECT_EQ(calls[0].speed, 0.75);
    EXPECT_EQ(calls[0].analysis_id.size(), 36U);
    EXPECT_EQ(calls[1].analysis_id, calls[0].analysis_id);
    EXPECT_NE(calls[2].analysis_id, calls[0].analysis_id);
    EXPECT_EQ(state->practice_analyzing(), false);
}

TEST_F(CoachingTest, CoachingNeedsASectionAndARound) {
    // No lesson is active yet, so there is no section; the type of the exception is left open.
    EXPECT_ANY_THROW(coordinator->coach_practice({scored(50)}));
    activate();
    EXPECT_THROW(coordinator->coach_practice({}), std::invalid_argument);
    EXPECT_EQ(coaches_made, 0);
}

TEST_F(CoachingTest, CompletedFeedbackIsAnnouncedWithTheSameObjects) {
    coordinator->begin_practice_analysis();
    EXPECT_TRUE(state->practice_analyzing());
    EXPECT_EQ(state->status_message(), "Analyzing practice performance");
    // A score of 0 is a real result and must be announced like any other. Comparing the shared
    // pointers below checks identity, not equal contents.
    for (const int score : {87, 0}) {
        clear_events();
        const PracticeRound assessment = scored(score);
        const auto coaching = std::make_shared<const Json>(Json{{"summary", "Keep the left hand steady"}});
        const PracticeFeedback feedback = coordinator->complete_practice_feedback(assessment, coaching);
        EXPECT_EQ(feedback.assessment, assessment);
        EXPECT_EQ(feedback.coaching, coaching);
        EXPECT_FALSE(state->practice_analyzing());
        EXPECT_EQ(kinds(), (std::vector<std::string>{"practice_finished", "status"}));
        EXPECT_EQ(*events()[0].value_if<PracticeRound>("assessment"), assessment);
        EXPECT_EQ(*events()[0].value_if<CoachingResult>("coaching"), coaching);
        EXPECT_EQ(state->status_message(), "Score " + std::to_string(score) + "%: Keep the left hand steady");
    }
}

TEST_F(CoachingTest, FeedbackWithoutASummaryFailsAfterAnnouncingIt) {
    coordinator->begin_practice_analysis();
    clear_events();
    // The order matters: the analysis ends and practice_finished goes out before the missing
    // summary throws, so no status event follows.
    EXPECT_ANY_THROW(coordinator->complete_practice_feedback(scored(50), std::make_shared<const Json>(Json::object())));
    EXPECT_FALSE(state->practice_analyzing());
    EXPECT_EQ(kinds(), (std::vector<std::string>{"practice_finished"}));
}

TEST_F(CoachingTest, FinishingPracticeCoachesOnlyCompletedRounds) {
    activate();
    ASSERT_TRUE(coordinator->start_practice());
    const PracticeFeedback nothing = coordinator->finish_practice();
    EXPECT_EQ(nothing.assessment, nullptr);
    EXPECT_EQ(nothing.coaching, nullptr);
    EXPECT_TRUE(calls.empty());

    start_playing();
    play_rounds(1);
    const PracticeFeedback feedback = coordinator->finish_practice();
    EXPECT_EQ(feedback.assessment, coordinator->practice_rounds().back());
    EXPECT_EQ(feedback.coaching->at("summary"), "Keep the left hand steady");
    // The test feeds in no notes, hence the score of 0.
    EXPECT_EQ(state->status_message(), "Score 0%: Keep the left hand steady");
    EXPECT_FALSE(state->practice_active());
}

TEST_F(CoachingTest, EachSpeechRunHasItsOwnFlag) {
    const auto first = coordinator->begin_coaching_speech();
    EXPECT_FALSE(first->is_set());
    const auto second = coordinator->begin_coaching_speech();
    // Starting a run sets the flag of the one before; cancelling twice below does no harm.
    EXPECT_TRUE(first->is_set());
    EXPECT_FALSE(second->is_set());
    coordinator->cancel_coaching_speech();
    coordinator->cancel_coaching_speech();
    EXPECT_TRUE(second->is_set());
}

// Against the fake backend, through the stack the coordinator builds from the environment.
class BackendCoachingTest : public CoordinatorTest {
protected:
    FakeBackend backend;
    BackendTestEnvironment environment{backend};
    const Json coaching{{"summary", "Steady."}, {"recommendation", "Slow down."}, {"session_id", "session-7"}};

    Json spoken_request() { return backend.requests_to("/api/coaching-speech").back().json(); }
};

TEST_F(BackendCoachingTest, TheDefaultCoachSendsTheRoundsToTheBackend) {
    environment.sign_in();
    activate();
    start_playing();
    set_time(now.load() + 8.0);
    coordinator->complete_practice_round(10.0);
    const CoachingResult result = coordinator->coach_practice(coordinator->practice_rounds());
    EXPECT_EQ(result->at("summary"), "A solid round with a few slips.");
    const Json sent = backend.requests_to("/api/practice-analysis").at(0).json();
    EXPECT_EQ(sent.at("analysisId").get<std::string>().size(), 36U);
}

TEST_F(BackendCoachingTest, CoachingWithoutASignInIsRefused) {
    activate();
    start_playing();
    set_time(now.load() + 8.0);
    coordinator->complete_practice_round(10.0);
    EXPECT_THROW(coordinator->coach_practice(coordinator->practice_rounds()), backend::AuthenticationRequired);
}

TEST_F(BackendCoachingTest, SpeechOfAGivenSegment) {
    environment.sign_in();
    Json with_segment = coaching;
    with_segment["_speech_segment"] = {{"text", "Bar three."}, {"index", 2}, {"session_id", "session-9"}};
    const backend::SpeechAudio spoken = coordinator->synthesize_practice_feedback(with_segment);
    EXPECT_EQ(spoken.provider, "Cantaro");
    EXPECT_EQ(spoken.audio.substr(0, 4), "RIFF");
    // The segment's own session-9 replaces session-7 of the coaching. The exact comparison also
    // shows that the text of the segment is not sent.
    EXPECT_EQ(spoken_request(), (Json{{"sessionId", "session-9"}, {"segmentIndex", 2}, {"languageCode", "en-US"}}));
}

TEST_F(BackendCoachingTest, WithoutASegmentTheSummaryAndRecommendationAreSpoken) {
    environment.sign_in();
    // The fake backend's own address is passed here, so the /synthesize requests land in it too.
    backend.set_speech_features(false, backend.base_url());
    struct Case {
        Json coaching;
        std::string text;
    };
    // The cases fix the order of choice: teacher_message if it is not empty, else summary and
    // recommendation joined by a space. In the second case there is no summary, so the
    // recommendation stands alone without a leading space.
    for (const auto& c : std::vector<Case>{{coaching, "Steady. Slow down."},
                                           {{{"teacher_message", ""}, {"recommendation", "Slow down."}}, "Slow down."},
                                           {{{"teacher_message", "Well played."}, {"summary", "Steady."}}, "Well played."}}) {
        EXPECT_EQ(coordinator->synthesize_practice_feedback(c.coaching).provider, "Piper");
        EXPECT_EQ(backend.requests_to("/synthesize").back().json().at("text"), c.text);
    }
    EXPECT_THROW(coordinator->synthesize_practice_feedback(Json::object()), backend::BackendError);
}

TEST_F(BackendCoachingTest, CancelledSpeechSendsNothing) {
    environment.sign_in();
    // Cancelling before any run has begun still counts: speech is refused without a request until
    // begin_coaching_speech provides a fresh flag.
    coordinator->cancel_coaching_speech();
    EXPECT_THROW(coordinator->synthesize_practice_feedback(coaching), backend::RequestCancelled);
    EXPECT_TRUE(backend.requests().empty());
    coordinator->begin_coaching_speech();
    EXPECT_EQ(coordinator->synthesize_practice_feedback(coaching).provider, "Cantaro");
}

TEST_F(BackendCoachingTest, ASpeechRunKeepsTheFlagItStartedWith) {
    environment.sign_in();
    const auto earlier_run = coordinator->begin_coaching_speech();
    coordinator->begin_coaching_speech();
    // The second begin has set the flag of earlier_run. A call that passes this flag is refused,
    // while one without it goes by the current run.
    EXPECT_THROW(coordinator->synthesize_practice_feedback(coaching, earlier_run), backend::RequestCancelled);
    EXPECT_NO_THROW(coordinator->synthesize_practice_feedback(coaching));
}

}  // namespace
}  // namespace cantaro::app::test_support
