/*
 * Feeds notes one by one through append_tied_note and checks how ties merge them into sounding
 * notes. The note list and the open chains start empty and are carried from call to call, so each
 * result depends on the order in which the notes are fed, which need not be their order in time. A
 * tied note either lengthens a note already in the list or is added as a new one. The table of
 * cases then compares both the finished list and the number of chains left open.
 */
#include "practice/musicxml/ties.hpp"

#include <gtest/gtest.h>

#include "practice/expressive_fixtures.hpp"

namespace cantaro::practice {
namespace {

using testing::left;
using testing::right;

// Unless a case places its notes itself, measures last four seconds and
// each reaches into the next one.
constexpr double BAR_SECONDS = 4.0;

struct TiedInput {
    // The key is given apart from the event, so a case has to keep the hand and pitch of the two
    // in step itself.
    TieKey key;
    NoteEvent event;
    std::optional<std::string> tie_type;
    // Set only where the measure cannot be told from the onset, as after a jump back: TiePlace{0,
    // 0} does not reach into measure 1, so a stop at 4.5 is not joined to a note ending at 3.5,
    // while a stop at 4.0 still meets a note ending at 4.0.
    std::optional<TiePlace> place;
};

struct Chain {
    std::vector<NoteEvent> notes;
    ActiveTies active;
};

TiePlace place_of(const TiedInput& input) {
    if (input.place) {
        return *input.place;
    }
    // Truncation gives the measure, so onsets must not be negative: 7.0 / 4.0 becomes measure 1,
    // which reaches into 2. A start in measure 0 therefore reaches a stop at 7.0 but not one at
    // 9.0, which lies in measure 2.
    const auto measure = static_cast<std::size_t>(input.event.started_at / BAR_SECONDS);
    return {measure, measure + 1};
}

Chain append_all(const std::vector<TiedInput>& inputs) {
    Chain chain;
    for (const auto& input : inputs) {
        // Notes and open chains must be passed as the same pair throughout, since a later call
        // extends a note that an earlier one added.
        append_tied_note(chain.notes, chain.active, input.key, input.event, input.tie_type, place_of(input));
    }
    return chain;
}

const TieKey E4_RIGHT{"right", "1", 64};

TEST(AppendTiedNoteTest, ChainSoundsAsOneNote) {
    // Velocity and measure are set on the first note only and the second has a velocity of its
    // own, so the comparison shows that the chain keeps everything of its first note except the
    // end.
    const auto first = right(64, 0.0, 1.0).with_velocity(80).with_measure(3);
    const auto chain = append_all({{E4_RIGHT, first, "start"},
                                   {E4_RIGHT, right(64, 1.0, 2.0).with_velocity(50), "continue"},
                                   {E4_RIGHT, right(64, 2.0, 2.5), "stop"}});
    EXPECT_EQ(chain.notes, std::vector<NoteEvent>{first.with_ended_at(2.5)});
    EXPECT_TRUE(chain.active.open.empty());
}

TEST(AppendTiedNoteTest, ChainRules) {
    struct Case {
        const char* name;
        // Listed in reading order. The cases of a voice read later put a stop or continue at 1.0
        // before the start at 0.0, and the merged note must still begin at 0.0 and take the
        // start's velocity.
        std::vector<TiedInput> inputs;
        // In the order the notes were added, not sorted by onset: a start at 0.0 read after an
        // unjoined stop at 1.5 stays second.
        std::vector<NoteEvent> expected;
        // Tells apart endings that leave the same notes: a far stop in the chain's own voice
        // closes the chain (0), while a stop in another voice or hand that does not join leaves it
        // open (1).
        std::size_t open_chains;
    };
    // Differs from E4_RIGHT in the voice alone, the next key in the hand alone. Another voice may
    // join a chain where it ends, another hand may not even there.
    const TieKey other_voice{"right", "2", 64};
    const TieKey other_hand{"left", "1", 64};
    // A chain's own voice may cross a gap within reach: a note ending at 0.5 is continued by a
    // stop at 1.0. Another voice has to meet the end, so a stop at 1.5 after a note ending at 1.0
    // stays separate. If both voices have a chain open, the stop's own wins: voice 2 stops at 1.0,
    // exactly where voice 1's note ends, yet lengthens its own note from 0.5 to 2.0. The end never
    // moves back: 0.0 to 3.0 followed by a stop ending at 2.5 still ends at 3.0.
    const Case cases[] = {
        {"stop without a chain is a note of its own",
         {{E4_RIGHT, right(64, 0.0, 1.0), "stop"}},
         {right(64, 0.0, 1.0)},
         0},
        {"continue without a chain opens one",
         {{E4_RIGHT, right(64, 0.0, 1.0), "continue"}, {E4_RIGHT, right(64, 1.0, 2.0), "stop"}},
         {right(64, 0.0, 2.0)},
         0},
        {"a second start takes over the chain",
         {{E4_RIGHT, right(64, 0.0, 1.0), "start"},
          {E4_RIGHT, right(64, 1.0, 2.0), "start"},
          {E4_RIGHT, right(64, 2.0, 3.0), "continue"},
          {E4_RIGHT, right(64, 3.0, 4.0), "stop"}},
         {right(64, 0.0, 1.0), right(64, 1.0, 4.0)},
         0},
        {"an untied note struck again on the key closes its chain",
         {{E4_RIGHT, right(64, 0.0, 1.0), "start"}, {E4_RIGHT, right(64, 1.0, 2.0), std::nullopt}},
         {right(64, 0.0, 1.0), right(64, 1.0, 2.0)},
         0},
        {"let-ring is untied",
         {{E4_RIGHT, right(64, 0.0, 1.0), "start"}, {E4_RIGHT, right(64, 1.0, 2.0), "let-ring"}},
         {right(64, 0.0, 1.0), right(64, 1.0, 2.0)},
         0},
        {"after a note struck again on the key, a stop is a note of its own",
         {{E4_RIGHT, right(64, 0.0, 1.0), "start"},
          {E4_RIGHT, right(64, 1.0, 2.0), std::nullopt},
          {E4_RIGHT, right(64, 2.0, 3.0), "stop"}},
         {right(64, 0.0, 1.0), right(64, 1.0, 2.0), right(64, 2.0, 3.0)},
         0},
        {"another voice takes the chain over where it ends",
         {{E4_RIGHT, right(64, 0.0, 1.0), "start"}, {other_voice, right(64, 1.0, 2.0), "stop"}},
         {right(64, 0.0, 2.0)},
         0},
        {"a continue in another voice carries the chain on in its own",
         {{E4_RIGHT, right(64, 0.0, 1.0), "start"},
          {other_voice, right(64, 1.0, 2.0), "continue"},
          {other_voice, right(64, 2.0, 3.0), "stop"}},
         {right(64, 0.0, 3.0)},
         0},
        {"a tie of a voice read later reaches the tied note read before it",
         {{E4_RIGHT, right(64, 1.0, 2.0).with_velocity(50), "stop"},
          {other_voice, right(64, 0.0, 1.0).with_velocity(80), "start"}},
         {right(64, 0.0, 2.0).with_velocity(80)},
         0},
        {"a tie of a voice read later reaches a continue read before it, whose chain goes on",
         {{E4_RIGHT, right(64, 1.0, 2.0), "continue"},
          {other_voice, right(64, 0.0, 1.0), "start"},
          {E4_RIGHT, right(64, 2.0, 3.0), "stop"}},
         {right(64, 0.0, 3.0)},
         0},
        {"a tie of a voice read later that ends before the tied note reaches nothing",
         {{E4_RIGHT, right(64, 1.5, 2.0), "stop"}, {other_voice, right(64, 0.0, 1.0), "start"}},
         {right(64, 1.5, 2.0), right(64, 0.0, 1.0)},
         1},
        {"nor does a tie of the other hand",
         {{E4_RIGHT, right(64, 1.0, 2.0), "stop"}, {other_hand, left(64, 0.0, 1.0), "start"}},
         {right(64, 1.0, 2.0), left(64, 0.0, 1.0)},
         1},
        {"another voice does not take over a chain it does not join",
         {{E4_RIGHT, right(64, 0.0, 1.0), "start"}, {other_voice, right(64, 1.5, 2.0), "stop"}},
         {right(64, 0.0, 1.0), right(64, 1.5, 2.0)},
         1},
        {"a voice's own open chain goes before another's",
         {{E4_RIGHT, right(64, 0.0, 1.0), "start"},
          {other_voice, right(64, 0.0, 0.5), "start"},
          {other_voice, right(64, 1.0, 2.0), "stop"}},
         {right(64, 0.0, 1.0), right(64, 0.0, 2.0)},
         1},
        {"another hand does not merge",
         {{E4_RIGHT, right(64, 0.0, 1.0), "start"}, {other_hand, left(64, 1.0, 2.0), "stop"}},
         {right(64, 0.0, 1.0), left(64, 1.0, 2.0)},
         1},
        {"never shortened",
         {{E4_RIGHT, right(64, 0.0, 3.0), "start"}, {E4_RIGHT, right(64, 3.0, 2.5), "stop"}},
         {right(64, 0.0, 3.0)},
         0},
        {"zero-length chain note ends at its onset",
         {{E4_RIGHT, right(64, 1.0, 0.0), "start"}, {E4_RIGHT, right(64, 1.0, 1.8), "stop"}},
         {right(64, 1.0, 1.8)},
         0},
        {"a gap of rounding still continues",
         {{E4_RIGHT, right(64, 0.0, 1.0), "start"}, {E4_RIGHT, right(64, 1.004, 2.0), "stop"}},
         {right(64, 0.0, 2.0)},
         0},
        {"a stop far from the chain's end is a note of its own and closes the chain",
         {{E4_RIGHT, right(64, 0.0, 1.0), "start"}, {E4_RIGHT, right(64, 9.0, 10.0), "stop"}},
         {right(64, 0.0, 1.0), right(64, 9.0, 10.0)},
         0},
        {"a stop inside the chain's note continues it",
         {{E4_RIGHT, right(64, 0.0, 3.0), "start"}, {E4_RIGHT, right(64, 1.0, 2.0), "stop"}},
         {right(64, 0.0, 3.0)},
         0},
        {"a stop later in the chain's measure continues it over other notes",
         {{E4_RIGHT, right(64, 0.0, 0.5), "start"}, {E4_RIGHT, right(64, 1.0, 1.125), "stop"}},
         {right(64, 0.0, 1.125)},
         0},
        {"a stop inside the next measure continues it",
         {{E4_RIGHT, right(64, 0.5, 0.75), "start"}, {E4_RIGHT, right(64, 7.0, 8.0), "stop"}},
         {right(64, 0.5, 8.0)},
         0},
        {"a continue carries the chain's reach into its own next measure",
         {{E4_RIGHT, right(64, 0.0, 1.0), "start"},
          {E4_RIGHT, right(64, 5.0, 6.0), "continue"},
          {E4_RIGHT, right(64, 9.0, 10.0), "stop"}},
         {right(64, 0.0, 10.0)},
         0},
        {"a stop before the chain's first onset is a note of its own",
         {{E4_RIGHT, right(64, 2.0, 3.0), "start"}, {E4_RIGHT, right(64, 1.0, 2.0), "stop"}},
         {right(64, 2.0, 3.0), right(64, 1.0, 2.0)},
         0},
        {"after a jump back a gap is not crossed",
         {{E4_RIGHT, right(64, 3.0, 3.5), "start", TiePlace{0, 0}},
          {E4_RIGHT, right(64, 4.5, 5.0), "stop", TiePlace{1, 2}}},
         {right(64, 3.0, 3.5), right(64, 4.5, 5.0)},
         0},
        {"after a jump back a stop where the chain ends still continues it",
         {{E4_RIGHT, right(64, 3.0, 4.0), "start", TiePlace{0, 0}},
          {E4_RIGHT, right(64, 4.0, 5.0), "stop", TiePlace{1, 2}}},
         {right(64, 3.0, 5.0)},
         0},
        {"a note outside any measure continues only where the chain ends",
         {{E4_RIGHT, right(64, 0.0, 1.0), "start"}, {E4_RIGHT, right(64, 2.0, 3.0), "stop", UNPLACED}},
         {right(64, 0.0, 1.0), right(64, 2.0, 3.0)},
         0},
        {"a continue far from the chain's end opens a chain of its own",
         {{E4_RIGHT, right(64, 0.0, 1.0), "start"},
          {E4_RIGHT, right(64, 9.0, 10.0), "continue"},
          {E4_RIGHT, right(64, 10.0, 11.0), "stop"}},
         {right(64, 0.0, 1.0), right(64, 9.0, 11.0)},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto chain = append_all(c.inputs);
        EXPECT_EQ(chain.notes, c.expected);
        // Checked besides the notes because a chain wrongly left open would show only when a later
        // note joined it.
        EXPECT_EQ(chain.active.open.size(), c.open_chains);
    }
}

TEST(AppendTiedNoteTest, AbsentHandAndVoiceAreKeysOfTheirOwn) {
    // A missing hand or voice matches only another missing one. The stop in voice "1" at 1.25 lies
    // in the same measure but does not meet the end at 1.0, so it becomes the second note, and the
    // bare stop at 1.0 then lengthens the first to 2.0.
    const TieKey bare{std::nullopt, std::nullopt, 60};
    const auto chain = append_all({{bare, testing::note(std::nullopt, 60, 0.0, 1.0), "start"},
                                   {TieKey{std::nullopt, "1", 60}, testing::note(std::nullopt, 60, 1.25, 1.5), "stop"},
                                   {bare, testing::note(std::nullopt, 60, 1.0, 2.0), "stop"}});
    EXPECT_EQ(chain.notes.size(), 2U);
    EXPECT_EQ(chain.notes[0].ended_at, 2.0);
}

}  // namespace
}  // namespace cantaro::practice
