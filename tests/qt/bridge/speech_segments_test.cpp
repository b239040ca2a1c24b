/*
 * Checks how feedback_speech_segments turns a coaching reply into texts to speak, each with its
 * measures. The cases go down its order of choice: the segments the reply lists, the sentences of
 * its message, then its summary and recommendation. Listed segments bring their own measures,
 * while sentences draw theirs from focus_measures.
 */
#include "qt/bridge/speech_segments.hpp"

#include <gtest/gtest.h>

#include "backend/coaching.hpp"
#include "foundation/exceptions.hpp"

namespace cantaro::qt {

// GoogleTest finds this printer by argument-dependent lookup, which does not look into the unnamed
// namespace below, so it has to stay out here.
void PrintTo(const SpeechSegment& segment, std::ostream* out) {
    *out << '"' << segment.text.toStdString() << "\" [";
    for (const int measure : segment.measures) {
        *out << measure << ' ';
    }
    *out << ']';
}

namespace {

using Segments = std::vector<SpeechSegment>;

TEST(SpeechSegments, TheRepliesOwnSegmentsWinWhenUsable) {
    // Text is trimmed, and "5" and 6.0 count as 5 and 6, but one unreadable measure drops its
    // whole entry. A missing list means no measures, and repeats stay.
    const Json coaching = {
        {"teacher_message", "Unused."},
        {"speech_segments",
         {{{"text_to_speech", "  Play it again. "}, {"measures", {4, "5", 6.0}}},
          {{"text_to_speech", "Words."}, {"measures", {"two"}}},
          {{"text_to_speech", "Nulls."}, {"measures", {nullptr}}},
          {{"text_to_speech", "No measures."}},
          {{"text_to_speech", "Measures not a list."}, {"measures", 3}},
          {{"text_to_speech", "   "}, {"measures", {1}}},
          "not a map",
          {{"text_to_speech", "Twice."}, {"measures", {2, 2}}}}}};
    EXPECT_EQ(feedback_speech_segments(coaching),
              (Segments{{"Play it again.", {4, 5, 6}}, {"No measures.", {}}, {"Twice.", {2, 2}}}));
}

TEST(SpeechSegments, WithoutUsableSegmentsTheMessageIsSplitIntoSentences) {
    // The only entry has no text, so the message is used. "five to six" gives 5 and 6; the
    // sentence about the section names no number and gets the whole focus list, while "Nice work."
    // gets nothing.
    const Json coaching = {
        {"speech_segments", {{{"text_to_speech", ""}, {"measures", {1}}}}},
        {"teacher_message", "Nice work.  Slow down in measure 3!\nThen loop bars five to six. Keep the section steady."},
        {"focus_measures", {3, 5, 6}}};
    EXPECT_EQ(feedback_speech_segments(coaching), (Segments{{"Nice work.", {}},
                                                            {"Slow down in measure 3!", {3}},
                                                            {"Then loop bars five to six.", {5, 6}},
                                                            {"Keep the section steady.", {3, 5, 6}}}));
}

TEST(SpeechSegments, FocusMeasuresAreFoundAsWholeWords) {
    struct Case {
        std::string sentence;
        Json focus;
        std::vector<int> expected;
    };
    // Matches keep the order and repeats of the focus list, and a number outside it is not taken
    // up. "3rd" is not the whole word 3, so the first row gets the full list {3, 8}; in "Stay_4"
    // the underscore joins the word and hides the 4.
    const std::vector<Case> cases{
        {"The 3rd measure is rushed.", {3, 8}, {3, 8}},
        {"Play measure twenty-one again.", {21}, {21}},
        {"Play one more time.", {1, 4}, {1}},
        {"Bars 13 and 3.", {3, 13, 3}, {3, 13, 3}},
        {"Try THREE slow loops.", {3, "7"}, {3}},
        {"Keep looping.", {2}, {2}},
        {"Keep it in measure 4.", Json::array(), {}},
        {"Stay_4 calm.", {4}, {}},
    };
    for (const auto& c : cases) {
        const auto segments = feedback_speech_segments({{"teacher_message", c.sentence}, {"focus_measures", c.focus}});
        ASSERT_EQ(segments.size(), 1U) << c.sentence;
        EXPECT_EQ(segments[0].measures, c.expected) << c.sentence;
    }
}

TEST(SpeechSegments, SummaryAndRecommendationStandInForAnEmptyMessage) {
    EXPECT_EQ(feedback_speech_segments(
                  {{"teacher_message", ""}, {"summary", "Good timing."}, {"recommendation", "Try measure 2."}, {"focus_measures", {2}}}),
              (Segments{{"Good timing.", {}}, {"Try measure 2.", {2}}}));
    // Even an empty reply gives one segment, with empty text, not an empty list.
    EXPECT_EQ(feedback_speech_segments(Json::object()), (Segments{{"", {}}}));
}

// Each segment is one speech request, whether the reply listed it or a sentence gave it.
TEST(SpeechSegments, AtMostTheBoundAreSpoken) {
    const auto numbered = [](std::size_t index) { return "Part " + std::to_string(index) + "."; };
    // Counting from 1, a bound of N must end on "Part N."; with N + 1 parts the surplus last one
    // is cut.
    for (const std::size_t count : {backend::MAX_SPEECH_SEGMENTS, backend::MAX_SPEECH_SEGMENTS + 1}) {
        Json listed = Json::array();
        std::string message;
        for (std::size_t index = 1; index <= count; ++index) {
            listed.push_back({{"text_to_speech", numbered(index)}});
            message += numbered(index) + ' ';
        }
        for (const Json& coaching : {Json{{"speech_segments", listed}}, Json{{"teacher_message", message}}}) {
            const auto segments = feedback_speech_segments(coaching);
            ASSERT_EQ(segments.size(), backend::MAX_SPEECH_SEGMENTS) << count;
            EXPECT_EQ(segments.back().text.toStdString(), numbered(backend::MAX_SPEECH_SEGMENTS)) << count;
        }
    }
}

TEST(SpeechSegments, RefusesWhatItCannotRead) {
    // Unlike a bad entry among the listed segments, which is skipped, a wrong type in these fields
    // throws.
    for (const Json& coaching : {Json::array(), Json{{"teacher_message", "Hi."}, {"focus_measures", {"x"}}},
                                 Json{{"summary", 3}}, Json{{"summary", "Ok."}, {"recommendation", {1}}}}) {
        EXPECT_THROW(feedback_speech_segments(coaching), ValidationError) << coaching.dump();
    }
}

}  // namespace
}  // namespace cantaro::qt
