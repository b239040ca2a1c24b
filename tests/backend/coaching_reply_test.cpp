#include <gtest/gtest.h>

#include "backend/backend_test_support.hpp"
#include "backend/coaching.hpp"

namespace cantaro::backend {
namespace {

using testing::backend_failure;
using testing::ErrorFields;

const Json SECURE = {{"performance_secure", true}};
const Json NOT_SECURE = {{"performance_secure", false}};

Json reply_with(const char* coaching_json) {
    return {{"coaching", Json::parse(coaching_json)}, {"requestId", "r-7"}};
}

constexpr const char* VALID = R"({"summary": "Good.", "strengths": ["Pulse."], "improvements": ["Left hand."],
    "speech_segments": [{"text_to_speech": "  Well done.", "measures": [1, 3], "extra": 1}], "extra": "kept"})";

TEST(CoachingReplyTest, AValidReplyIsCopiedWithItsExtraMembers) {
    const Json reply = reply_with(VALID);
    const Json result = BackendCoach::_validate_response(reply, NOT_SECURE);
    EXPECT_EQ(result, reply["coaching"]);
    EXPECT_EQ(result["speech_segments"][0]["text_to_speech"], "  Well done.");
    const Json secure = reply_with(R"({"summary": "Good.", "strengths": ["Pulse."], "improvements": [],
        "speech_segments": [{"text_to_speech": "Fine.", "measures": []}]})");
    EXPECT_NO_THROW(BackendCoach::_validate_response(secure, SECURE));
    const Json silent = reply_with(R"({"summary": "Good.", "strengths": ["Pulse."], "improvements": [],
        "speech_segments": []})");
    EXPECT_NO_THROW(BackendCoach::_validate_response(silent, SECURE));
}

TEST(CoachingReplyTest, EveryBrokenRuleIsTheSame502) {
    const char* broken[] = {
        R"({"summary": "Good.", "strengths": ["Pulse."], "improvements": [], "speech_segments": []})",
        R"({"summary": " \n ", "strengths": ["Pulse."], "improvements": ["x"], "speech_segments": []})",
        R"({"summary": 5, "strengths": ["Pulse."], "improvements": ["x"], "speech_segments": []})",
        R"({"summary": "Good.", "strengths": ["a", "b"], "improvements": ["x"], "speech_segments": []})",
        R"({"summary": "Good.", "strengths": ["   "], "improvements": ["x"], "speech_segments": []})",
        R"({"summary": "Good.", "strengths": "Pulse.", "improvements": ["x"], "speech_segments": []})",
        R"({"summary": "Good.", "strengths": ["Pulse."], "improvements": [""], "speech_segments": []})",
        R"({"summary": "Good.", "strengths": ["Pulse."], "improvements": ["x", "y"], "speech_segments": []})",
        R"({"summary": "Good.", "strengths": ["Pulse."], "improvements": ["x"], "speech_segments": {}})",
        R"({"summary": "Good.", "strengths": ["Pulse."], "improvements": ["x"]})",
        R"({"summary": "Good.", "strengths": ["Pulse."], "improvements": ["x"], "speech_segments": ["text"]})",
        R"({"summary": "Good.", "strengths": ["Pulse."], "improvements": ["x"], "speech_segments": [{"measures": []}]})",
        R"({"summary": "Good.", "strengths": ["Pulse."], "improvements": ["x"],
            "speech_segments": [{"text_to_speech": "\u3000", "measures": []}]})",
        R"({"summary": "Good.", "strengths": ["Pulse."], "improvements": ["x"],
            "speech_segments": [{"text_to_speech": "Hi."}]})",
    };
    for (const char* coaching : broken) {
        EXPECT_EQ(
            backend_failure([&] { BackendCoach::_validate_response(reply_with(coaching), NOT_SECURE); }),
            (ErrorFields{"Cantaro returned invalid coaching.", 502, "INVALID_AI_RESPONSE", "r-7"}))
            << coaching;
    }
}

// Counted in code points; a longer text is cut and the reply kept.
TEST(CoachingReplyTest, EveryCoachingTextIsBoundInLength) {
    std::string shorter;
    for (std::size_t count = 1; count < MAX_COACHING_TEXT_LENGTH; ++count) {
        shorter += "\u00e9";
    }
    const std::pair<std::string, std::string> lengths[] = {
        {shorter + "\u00e9", shorter + "\u00e9"},
        {shorter + "\u00e9a", shorter + "\u2026"},
        {shorter + std::string(5000, 'a'), shorter + "\u2026"},
    };
    for (const char* path : {"/summary", "/strengths/0", "/improvements/0", "/speech_segments/0/text_to_speech"}) {
        for (const auto& [sent, kept] : lengths) {
            Json reply = reply_with(VALID);
            const Json::json_pointer text(path);
            reply["coaching"][text] = sent;
            Json expected = reply["coaching"];
            expected[text] = kept;
            EXPECT_EQ(BackendCoach::_validate_response(reply, NOT_SECURE), expected) << path;
        }
    }
}

// Each segment is one speech request: those past the bound are left out and the reply kept.
TEST(CoachingReplyTest, TheSpokenSegmentsAreBoundInNumber) {
    const std::pair<std::size_t, std::size_t> counts[] = {
        {MAX_SPEECH_SEGMENTS, MAX_SPEECH_SEGMENTS},
        {MAX_SPEECH_SEGMENTS + 1, MAX_SPEECH_SEGMENTS},
        {20000, MAX_SPEECH_SEGMENTS},
    };
    for (const auto& [sent, kept] : counts) {
        Json reply = reply_with(VALID);
        Json segments = Json::array();
        for (std::size_t index = 1; index <= sent; ++index) {
            segments.push_back({{"text_to_speech", "Segment " + std::to_string(index) + "."}, {"measures", {index}}});
        }
        reply["coaching"]["speech_segments"] = segments;
        const Json result = BackendCoach::_validate_response(reply, NOT_SECURE);
        ASSERT_EQ(result["speech_segments"].size(), kept) << sent;
        EXPECT_EQ(result["speech_segments"].back()["text_to_speech"], "Segment " + std::to_string(kept) + ".") << sent;
    }
}

TEST(CoachingReplyTest, MeasuresAreIntegersAboveZero) {
    const std::pair<const char*, bool> measures[] = {{"[3]", true},      {"[]", true},     {"[3, 0]", false},
                                                     {"[2.5]", false},   {"[3.0]", false}, {"[3e0]", false},
                                                     {"[\"3\"]", false}, {"[-1]", false},  {"[true]", false}};
    for (const auto& [list, valid] : measures) {
        Json reply = reply_with(VALID);
        reply["coaching"]["speech_segments"][0]["measures"] = Json::parse(list);
        if (valid) {
            EXPECT_NO_THROW(BackendCoach::_validate_response(reply, NOT_SECURE)) << list;
        } else {
            EXPECT_THROW(BackendCoach::_validate_response(reply, NOT_SECURE), BackendError) << list;
        }
    }
}

TEST(CoachingReplyTest, TheRequestIdComesOnlyFromAReplyObject) {
    EXPECT_EQ(backend_failure([] { BackendCoach::_validate_response(Json::array(), NOT_SECURE); }).request_id,
              std::nullopt);
    EXPECT_EQ(backend_failure([] { BackendCoach::_validate_response(Json("text"), NOT_SECURE); }).request_id,
              std::nullopt);
    EXPECT_EQ(
        backend_failure([] { BackendCoach::_validate_response(Json::object(), NOT_SECURE); }).request_id,
        std::nullopt);
    EXPECT_EQ(backend_failure([] {
                  BackendCoach::_validate_response(Json{{"requestId", "r-8"}}, NOT_SECURE);
              }).request_id,
              "r-8");
}

}  // namespace
}  // namespace cantaro::backend
