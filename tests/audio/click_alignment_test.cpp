/*
 * Checks how the next metronome click is found for a song position, and how long to wait for it. A
 * prepared timeline answers with an index into it; when it is empty or has no click left, the
 * regular beat grid answers with a beat number within the bar.
 */
#include "audio/click_alignment.hpp"

#include "foundation/exceptions.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace cantaro::audio {
namespace {

constexpr double NEAR = 1e-9;

ClickTempo four_four_at_120(double speed) { return {120.0, 4, 4, speed}; }

// Two bars, 0 to 2 s and 2 to 4 s, clicking every half second.
ClickTimeline two_bars() {
    return build_click_timeline({{1, {0.0, 2.0}}, {2, {2.0, 4.0}}}, {}, {},
                                {written_beat_duration(120.0, 4), 4});
}

struct AlignmentCase {
    std::string name;
    bool on_timeline;
    double position;
    double speed;
    // Exactly one of index and beat is set in each case, which shows whether the timeline or the
    // grid gave the answer.
    std::optional<std::size_t> timeline_index;
    std::optional<int> beat;
    double initial_delay;
};

class ClickAlignmentCases : public ::testing::TestWithParam<AlignmentCase> {};

TEST_P(ClickAlignmentCases, PointsAtTheNextClick) {
    const auto& param = GetParam();
    const ClickAlignment aligned =
        align_next_click(param.on_timeline ? two_bars() : ClickTimeline{}, param.position, four_four_at_120(param.speed));
    EXPECT_EQ(aligned.timeline_index, param.timeline_index);
    EXPECT_EQ(aligned.beat, param.beat);
    EXPECT_NEAR(aligned.initial_delay, param.initial_delay, NEAR);
}

// Waits are real time: from 1.2 the click at 1.5 is 0.3 s of song away, which takes 0.6 s at half
// speed. Beats wrap at four: after 2.25 comes 2.5, the grid's beat 5, so beat 1. A click just
// missed by 0.00005 s is still chosen, with a wait of 0.0.
INSTANTIATE_TEST_SUITE_P(
    Positions, ClickAlignmentCases,
    ::testing::Values(AlignmentCase{"GridOnABeat", false, 1.0, 1.0, std::nullopt, 2, 0.0},
                      AlignmentCase{"GridHalfSpeedDoublesTheWait", false, 1.2, 0.5, std::nullopt, 3, 0.6},
                      AlignmentCase{"GridWrapsIntoTheNextBar", false, 2.25, 1.0, std::nullopt, 1, 0.25},
                      AlignmentCase{"GridNegativeCountsAsZero", false, -3.0, 1.0, std::nullopt, 0, 0.0},
                      AlignmentCase{"GridWithinTolerance", false, 0.49996, 1.0, std::nullopt, 1, 0.0},
                      AlignmentCase{"GridJustOutsideTolerance", false, 0.4999, 1.0, std::nullopt, 1, 0.0001},
                      AlignmentCase{"TimelineJustBeforeAClick", true, 0.99995, 1.0, 2, std::nullopt, 0.00005},
                      AlignmentCase{"TimelineJustAfterAClick", true, 1.00005, 1.0, 2, std::nullopt, 0.0},
                      AlignmentCase{"TimelineHalfSpeed", true, 1.2, 0.5, 3, std::nullopt, 0.6},
                      AlignmentCase{"PastTheTimelineUsesTheGrid", true, 3.6, 1.0, std::nullopt, 0, 0.4}),
    [](const auto& info) { return info.param.name; });

TEST(ClickAlignment, UnsortedTimelinesAreSearchedByBisection) {
    // Halving the range looks at 1.0 first and then at 2.0, giving index 3. A scan from the front
    // would stop at 3.0, index 1.
    const ClickTimeline unsorted{{0.0, true}, {3.0, false}, {1.0, false}, {2.0, false}};
    EXPECT_EQ(align_next_click(unsorted, 1.5, four_four_at_120(1.0)).timeline_index, 3U);
}

TEST(ClickAlignment, NonFinitePositionsAreRejected) {
    for (const double position : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(align_next_click({}, position, four_four_at_120(1.0)), ValidationError);
        EXPECT_THROW(checked_song_position(position), ValidationError);
    }
}

TEST(ClickAlignment, FarPositionsStayExact) {
    // Doubles near 1e15 are 0.125 apart, so the added 0.25 is still represented exactly.
    const ClickAlignment aligned = align_next_click({}, 1e15 + 0.25, four_four_at_120(1.0));
    EXPECT_EQ(aligned.beat, 1);
    EXPECT_NEAR(aligned.initial_delay, 0.25, 1e-3);
}

}  // namespace
}  // namespace cantaro::audio
