#include "backend/coaching.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "backend/backend_test_support.hpp"
#include "practice/analysis_builder.hpp"

namespace cantaro::backend {
namespace {

using namespace std::chrono_literals;
using practice::PracticeAnalysisBuilder;
using testing::backend_failure;
using testing::ClientFixture;
using testing::ErrorFields;

// 2024-05-01 12:05:09.1239 UTC, a reading of 14:05:09.1239 at +02:00.
const std::chrono::system_clock::time_point FIXED_NOW =
    std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + 12h + 5min + 9s + 123900us;

NoteEvent note(int pitch, int measure, std::optional<std::string> hand, double start) {
    NoteEvent event;
    event.pitch = pitch;
    event.measure = measure;
    event.hand = std::move(hand);
    event.started_at = start;
    return event;
}

// A weak round: the plan then asks for exactly one improvement.
PracticeAssessment weak_round(int missed_pitch = 61) {
    PracticeAssessment round;
    round.expected_notes = 10;
    round.matched_notes = 4;
    round.score = 40;
    round.missed_notes = {note(missed_pitch, 2, "right", 1.0)};
    round.problem_measures = {2};
    return round;
}

Json coaching_reply(int improvements = 1) {
    Json reply = {{"coaching",
                   {{"summary", "Steady work."},
                    {"strengths", {"Good pulse."}},
                    {"improvements", Json::array()},
                    {"speech_segments",
                     {{{"text_to_speech", " First part."}, {"measures", {2}}},
                      {{"text_to_speech", "Second."}, {"measures", Json::array()}, {"voice", "warm"}}}},
                    {"recommendation", "from the reply"},
                    {"focus_measures", {99}},
                    {"locale", "de-DE"}}},
                  {"generation", {{"provider", "q2"}, {"model", "m7"}}},
                  {"requestId", "r-1"},
                  {"sessionId", "s-1"},
                  {"cached", true}};
    for (int index = 0; index < improvements; ++index) {
        reply["coaching"]["improvements"].push_back("Watch measure 2.");
    }
    return reply;
}

struct CoachingTest : ::testing::Test, ClientFixture {
    CoachingTest() { sign_in(); }

    BackendCoach coach{LearnerProfile{}, client, "en", [] { return FIXED_NOW; }};
    MidiLesson lesson = [] {
        MidiLesson value;
        value.title = "Minuet";
        value.notes = {note(60, 1, "right", 0.5), note(48, 1, "left", 1.0), note(62, 2, "right", 20.0)};
        return value;
    }();
    LessonSection section{0, 0.0, 12.5, 1, 4};

    Json sent_body() const { return Json::parse(*transport->last().body); }
    void answer(const Json& reply) { transport->answer(200, reply.dump()); }
};

TEST_F(CoachingTest, SendsTheAnalysisInTheBackendsShape) {
    answer(coaching_reply());
    coach.coach({weak_round()},
                {.lesson = &lesson, .section = &section, .playback_speed = 0.5, .analysis_id = "a-1"});
    const auto request = transport->last();
    EXPECT_EQ(request.url, "https://backend.test/api/practice-analysis");
    EXPECT_EQ(testing::header_of(request, "Authorization"), "Bearer stored-token");
    const Json body = sent_body();
    std::vector<std::string> keys;
    for (const auto& [key, value] : body.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"analysisId", "session", "coaching_plan", "practice_rounds",
                                              "hand_results", "note_names", "locale"}));
    EXPECT_EQ(body["analysisId"], "a-1");
    EXPECT_EQ(body["session"], Json::parse(R"({"startedAt": "2024-05-01T12:04:57.123Z",
        "endedAt": "2024-05-01T12:05:09.123Z", "durationSeconds": 12, "instrument": "piano", "pieceTitle": "Minuet"})"));
    const Json plan = PracticeAnalysisBuilder::coaching_plan({weak_round()}, 0.5);
    Json expected_plan = Json::object();
    for (const char* key : {"focus_measures", "next_tempo_change_percent", "next_tempo_direction",
                            "performance_secure", "practice_drill", "success_criterion"}) {
        expected_plan[key] = plan[key];
    }
    EXPECT_EQ(body["coaching_plan"].dump(), expected_plan.dump());
    EXPECT_EQ(body["practice_rounds"].size(), 1U);
    EXPECT_EQ(body["practice_rounds"][0]["round"], 1);
    EXPECT_FALSE(body["practice_rounds"][0].contains("hand_results"));
    EXPECT_EQ(body["hand_results"].size(), 2U) << "both hands have notes in the section";
    EXPECT_EQ(body["note_names"], Json::array({"C#4"}));
    EXPECT_EQ(body["locale"], "en");
}

TEST_F(CoachingTest, ThreeRoundsSendTheLastRoundsHandResults) {
    answer(coaching_reply());
    coach.coach({weak_round(61), weak_round(63), weak_round(65)}, {.lesson = &lesson, .section = &section});
    const Json body = sent_body();
    ASSERT_EQ(body["practice_rounds"].size(), 3U);
    for (int index = 0; index < 3; ++index) {
        EXPECT_EQ(body["practice_rounds"][index]["round"], index + 1);
        EXPECT_FALSE(body["practice_rounds"][index].contains("hand_results"));
    }
    const auto expected = PracticeAnalysisBuilder::expected_by_hand(nullptr, &lesson, &section);
    EXPECT_EQ(body["hand_results"],
              PracticeAnalysisBuilder::round_results(3, weak_round(65), expected)["hand_results"]);
    EXPECT_EQ(body["note_names"], Json::array({"C#4", "D#4", "F4"}));
}

TEST_F(CoachingTest, DurationAndTitleFollowTheSectionAndLesson) {
    const std::pair<double, int> lengths[] = {{12.5, 12}, {13.5, 14}, {-3.0, 0}};
    for (const auto& [length, seconds] : lengths) {
        answer(coaching_reply());
        const LessonSection timed{0, 1.0, 1.0 + length, 1, 2};
        coach.coach({weak_round()}, {.section = &timed});
        EXPECT_EQ(sent_body()["session"]["durationSeconds"], seconds) << length;
        EXPECT_FALSE(sent_body()["session"].contains("pieceTitle"));
    }
    answer(coaching_reply());
    MidiLesson untitled;
    coach.coach({weak_round()}, {.lesson = &untitled});
    EXPECT_EQ(sent_body()["session"]["startedAt"], sent_body()["session"]["endedAt"]);
    EXPECT_EQ(sent_body()["session"]["durationSeconds"], 0);
    EXPECT_FALSE(sent_body()["session"].contains("pieceTitle"));
    EXPECT_EQ(sent_body()["hand_results"], Json::array());
}

TEST_F(CoachingTest, AnalysisIdsAreGivenOrNewUuids) {
    answer(coaching_reply());
    coach.coach({weak_round()}, {.analysis_id = ""});
    const std::string generated = sent_body()["analysisId"];
    EXPECT_EQ(generated.size(), 36U);
    EXPECT_EQ(generated[14], '4');
    answer(coaching_reply());
    coach.coach({weak_round()}, {.analysis_id = std::string(128, 'x')});
    EXPECT_EQ(sent_body()["analysisId"], std::string(128, 'x'));
}

TEST_F(CoachingTest, LocalChecksFailBeforeSending) {
    const auto failure = [&](const std::vector<PracticeAssessment>& rounds, std::optional<std::string> id) {
        try {
            coach.coach(rounds, {.analysis_id = std::move(id)});
        } catch (const BackendError&) {
            return std::string("backend error");
        } catch (const std::invalid_argument& error) {
            return std::string(error.what());
        }
        return std::string("sent");
    };
    const std::string rounds_message = "Practice analysis requires between one and three rounds.";
    EXPECT_EQ(failure({}, std::nullopt), rounds_message);
    EXPECT_EQ(failure(std::vector<PracticeAssessment>(4, weak_round()), std::nullopt), rounds_message);
    EXPECT_EQ(failure({weak_round()}, std::string(129, 'x')),
              "analysisId must contain between 1 and 128 characters.");
    EXPECT_TRUE(transport->sent().empty());
}

TEST_F(CoachingTest, TheResultJoinsTheReplyWithTheLocalPlan) {
    answer(coaching_reply());
    const Json result = coach.coach({weak_round()}, {.playback_speed = 0.75});
    const Json plan = PracticeAnalysisBuilder::coaching_plan({weak_round()}, 0.75);
    for (const auto& [key, value] : plan.items()) {
        EXPECT_EQ(result[key], value) << key;
    }
    EXPECT_EQ(result["summary"], "Steady work.");
    EXPECT_EQ(result["locale"], "de-DE");
    EXPECT_EQ(result["speech_segments"][1]["voice"], "warm");
    EXPECT_EQ(result["teacher_message"], " First part. Second.");
    EXPECT_EQ(result["provider"], "m7 via q2");
    EXPECT_EQ(result["request_id"], "r-1");
    EXPECT_EQ(result["session_id"], "s-1");
    EXPECT_EQ(result["cached"], true);
}

TEST_F(CoachingTest, MissingReplyDetailsHaveDefaults) {
    const std::pair<Json, std::string> generations[] = {
        {nullptr, "via Cantaro"},
        {Json{{"provider", "q2"}, {"model", ""}}, "via q2"},
        {Json{{"provider", " q2 "}, {"model", " m7 "}}, "m7  via  q2"},
    };
    for (const auto& [generation, label] : generations) {
        Json reply = coaching_reply();
        reply.erase("requestId");
        reply.erase("sessionId");
        reply.erase("cached");
        reply["coaching"]["speech_segments"] = Json::array();
        if (generation.is_null()) {
            reply.erase("generation");
        } else {
            reply["generation"] = generation;
        }
        answer(reply);
        const Json result = coach.coach({weak_round()});
        EXPECT_EQ(result["provider"], label);
        EXPECT_EQ(result["teacher_message"], "");
        EXPECT_TRUE(result["request_id"].is_null());
        EXPECT_TRUE(result["session_id"].is_null());
        EXPECT_EQ(result["cached"], false);
    }
}

TEST_F(CoachingTest, BackendFailuresPassThrough) {
    client->token_store.clear_access_token();
    EXPECT_EQ(backend_failure<AuthenticationRequired>([&] { coach.coach({weak_round()}); }).status, 401);
    sign_in();
    CancellationFlag cancelled;
    cancelled.set();
    EXPECT_THROW(coach.coach({weak_round()}, {.cancellation = &cancelled}), RequestCancelled);
    answer(coaching_reply(0));
    EXPECT_EQ(backend_failure([&] { coach.coach({weak_round()}); }),
              (ErrorFields{"Cantaro returned invalid coaching.", 502, "INVALID_AI_RESPONSE", "r-1"}));
}

TEST(CoachingTimeTest, UtcIsoTruncatesToMilliseconds) {
    EXPECT_EQ(_utc_iso(FIXED_NOW), "2024-05-01T12:05:09.123Z");
    EXPECT_EQ(_utc_iso(std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + 9h + 30min),
              "2024-05-01T09:30:00.000Z");
    EXPECT_EQ(_utc_iso(std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + 999999us),
              "2024-05-01T00:00:00.999Z");
}

}  // namespace
}  // namespace cantaro::backend
