#include "practice/musicxml/note_shaping.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "practice/expressive_fixtures.hpp"

namespace cantaro::practice {
namespace {

using testing::expect_same_notes;
using testing::left;
using testing::right;

// A thirty-second note at 120 quarter notes per minute.
constexpr double GRACE = 0.5 / 8;

NoteEvent grace_at(const NoteEvent& written, double start, double end, double anchor) {
    return written.with_started_at(start).with_ended_at(end).with_notation_started_at(anchor);
}

TEST(WrittenEndTest, FallsBackOnTheOnsetWhenAbsentOrZero) {
    EXPECT_EQ(written_end(right(60, 1.0, 1.5)), 1.5);
    EXPECT_EQ(written_end(right(60, 1.0)), 1.0);
    EXPECT_EQ(written_end(right(60, 1.0, 0.0)), 1.0);
    EXPECT_EQ(written_end(right(60, 1.0, 0.5)), 0.5);
}

TEST(RealizeGraceNotesTest, LaysGroupsOutBeforeTheirAnchor) {
    struct Case {
        const char* name;
        std::vector<NoteEvent> input;
        std::vector<NoteEvent> expected;
    };
    const auto principal = right(64, 1.0, 1.5);
    const auto g1 = right(62, 1.0, 1.0);
    const auto g2 = right(63, 1.0);
    const auto low = left(40, 1.0, 1.0);
    const Case cases[] = {
        {"one grace note", {g1, principal}, {principal, grace_at(g1, 0.9375, 1.0, 1.0)}},
        {"two grace notes in input order",
         {g1, g2, principal},
         {principal, grace_at(g1, 0.875, 0.9375, 1.0), grace_at(g2, 0.9375, 1.0, 1.0)}},
        {"window clamped at zero",
         {right(62, 0.05, 0.05), right(63, 0.05, 0.05)},
         {right(62, 0.0, 0.05).with_notation_started_at(0.05), right(63, 0.05, 0.05).with_notation_started_at(0.05)}},
        {"hands form separate groups",
         {g1, low, principal},
         {principal, grace_at(g1, 0.9375, 1.0, 1.0), grace_at(low, 0.9375, 1.0, 1.0)}},
        {"a later group works on the earlier result",
         {g1, right(64, 1.0, 1.05), right(65, 1.05, 1.05)},
         {grace_at(g1, 0.9375, 1.05 - GRACE, 1.0), right(65, 1.05 - GRACE, 1.05).with_notation_started_at(1.05)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_same_notes(realize_grace_notes(c.input, GRACE), c.expected);
    }
}

TEST(RealizeGraceNotesTest, CutsOrRemovesOnlyNotesOfTheSameHandInTheWindow) {
    const auto grace = right(62, 1.0, 1.0);
    const auto reaching = right(60, 0.5, 1.0);
    const auto inside = right(61, 0.95, 1.0);
    const auto other_hand = left(48, 0.5, 1.0);
    const auto ends_at_window = right(59, 0.5, 0.9375);
    const auto principal = right(64, 1.0, 1.5);
    const std::vector<NoteEvent> input{reaching, inside, other_hand, ends_at_window, grace, principal};

    expect_same_notes(realize_grace_notes(input, GRACE),
                      {reaching.with_ended_at(0.9375), other_hand, ends_at_window, principal,
                       grace_at(grace, 0.9375, 1.0, 1.0)});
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
        std::vector<double> expected_ends;
    };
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
            EXPECT_EQ(shaped[i].with_ended_at(c.input[i].ended_at), c.input[i]) << "only the end changes";
        }
    }
}

TEST(ApplySlurLegatoTest, ANoteWithoutANumberOnsetIsNoAttackOfItsHand) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<NoteEvent> input{right(67, 2.0, 2.5), right(62, 0.5, 1.0), right(61, nan, nan),
                                       right(60, 0.0, 0.5), right(64, 1.0, 1.5), right(65, 1.5, 2.0)};
    const auto shaped = apply_slur_legato(input, {{0.0, 3.0}});
    const std::vector<double> expected_ends{2.5, 1.035, nan, 0.535, 1.535, 2.035};
    ASSERT_EQ(shaped.size(), input.size());
    for (std::size_t i = 0; i < shaped.size(); ++i) {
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
    const auto shaped = apply_slur_legato({right(60, 0.0, 0.5), right(62, 0.5, 1.0)}, {{0.0, 1.0}}, 0.1);
    EXPECT_NEAR(*shaped[0].ended_at, 0.6, testing::TIME_TOLERANCE);
}

}  // namespace
}  // namespace cantaro::practice
