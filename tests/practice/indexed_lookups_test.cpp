// Lookups that index a whole lesson once: each must answer exactly as a walk
// over every span, hairpin, note or fermata would.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "practice/expressive_fixtures.hpp"
#include "practice/musicxml/dynamics.hpp"
#include "practice/musicxml/grace_notes.hpp"
#include "practice/musicxml/interval_queries.hpp"
#include "practice/musicxml/timing.hpp"
#include "score_model_fixtures.hpp"

namespace cantaro::practice::musicxml {
namespace {

constexpr std::optional<std::size_t> NONE = std::nullopt;

// The answers are positions in the span list, one for each time in the order asked, with repeated
// times answered again. At 2.5 both {2, 4} and {0, 3} hold the time and the first listed wins,
// giving 0; at 1.0 only the second does, giving 1.
TEST(FirstCoveringSpansTest, FindsTheFirstListedSpanHoldingEachTime) {
    struct Case {
        const char* name;
        std::vector<TimeSpan> spans;
        std::vector<double> times;
        std::vector<std::optional<std::size_t>> expected;
    };
    // NaN compares false with everything, so it has no place in a sorted order and must be handled
    // apart, both as a time and as a span's start.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"half-open spans", {{1.0, 2.0}}, {0.5, 1.0, 1.5, 2.0}, {NONE, 0, 0, NONE}},
        {"list order decides, not start order", {{2.0, 4.0}, {0.0, 3.0}}, {1.0, 2.5, 3.5}, {1, 0, 0}},
        {"an earlier listed span found ended gives way", {{0.0, 1.0}, {0.0, 5.0}}, {0.5, 3.0}, {0, 1}},
        {"empty, reversed and NaN spans hold nothing", {{1.0, 1.0}, {3.0, 2.0}, {nan, 9.0}}, {1.0, 2.5, 5.0},
         {NONE, NONE, NONE}},
        {"times in any order", {{0.0, 1.0}, {1.0, 2.0}}, {1.5, nan, 0.5, 1.5}, {1, NONE, 0, 1}},
        {"no spans", {}, {0.0}, {NONE}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(first_covering_spans(c.spans, c.times), c.expected);
    }
}

TEST(RangeMaximumTest, AnswersRangesAndTheLastPositionReachingABound) {
    // Ranges leave out their end: over(6, 8) sees 2 and 6 and gives 6.
    const RangeMaximum maximum({3.0, 1.0, 4.0, 1.0, 5.0, 9.0, 2.0, 6.0});
    EXPECT_EQ(maximum.over(0, 1), 3.0);
    EXPECT_EQ(maximum.over(1, 4), 4.0);
    EXPECT_EQ(maximum.over(0, 8), 9.0);
    EXPECT_EQ(maximum.over(6, 8), 6.0);
    // The first argument is an end that is itself left out, and a value equal to the bound counts:
    // below 8 the 6.0 at position 7 answers, below 7 the 9.0 at position 5. With nothing below the
    // end, as in the last check, there is no answer.
    EXPECT_EQ(maximum.last_reaching(8, 6.0), 7U);
    EXPECT_EQ(maximum.last_reaching(7, 6.0), 5U);
    EXPECT_EQ(maximum.last_reaching(5, 3.5), 4U);
    EXPECT_EQ(maximum.last_reaching(4, 3.5), 2U);
    EXPECT_EQ(maximum.last_reaching(2, 3.5), NONE);
    EXPECT_EQ(maximum.last_reaching(0, 0.0), NONE);
}

TEST(DynamicWedgesTest, AnEarlyLongHairpinStillCoversAfterALaterShortOneEnds) {
    // At 2.5 the second hairpin is halfway from 0.9 to 0.5, which is 0.7; the first would give 0.2
    // + 0.8 * 2.5 / 8 = 0.45. The profile lists no other levels, so past 8.0 the neutral level is
    // left.
    const DynamicProfile profile{{}, std::vector<DynamicWedge>{{0.0, 8.0, 0.2, 1.0}, {2.0, 3.0, 0.9, 0.5}}, {}};
    EXPECT_DOUBLE_EQ(dynamic_scalar_at_offset(profile, 2.5), 0.7);  // the later listed hairpin decides
    EXPECT_DOUBLE_EQ(dynamic_scalar_at_offset(profile, 5.0), 0.7);  // 0.2 + 0.8 * 5 / 8
    EXPECT_DOUBLE_EQ(dynamic_scalar_at_offset(profile, 9.0), NEUTRAL_DYNAMIC_LEVEL);
    EXPECT_DOUBLE_EQ(dynamic_scalar_at_offset(profile, std::nan("")), NEUTRAL_DYNAMIC_LEVEL);
}

// A note reaching into the window up to the grace notes' onset, struck long before it.
TEST(RealizeGraceNotesIndexTest, CutsALongNoteOfTheHandStartedFarBeforeTheWindow) {
    using practice::testing::right;
    const auto held = right(48, 0.0, 10.0);
    std::vector<NoteEvent> input{held};
    // These sixteen notes start at or after the held note's onset and have all ended by 8.0,
    // before the window opens at 9.75. Looking only at the notes started last would therefore miss
    // the one that has to be cut.
    for (int beat = 0; beat < 16; ++beat) {
        input.push_back(right(60 + beat % 12, beat * 0.5, beat * 0.5 + 0.5));
    }
    const auto grace = right(72, 10.0, 10.0);
    input.push_back(grace);
    const auto laid_out = realize_grace_notes(input, 0.25);
    EXPECT_EQ(laid_out.front(), held.with_ended_at(9.75));
    // The grace note moves ahead of its beat to 10.0 - 0.25 but keeps 10.0 as its notated onset.
    EXPECT_EQ(laid_out.back(), grace.with_started_at(9.75).with_ended_at(10.0).with_notation_started_at(10.0));
    EXPECT_EQ(laid_out.size(), input.size());
}

TEST(ScoreTimelineIndexTest, FermatasOutOfWrittenOrderAllPauseTheClock) {
    using namespace fixtures;
    const std::string fermata = "<notations><fermata/></notations>";
    // The first part's fermata ends after the second part's, so written order is not time order.
    const auto score = read_xml(score_xml(
        {{"P1", "Upper", measure_xml("1", attributes_xml() + rest_xml(3) + note_xml("C", 5, 1, fermata))},
         {"P2", "Lower", measure_xml("1", attributes_xml() + note_xml("C", 3, 1, fermata) + rest_xml(3))}}));
    const ScoreTimeline timeline(*score, NOTATION_LIBRARY.tempo);
    // Each pause sits at the end of its note and stays in part order, 4.0 before 1.0, so a lookup
    // by time cannot rely on this list being sorted.
    EXPECT_EQ(timeline.fermata_pauses(), (std::vector<ScoreTimeline::FermataPause>{{4.0, 0.25}, {1.0, 0.25}}));
    EXPECT_DOUBLE_EQ(timeline.seconds_at(0.5), 0.25);
    // A quarter lasts 0.5 s, so offset 2.0 is 1.0 s plus the one pause passed at 1.0. At 4.0 the
    // pause lying exactly there counts too, making 0.5 s of pauses.
    EXPECT_DOUBLE_EQ(timeline.seconds_at(2.0), 1.0 + 0.25);
    EXPECT_DOUBLE_EQ(timeline.seconds_at(4.0), 2.0 + 0.5);
}

}  // namespace
}  // namespace cantaro::practice::musicxml
