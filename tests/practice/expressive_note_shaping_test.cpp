/*
 * Checks the passes that reshape loaded notes in seconds: written_end supplies a usable end,
 * realize_grace_notes gives grace notes time of their own, and apply_slur_legato lengthens slurred
 * notes into the next attack. Inputs are small hand-built lists, and the outputs are compared with
 * times worked out by hand. Both passes treat the two hands separately.
 */
#include "practice/musicxml/note_shaping.hpp"
#include "practice/musicxml/grace_notes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>

#include "practice/expressive_fixtures.hpp"

namespace cantaro::practice {
namespace {

using testing::expect_same_notes;
using testing::left;
using testing::right;

// A thirty-second note at 120 quarter notes per minute.
constexpr double GRACE = 0.5 / 8;

// The expected form of a grace note: it sounds from start to end, while the notation start keeps
// the place where it is shown.
NoteEvent grace_at(const NoteEvent& written, double start, double end, double anchor) {
    return written.with_started_at(start).with_ended_at(end).with_notation_started_at(anchor);
}

TEST(WrittenEndTest, FallsBackOnTheOnsetWhenAbsentOrZero) {
    EXPECT_EQ(written_end(right(60, 1.0, 1.5)), 1.5);
    EXPECT_EQ(written_end(right(60, 1.0)), 1.0);
    // An end of zero counts as absent, but an end before the onset, as in the next check, is
    // returned unchanged.
    EXPECT_EQ(written_end(right(60, 1.0, 0.0)), 1.0);
    EXPECT_EQ(written_end(right(60, 1.0, 0.5)), 0.5);
}

// Expected lists follow the output order: the ordinary notes in input order first, then the grace
// notes.
struct GraceCase {
    const char* name;
    std::vector<NoteEvent> input;
    std::vector<NoteEvent> expected;
};

void expect_laid_out(std::span<const GraceCase> cases, const WrittenGraceNotes& written = {}) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_same_notes(realize_grace_notes(c.input, GRACE, written), c.expected);
    }
}

TEST(RealizeGraceNotesTest, LaysGroupsOutBeforeTheirAnchor) {
    const auto principal = right(64, 1.0, 1.5);
    const auto g1 = right(62, 1.0, 1.0);
    // Has no end at all, unlike g1, whose end equals its onset; both forms are taken as grace
    // notes.
    const auto g2 = right(63, 1.0);
    const auto low = left(40, 1.0, 1.0);
    // Each grace note wants 0.0625 seconds before the onset, so two before 1.0 start at 0.875. If
    // less is available they share it evenly: before 0.05 each gets 0.025. In the last case the
    // preceding note lasts 0.05 and gives up at most half, so the grace note starts at 1.025
    // instead of 0.9875.
    const GraceCase cases[] = {
        {"one grace note", {g1, principal}, {principal, grace_at(g1, 0.9375, 1.0, 1.0)}},
        {"two grace notes in input order",
         {g1, g2, principal},
         {principal, grace_at(g1, 0.875, 0.9375, 1.0), grace_at(g2, 0.9375, 1.0, 1.0)}},
        {"window clamped at zero, shared evenly",
         {right(62, 0.05, 0.05), right(63, 0.05, 0.05)},
         {right(62, 0.0, 0.025).with_notation_started_at(0.05), right(63, 0.025, 0.05).with_notation_started_at(0.05)}},
        {"hands form separate groups",
         {g1, low, principal},
         {principal, grace_at(g1, 0.9375, 1.0, 1.0), grace_at(low, 0.9375, 1.0, 1.0)}},
        {"a later group takes its time from the earlier group's principal",
         {g1, right(64, 1.0, 1.05), right(65, 1.05, 1.05)},
         {right(64, 1.0, 1.025), grace_at(g1, 0.9375, 1.0, 1.0), right(65, 1.025, 1.05).with_notation_started_at(1.05)}},
    };
    expect_laid_out(cases);
}

// Grace notes take their time from the hand's note before, at most half of
// it, and never a written note away, nor a note held through them; a grace
// chord sounds as one step, a grace note tied into its principal holds on,
// and grace notes ending a measure are shown with the note they end.
TEST(RealizeGraceNotesTest, TakesItsTimeFromTheNoteBeforeAndRemovesNoWrittenNote) {
    const auto principal = right(88, 1.0, 2.0);
    // Number 0 is not entered in the table below, so such a note is recognised by its zero length
    // alone.
    const auto grace = [](int pitch, int written) { return right(pitch, 1.0, 1.0).with_written_note(written); };
    // A trill on the note from 0.5 to 1.0: its first note is the written note's attack.
    const auto trill_note = [](int pitch, double start) {
        return right(pitch, start, start + 0.125).with_notation_started_at(0.5);
    };
    // Keyed by written note number. The second value puts a grace note in the same step as the one
    // before it, and the third marks grace notes that end a measure.
    WrittenGraceNotes written;
    written.add(1, {"P1/1", false});
    written.add(2, {"P1/1", true});
    written.add(3, {"P1/1", false});
    written.add(4, {"P1/1", false, true});
    written.add(5, {"P1/1", false, true});
    // In the first case four notes want 0.25 seconds, but the sixteenth before them lasts 0.125
    // and yields half, so 0.0625 is split into steps of 0.015625. Chord members share a step:
    // three notes in two steps start at 0.875. The tied note has a real length and counts as a
    // grace note through its table entry. At time zero nothing precedes the group, so the
    // principal moves back instead, from 0.0 to 0.125, and keeps its notation start.
    const GraceCase cases[] = {
        {"four grace notes after a sixteenth",
         {right(77, 0.75, 0.875), right(79, 0.875, 1.0), grace(81, 0), grace(83, 0), grace(84, 0), grace(86, 0),
          principal},
         {right(77, 0.75, 0.875), right(79, 0.875, 0.9375), principal, grace_at(grace(81, 0), 0.9375, 0.953125, 1.0),
          grace_at(grace(83, 0), 0.953125, 0.96875, 1.0), grace_at(grace(84, 0), 0.96875, 0.984375, 1.0),
          grace_at(grace(86, 0), 0.984375, 1.0, 1.0)}},
        {"notes of the hand sounding into the window are cut, another hand's are not",
         {right(60, 0.0, 1.0), left(48, 0.0, 1.0), right(79, 0.5, 1.0), right(59, 0.5, 0.9375), grace(81, 0),
          principal},
         {right(60, 0.0, 0.9375), left(48, 0.0, 1.0), right(79, 0.5, 0.9375), right(59, 0.5, 0.9375), principal,
          grace_at(grace(81, 0), 0.9375, 1.0, 1.0)}},
        {"a note of the hand held past the onset sounds on, unless a grace note strikes its key",
         {right(55, 0.0, 2.0), right(81, 0.0, 2.0), right(79, 0.5, 1.0), grace(81, 0), principal},
         {right(55, 0.0, 2.0), right(81, 0.0, 0.9375), right(79, 0.5, 0.9375), principal,
          grace_at(grace(81, 0), 0.9375, 1.0, 1.0)}},
        {"notes an ornament adds in the window are left out",
         {trill_note(76, 0.5), trill_note(77, 0.625), trill_note(76, 0.75), trill_note(77, 0.875), grace(76, 0),
          grace(77, 0)},
         {trill_note(76, 0.5), trill_note(77, 0.625), trill_note(76, 0.75), grace_at(grace(76, 0), 0.875, 0.9375, 1.0),
          grace_at(grace(77, 0), 0.9375, 1.0, 1.0)}},
        {"a grace chord is one step",
         {grace(76, 1), grace(79, 2), grace(81, 3), principal},
         {principal, grace_at(grace(76, 1), 0.875, 0.9375, 1.0), grace_at(grace(79, 2), 0.875, 0.9375, 1.0),
          grace_at(grace(81, 3), 0.9375, 1.0, 1.0)}},
        {"a grace note tied into its principal holds to the principal's end",
         {right(76, 1.0, 2.0).with_written_note(1), grace(81, 3), principal},
         {principal, grace_at(right(76, 1.0, 2.0), 0.875, 2.0, 1.0), grace_at(grace(81, 3), 0.9375, 1.0, 1.0)}},
        {"grace notes ending a measure are shown with the note they end",
         {right(79, 0.5, 1.0), grace(81, 4), grace(83, 5)},
         {right(79, 0.5, 0.875), grace_at(grace(81, 4), 0.875, 0.9375, 0.5), grace_at(grace(83, 5), 0.9375, 1.0, 0.5)}},
        {"at the lesson's start on the beat, the notes there after them",
         {right(62, 0.0, 0.0), right(63, 0.0, 0.0), right(64, 0.0, 0.5), left(48, 0.0, 1.0)},
         {right(64, 0.125, 0.5).with_notation_started_at(0.0), left(48, 0.0, 1.0),
          grace_at(right(62, 0.0, 0.0), 0.0, 0.0625, 0.0), grace_at(right(63, 0.0, 0.0), 0.0625, 0.125, 0.0)}},
        {"on the beat, the notes there keep half their time",
         {right(62, 0.0, 0.0), right(63, 0.0, 0.0), right(64, 0.0, 0.1), right(65, 0.1, 0.5)},
         {right(64, 0.05, 0.1).with_notation_started_at(0.0), right(65, 0.1, 0.5),
          grace_at(right(62, 0.0, 0.0), 0.0, 0.025, 0.0), grace_at(right(63, 0.0, 0.0), 0.025, 0.05, 0.0)}},
    };
    expect_laid_out(cases, written);
}

TEST(RealizeGraceNotesTest, WithoutGraceNotesReturnsTheInput) {
    const std::vector<NoteEvent> input{right(60, 0.0, 0.5), left(48, 0.0, 1.0)};
    EXPECT_EQ(realize_grace_notes(input, GRACE), input);
    EXPECT_TRUE(realize_grace_notes({}, GRACE).empty());
}

TEST(ApplySlurLegatoTest, HoldsSlurredNotesIntoTheNextAttackOfTheirHand) {
    struct Case {
        const char* name;
        std::vector<SlurSpan> slurs;
        std::vector<NoteEvent> input;
        // One end per input note, in input order.
        std::vector<double> expected_ends;
    };
    // The new end is the hand's next attack plus 0.035 seconds, limited to the slur end: an attack
    // at 0.5 gives 0.535, or 0.51 if the slur ends there. Onsets are compared with a small
    // tolerance. A note 5e-07 before the slur start is covered, one as close before its end is
    // not, and a next attack 2e-06 past the end leaves the note alone.
    const Case cases[] = {
        {"slurred run",
         {{0.0, 1.5}},
         {right(60, 0.0, 0.5), right(62, 0.5, 1.0), right(64, 1.0, 1.5), right(65, 1.5, 2.0)},
         {0.535, 1.035, 1.5, 2.0}},
        {"starting just before the slur start is covered",
         {{1.0, 2.0}},
         {right(60, 1.0 - 5e-07, 1.25), right(62, 1.5, 2.0)},
         {1.535, 2.0}},
        {"starting just before the slur end is not covered",
         {{0.0, 2.0}},
         {right(60, 2.0 - 5e-07, 2.25), right(62, 2.1, 2.5)},
         {2.25, 2.5}},
        {"next attack beyond the slur end",
         {{0.0, 1.0}},
         {right(60, 0.0, 0.5), right(62, 1.0 + 2e-06, 1.5)},
         {0.5, 1.5}},
        {"next attack just within tolerance of the slur end",
         {{0.0, 1.0}},
         {right(60, 0.0, 0.5), right(62, 1.0 + 5e-07, 1.5)},
         {1.0, 1.5}},
        {"staccato note", {{0.0, 1.0}}, {right(60, 0.0, 0.25), right(62, 0.5, 1.0)}, {0.535, 1.0}},
        {"other hand is no next attack",
         {{0.0, 2.0}},
         {right(60, 0.0, 0.5), left(48, 0.25, 0.5), right(62, 1.0, 1.5), left(50, 1.75, 2.0)},
         {1.035, 1.785, 1.5, 2.0}},
        {"chord notes alike",
         {{0.0, 2.0}},
         {right(60, 0.0, 0.5), right(64, 0.0, 0.5), right(62, 0.5, 1.0)},
         {0.535, 0.535, 1.0}},
        {"first listed span decides",
         {{0.0, 0.6}, {0.0, 2.0}},
         {right(60, 0.0, 0.25), right(62, 0.5, 1.0)},
         {0.535, 1.0}},
        {"never past the slur end",
         {{0.0, 0.51}},
         {right(60, 0.0, 0.25), right(62, 0.5, 1.0)},
         {0.51, 1.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shaped = apply_slur_legato(c.input, c.slurs);
        ASSERT_EQ(shaped.size(), c.input.size());
        for (std::size_t i = 0; i < shaped.size(); ++i) {
            EXPECT_NEAR(*shaped[i].ended_at, c.expected_ends[i], testing::TIME_TOLERANCE) << "note " << i;
            // Putting the original end back must restore the input note exactly, which proves that
            // no other field was touched.
            EXPECT_EQ(shaped[i].with_ended_at(c.input[i].ended_at), c.input[i]) << "only the end changes";
        }
    }
}

TEST(ApplySlurLegatoTest, ANoteWithoutANumberOnsetIsNoAttackOfItsHand) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The notes are deliberately out of time order, so the next attack has to be found by onset
    // while results stay at their input positions. NaN compares false with every number and would
    // upset any ordering it took part in. The note at 0.5 must still find the attack at 1.0 and
    // end at 1.035.
    const std::vector<NoteEvent> input{right(67, 2.0, 2.5), right(62, 0.5, 1.0), right(61, nan, nan),
                                       right(60, 0.0, 0.5), right(64, 1.0, 1.5), right(65, 1.5, 2.0)};
    const auto shaped = apply_slur_legato(input, {{0.0, 3.0}});
    const std::vector<double> expected_ends{2.5, 1.035, nan, 0.535, 1.535, 2.035};
    ASSERT_EQ(shaped.size(), input.size());
    for (std::size_t i = 0; i < shaped.size(); ++i) {
        // NaN never equals itself, so the untouched end needs its own check instead of a
        // comparison.
        if (std::isnan(expected_ends[i])) {
            EXPECT_TRUE(std::isnan(*shaped[i].ended_at)) << "note " << i;
        } else {
            EXPECT_NEAR(*shaped[i].ended_at, expected_ends[i], testing::TIME_TOLERANCE) << "note " << i;
        }
    }
}

TEST(ApplySlurLegatoTest, WithoutSlursReturnsTheInput) {
    const std::vector<NoteEvent> input{right(60, 0.0, 0.5), right(62, 0.5, 1.0)};
    EXPECT_EQ(apply_slur_legato(input, {}), input);
}

TEST(ApplySlurLegatoTest, UsesTheGivenOverlap) {
    // The third argument replaces the default overlap: 0.5 + 0.1 = 0.6, still below the slur end
    // at 1.0.
    const auto shaped = apply_slur_legato({right(60, 0.0, 0.5), right(62, 0.5, 1.0)}, {{0.0, 1.0}}, 0.1);
    EXPECT_NEAR(*shaped[0].ended_at, 0.6, testing::TIME_TOLERANCE);
}

}  // namespace
}  // namespace cantaro::practice
