/*
 * Checks three steps that prepare a parsed score: unfolding repeats, telling which hand a part
 * belongs to, and choosing one stem direction for each beamed group. Scores mostly come from small
 * MusicXML strings built with the shared fixtures; the hand cases add a part to an empty score
 * directly. The beam tests describe notes as BeamNote rows, which beam_measure writes as one
 * measure and directions resolves into one answer per note or chord.
 */
#include <gtest/gtest.h>

#include "foundation/exceptions.hpp"
#include "foundation/log_capture.hpp"
#include "practice/musicxml/structure.hpp"
#include "score_model_fixtures.hpp"

namespace cantaro::practice::musicxml {
namespace {

using namespace fixtures;

// The first comparison is between pointers, so it asks for a separate score object. The last one
// shows that the written score keeps its two measures.
TEST(ScoreStructureExpand, UnfoldsRepeatsIntoANewScore) {
    const auto written = read_xml(whole_note_measures({"", backward_repeat()}));
    const auto performed = expand_repeats(written);
    EXPECT_NE(performed, written);
    EXPECT_EQ(printed_numbers(*performed->parts().front()), (std::vector<int>{1, 2, 1, 2}));
    EXPECT_EQ(printed_numbers(*written->parts().front()), (std::vector<int>{1, 2}));
}

// The jump back has no segno to land on. The caller gets the very same pointer back instead of an
// exception, with the reason in a single warning.
TEST(ScoreStructureExpand, AFailedUnfoldingLogsOnceAndReturnsTheSameScore) {
    const auto written = read_xml(whole_note_measures({"", direction_xml("<words>D.S. al Fine</words>")}));
    // The capture must exist before expand_repeats runs, or the warning would not be recorded.
    test_support::LogCapture capture;
    const auto performed = expand_repeats(written);
    EXPECT_EQ(performed, written);
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].level, spdlog::level::warn);
    // rfind with position 0 returns 0 only when the message starts with this text; the cause may
    // follow it.
    EXPECT_EQ(records[0].message.rfind("Could not expand score repeats; using written order", 0), 0U);
    EXPECT_NE(records[0].message.find("segno"), std::string::npos);
}

// An empty hand means that no token is recognised, which the test checks in both the quiet and the
// throwing form.
struct HandCase {
    std::string id;
    std::optional<std::string> name;
    std::optional<std::string> hand;
};

// Matching ignores case and works on parts of words: Staff12 counts as Staff1 and Staff21 as
// Staff2. PianoLeft with the name Hand is left although neither text holds the whole token. Staff2
// outweighs a name of Right Hand, while a space or hyphen in the wrong place defeats the match.
TEST(ScoreStructureHands, RecognisesTokensInIdentifierAndName) {
    const std::vector<HandCase> cases = {
        {"P1-Staff1", std::nullopt, "right"},
        {"P1-Staff2", std::nullopt, "left"},
        {"P1", "Right Hand", "right"},
        {"P2", "LEFT HAND", "left"},
        {"P1-Staff2", "Right Hand", "left"},
        {"PianoLeft", "Hand", "left"},
        {"P1-Staff12", std::nullopt, "right"},
        {"P1-Staff21", std::nullopt, "left"},
        {"P1", "LH", std::nullopt},
        {"P1", "Left-Hand", std::nullopt},
        {"P1", "Piano", std::nullopt},
        {"P1", "Staff 2", std::nullopt},
    };
    for (const auto& c : cases) {
        Score score;
        const Part& part = score.add_part(c.id, c.name);
        EXPECT_EQ(hand_from_part(part, false), c.hand) << c.id << " " << c.name.value_or("");
        if (!c.hand) {
            try {
                (void)hand_from_part(part);
                // Without this line a call that returned normally would let the case pass.
                ADD_FAILURE() << "no error for " << c.id;
            } catch (const ResourceError& error) {
                EXPECT_STREQ(error.what(), "MusicXML lesson must include explicit Left Hand and Right Hand staffs.");
            }
        }
    }
}

// A row with chord_member set sounds together with the row before it, so several rows can end up
// as one element and one answer.
struct BeamNote {
    std::string step;
    int octave;
    std::string beam;        // MusicXML beam value, empty for none
    std::string stem;        // empty for none
    bool chord_member = false;
};

std::string beam_measure(const std::vector<BeamNote>& notes) {
    std::string content = attributes_xml(2);
    for (const auto& n : notes) {
        std::string inner = n.chord_member ? "<chord/>" : "";
        inner += n.stem.empty() ? "" : "<stem>" + n.stem + "</stem>";
        inner += n.beam.empty() ? "" : "<beam number=\"1\">" + n.beam + "</beam>";
        content += note_xml(n.step, n.octave, 1, inner);
    }
    return single_part_xml(measure_xml("1", content));
}

// The resolved map is keyed by element address, so the score has to stay alive during the lookups.
// Elements missing from the map become empty answers, which keeps the result in line with the
// order of the notes.
std::vector<std::optional<std::string>> directions(const std::vector<BeamNote>& notes, const std::string& hand) {
    const auto score = read_xml(beam_measure(notes));
    const Part& part = *score->parts().front();
    const auto resolved = beam_stem_directions(part, hand);
    std::vector<std::optional<std::string>> result;
    for (const GeneralNote* element : notes_and_chords(part)) {
        const auto found = resolved.find(element);
        result.push_back(found == resolved.end() ? std::nullopt : std::optional<std::string>(found->second));
    }
    return result;
}

using Directions = std::vector<std::optional<std::string>>;
const std::optional<std::string> UP = "up";
const std::optional<std::string> DOWN = "down";
const std::optional<std::string> NONE;

// A mean below the reference gives up; a mean equal to it or above gives down. B4 B4 and the pair
// C3 E3 test the equal case.
TEST(ScoreStructureBeams, GroupsWithoutWrittenStemsFollowTheirMeanPitch) {
    // Right hand, reference B4 (71): C5 D5 E5 mean 74; G4 A4 B4 mean 69; B4 B4 mean 71.
    EXPECT_EQ(directions({{"C", 5, "begin", ""}, {"D", 5, "continue", ""}, {"E", 5, "end", ""}}, "right"),
              (Directions{DOWN, DOWN, DOWN}));
    EXPECT_EQ(directions({{"G", 4, "begin", ""}, {"A", 4, "continue", ""}, {"B", 4, "end", ""}}, "right"),
              (Directions{UP, UP, UP}));
    EXPECT_EQ(directions({{"B", 4, "begin", ""}, {"B", 4, "end", ""}}, "right"), (Directions{DOWN, DOWN}));
    // Left hand, reference D3 (50): C3 and D3 mean 49, C3 and E3 mean 50.
    EXPECT_EQ(directions({{"C", 3, "begin", ""}, {"D", 3, "end", ""}}, "left"), (Directions{UP, UP}));
    EXPECT_EQ(directions({{"C", 3, "begin", ""}, {"E", 3, "end", ""}}, "left"), (Directions{DOWN, DOWN}));
}

// Averaging the chord first would give (63.67 + 79) / 2 = 71.33 and turn the stems down, so the
// result shows that each pitch counts by itself.
TEST(ScoreStructureBeams, AChordContributesAllItsPitches) {
    // C4 E4 G4 chord then G5: mean (60 + 64 + 67 + 79) / 4 = 67.5 < 71.
    EXPECT_EQ(directions({{"C", 4, "begin", ""}, {"E", 4, "begin", "", true}, {"G", 4, "begin", "", true},
                          {"G", 5, "end", ""}},
                         "right"),
              (Directions{UP, UP}));
}

// Two votes for up beat one for down, and the whole group takes the result, including the note
// written down and the one without a stem. By pitch alone C6 (84) would have gone down.
TEST(ScoreStructureBeams, WrittenDirectionsOutvoteEachOther) {
    EXPECT_EQ(directions({{"C", 6, "begin", "up"}, {"C", 6, "continue", "up"}, {"C", 6, "continue", "down"},
                          {"C", 6, "end", ""}},
                         "right"),
              (Directions{UP, UP, UP, UP}));
    // One written stem is enough to overrule the pitch, since C3 (48) would otherwise point up.
    EXPECT_EQ(directions({{"C", 3, "begin", ""}, {"C", 3, "continue", "down"}, {"C", 3, "end", ""}}, "right"),
              (Directions{DOWN, DOWN, DOWN}));
    // With one vote each the group goes up, as its mean of 48 against 71 asks.
    EXPECT_EQ(directions({{"C", 3, "begin", "down"}, {"C", 3, "end", "up"}}, "right"), (Directions{UP, UP}));
}

// A second begin drops the open group and starts afresh, so the first two notes stay unresolved.
TEST(ScoreStructureBeams, OnlyClosedGroupsResolve) {
    EXPECT_EQ(directions({{"C", 5, "begin", ""}, {"C", 5, "continue", ""}, {"C", 5, "begin", ""},
                          {"C", 5, "continue", ""}, {"C", 5, "end", ""}},
                         "right"),
              (Directions{NONE, NONE, DOWN, DOWN, DOWN}));
    // Continue and end do nothing without a begin. Inside an open group, a note without a beam or
    // with a hook gets no direction, yet it does not close the group either.
    EXPECT_EQ(directions({{"C", 5, "continue", ""}, {"C", 5, "end", ""}, {"C", 5, "begin", ""},
                          {"C", 5, "", ""}, {"C", 5, "forward hook", ""}, {"C", 5, "end", ""}},
                         "right"),
              (Directions{NONE, NONE, DOWN, NONE, NONE, DOWN}));
    EXPECT_EQ(directions({{"C", 5, "begin", ""}, {"C", 5, "continue", ""}}, "right"), (Directions{NONE, NONE}));
    EXPECT_EQ(directions({{"C", 5, "", ""}, {"C", 5, "", ""}}, "right"), (Directions{NONE, NONE}));
}

// The rest neither breaks the group nor gains an entry: the map holds just the two beamed notes.
TEST(ScoreStructureBeams, ARestInsideAGroupIsNotSeen) {
    const std::string content = attributes_xml(2) + note_xml("C", 5, 1, "<beam number=\"1\">begin</beam>") +
                                rest_xml(1) + note_xml("C", 5, 1, "<beam number=\"1\">end</beam>");
    const auto score = read_xml(single_part_xml(measure_xml("1", content)));
    EXPECT_EQ(beam_stem_directions(*score->parts().front(), "right").size(), 2U);
}

}  // namespace
}  // namespace cantaro::practice::musicxml
