/*
 * Covers two steps of pedalling: infer_pedal_spans turns low left-hand onsets into consecutive
 * time spans, and apply_pedal_sustain uses such spans to set how long each note sounds. The two
 * are tested apart, so the sustain tests list their spans by hand.
 */
#include "practice/musicxml/pedal.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "practice/expressive_fixtures.hpp"

namespace cantaro::practice {
namespace {

using testing::left;
using testing::note;
using testing::right;

// The anchors are the left-hand notes at 52 or below, with onsets 0.0 (twice), 2.0 and 3.5. The
// left 60 and 53, the right 40 and the note without a hand must be ignored.
std::vector<NoteEvent> bass_fixture() {
    return {left(40, 0.0),  left(47, 0.0),  left(60, 1.0),  right(40, 1.5),
            left(52, 2.0),  left(53, 3.0),  left(36, 3.5),  note(std::nullopt, 30, 4.0)};
}

TEST(InferPedalSpansTest, ChangesThePedalAtEveryBassAttack) {
    struct Case {
        const char* name;
        std::map<int, TimeSpan> measure_spans;
        std::vector<TimeSpan> expected;
    };
    // Each span runs from one anchor to the next, and the two notes at 0.0 count as one anchor.
    // The last span needs a measure end later than its anchor: 6.0 closes the one opened at 3.5,
    // while 3.5 or 3.0 adds nothing.
    const Case cases[] = {
        {"up at the latest measure end",
         {{0, {0.0, 2.0}}, {1, {2.0, 4.0}}, {2, {4.0, 6.0}}},
         {{0.0, 2.0}, {2.0, 3.5}, {3.5, 6.0}}},
        {"measure map order does not matter", {{2, {4.0, 6.0}}, {0, {0.0, 2.0}}}, {{0.0, 2.0}, {2.0, 3.5}, {3.5, 6.0}}},
        {"no measures: the last anchor gets no span", {}, {{0.0, 2.0}, {2.0, 3.5}}},
        {"lesson ends at the last anchor", {{0, {0.0, 3.5}}}, {{0.0, 2.0}, {2.0, 3.5}}},
        {"lesson ends before the last anchor", {{0, {0.0, 3.0}}}, {{0.0, 2.0}, {2.0, 3.5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(infer_pedal_spans(bass_fixture(), c.measure_spans), c.expected);
    }
}

TEST(InferPedalSpansTest, NearbyOnsetsAreDistinctAnchors) {
    // Onsets are compared exactly, without a tolerance, and the input need not be sorted.
    EXPECT_EQ(infer_pedal_spans({left(40, 1.0000001), left(41, 1.0)}, {}),
              (std::vector<TimeSpan>{{1.0, 1.0000001}}));
}

TEST(InferPedalSpansTest, ABassNoteWithoutANumberOnsetIsNoAnchor) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN compares false with every number, so left in the list it would upset both the sorting
    // and the span bounds.
    const std::vector<NoteEvent> notes{left(40, 3.0), left(40, nan), left(40, 1.0), left(40, 0.0), left(40, 2.0)};
    EXPECT_EQ(infer_pedal_spans(notes, {{0, {0.0, 5.0}}}),
              (std::vector<TimeSpan>{{0.0, 1.0}, {1.0, 2.0}, {2.0, 3.0}, {3.0, 5.0}}));
}

TEST(InferPedalSpansTest, WithoutBassNotesGivesNoSpans) {
    const std::vector<NoteEvent> notes{left(53, 0.0), right(30, 0.5), note(std::nullopt, 30, 1.0)};
    EXPECT_TRUE(infer_pedal_spans(notes, {{0, {0.0, 2.0}}}).empty());
    EXPECT_TRUE(infer_pedal_spans({}, {}).empty());
}

TEST(ApplyPedalSustainTest, RingsOnToTheHoldingSpanEndOrTheNextAttackOfTheKey) {
    struct Case {
        const char* name;
        std::vector<TimeSpan> spans;
        std::vector<NoteEvent> notes;
        std::optional<double> expected;  // sounding end of the first note
    };
    const std::vector<TimeSpan> two{{0.0, 2.0}, {2.0, 4.0}};
    // The span that holds a note contains its release, start included and end excluded: a release
    // at 2.0 belongs to the second span and rings to 4.0, one at 4.0 belongs to none. A new attack
    // of the same pitch and hand cuts the ringing short. When nothing is gained beyond the written
    // end, the value is empty, even if one was set before.
    const Case cases[] = {
        {"held to the span end", two, {left(40, 0.0, 1.0)}, 2.0},
        {"cut at the next attack of the key", two, {left(40, 0.0, 1.0), left(40, 1.5, 1.8)}, 1.5},
        {"re-struck at the key release", two, {left(40, 0.0, 1.0), left(40, 1.0, 1.8)}, std::nullopt},
        {"another hand is another key", two, {left(40, 0.0, 1.0), right(40, 1.5, 1.8)}, 2.0},
        {"released at a span start", two, {left(40, 1.0, 2.0)}, 4.0},
        {"released at the last span end", two, {left(40, 3.0, 4.0)}, std::nullopt},
        {"released after every span", two, {left(40, 0.0, 5.0)}, std::nullopt},
        {"absent end is the onset", two, {left(40, 0.5)}, 2.0},
        {"first listed overlapping span decides", {{0.0, 4.0}, {1.0, 2.0}}, {left(40, 0.0, 1.5)}, 4.0},
        {"same start, first listed", {{1.0, 2.0}, {1.0, 3.0}}, {left(40, 0.0, 1.5)}, 2.0},
        {"earlier value is cleared", two, {left(40, 3.0, 4.0).with_sounding_ended_at(4.5)}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sustained = apply_pedal_sustain(c.notes, c.spans);
        ASSERT_EQ(sustained.size(), c.notes.size());
        EXPECT_EQ(sustained[0].sounding_ended_at, c.expected);
        for (std::size_t i = 0; i < sustained.size(); ++i) {
            // Putting the original sounding end back must restore the input note, which shows that
            // no other field changed.
            EXPECT_EQ(sustained[i].with_sounding_ended_at(c.notes[i].sounding_ended_at), c.notes[i]);
        }
    }
}

TEST(ApplyPedalSustainTest, ChordsAndNeighbouringRepeats) {
    const std::vector<TimeSpan> spans{{0.0, 2.0}, {2.0, 4.0}};
    const auto chord = apply_pedal_sustain({left(40, 0.0, 1.0), left(47, 0.0, 1.0)}, spans);
    EXPECT_EQ(chord[0].sounding_ended_at, 2.0);
    EXPECT_EQ(chord[1].sounding_ended_at, 2.0);

    // Of two identical notes, the later in the list counts as the next attack, so just that one
    // rings on.
    const auto repeated = apply_pedal_sustain({left(40, 0.0, 1.0), left(40, 0.0, 1.0)}, spans);
    EXPECT_EQ(repeated[0].sounding_ended_at, std::nullopt);
    EXPECT_EQ(repeated[1].sounding_ended_at, 2.0);
}

TEST(ApplyPedalSustainTest, WithoutSpansReturnsTheInput) {
    // With no spans an existing sounding end survives, whereas with spans it is recomputed or
    // cleared.
    const std::vector<NoteEvent> notes{left(40, 0.0, 1.0).with_sounding_ended_at(3.0)};
    EXPECT_EQ(apply_pedal_sustain(notes, {}), notes);
}

}  // namespace
}  // namespace cantaro::practice
