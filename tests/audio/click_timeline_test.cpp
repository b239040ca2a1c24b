/*
 * Checks how measures are turned into a list of metronome clicks, each with a position and an
 * accent on the measure's first click. Every measure is laid out from its span, from its first
 * note if one is given, and from exact beat times where they exist; otherwise its beats are spread
 * evenly. Most layouts run through one table with a 4/4 grid of half-second beats, and the single
 * tests cover ordering, other meters, rejected values and value equality.
 */
#include "audio/click_timeline.hpp"

#include "foundation/exceptions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

namespace cantaro::audio {
namespace {

constexpr double NEAR = 1e-9;
// 4/4 at 120 quarter notes per minute: half-second beats, two-second bars.
const ClickGrid FOUR_FOUR_AT_120{written_beat_duration(120.0, 4), 4};

struct TimelineCase {
    std::string name;
    // Start and end seconds by measure number. A short lowest measure is a pickup and gets fewer
    // clicks: 1.25 s is 2.5 beats, rounded to the even 2, so they are 0.625 s apart. At least one
    // click stays, even for 0.2 s.
    MeasureSpans spans;
    // Where a measure's first note sounds, which moves its clicks: from 10.6 they fall at 10.6,
    // 11.1 and 11.6, and 12.1 is cut because the measure ends at 12.0. A note before the start
    // counts as the start.
    FirstNoteOnsets onsets;
    // Exact beats replace the even spacing and the pickup rule. Beats outside the span are left
    // out, and so is 10.30005 after a first note at 10.3. If none is left, the even grid is used.
    MeasureBeats beats;
    std::vector<TimelineEntry> expected;
};

// Builds one measure's expected clicks; only the first is accented, wherever the measure starts.
std::vector<TimelineEntry> measure_at(std::vector<double> positions) {
    std::vector<TimelineEntry> entries;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        entries.push_back({positions[i], i == 0});
    }
    return entries;
}

std::vector<TimelineEntry> joined(std::vector<TimelineEntry> first, const std::vector<TimelineEntry>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The four clicks of an undisturbed first bar. Cases about a later measure put it in front, which
// also shows that this measure leaves the first one alone.
const auto FULL_FIRST_BAR = measure_at({0.0, 0.5, 1.0, 1.5});

class ClickTimelineLayout : public ::testing::TestWithParam<TimelineCase> {};

TEST_P(ClickTimelineLayout, LaysOutTheExpectedClicks) {
    const auto& param = GetParam();
    const ClickTimeline timeline = build_click_timeline(param.spans, param.onsets, param.beats, FOUR_FOUR_AT_120);
    // Stops the test on a different length, since the loop indexes both lists by the same number.
    ASSERT_EQ(timeline.size(), param.expected.size());
    for (std::size_t i = 0; i < timeline.size(); ++i) {
        EXPECT_NEAR(timeline[i].position, param.expected[i].position, NEAR) << "entry " << i;
        EXPECT_EQ(timeline[i].accent, param.expected[i].accent) << "entry " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Measures, ClickTimelineLayout,
    ::testing::Values(
        TimelineCase{"NoMeasures", {}, {}, {}, {}},
        TimelineCase{"PickupOfOneBeat", {{1, {0.0, 0.5}}}, {}, {}, measure_at({0.0})},
        TimelineCase{"PickupHalfBeatRoundsToEven", {{1, {0.0, 1.25}}}, {}, {}, measure_at({0.0, 0.625})},
        TimelineCase{"PickupRoundsUpToEven", {{1, {0.0, 1.75}}}, {}, {}, measure_at({0.0, 0.4375, 0.875, 1.3125})},
        TimelineCase{"NearlyFullFirstBarIsNoPickup", {{1, {0.0, 1.9}}}, {}, {}, measure_at({0.0, 0.475, 0.95, 1.425})},
        TimelineCase{"PickupShorterThanHalfABeatKeepsOneClick", {{1, {0.0, 0.2}}}, {}, {}, measure_at({0.0})},
        TimelineCase{"LaterMeasureOnTheGrid",
                     {{1, {0.0, 2.0}}, {5, {10.0, 12.0}}},
                     {},
                     {},
                     joined(FULL_FIRST_BAR, measure_at({10.0, 10.5, 11.0, 11.5}))},
        TimelineCase{"AnchoredToFirstAttack",
                     {{1, {0.0, 2.0}}, {5, {10.0, 12.0}}},
                     {{5, 10.3}},
                     {},
                     joined(FULL_FIRST_BAR, measure_at({10.3, 10.8, 11.3, 11.8}))},
        TimelineCase{"AnchoredClicksPastTheEndAreCut",
                     {{1, {0.0, 2.0}}, {5, {10.0, 12.0}}},
                     {{5, 10.6}},
                     {},
                     joined(FULL_FIRST_BAR, measure_at({10.6, 11.1, 11.6}))},
        TimelineCase{"AttackAfterTheMeasureDropsIt",
                     {{1, {0.0, 2.0}}, {5, {10.0, 12.0}}},
                     {{5, 13.0}},
                     {},
                     FULL_FIRST_BAR},
        TimelineCase{"AttackWithinToleranceOfTheEndDropsIt",
                     {{1, {0.0, 2.0}}},
                     {{1, 1.99995}},
                     {},
                     {}},
        TimelineCase{"AttackBeforeTheStartIsClamped", {{1, {0.0, 2.0}}}, {{1, -1.0}}, {}, FULL_FIRST_BAR},
        TimelineCase{"ExactBeatsInsideTheSpan",
                     {{1, {0.0, 2.0}}, {5, {10.0, 12.0}}},
                     {},
                     {{5, {10.0, 10.5, 11.0, 11.5, 12.0}}},
                     joined(FULL_FIRST_BAR, measure_at({10.0, 10.5, 11.0, 11.5}))},
        TimelineCase{"ExactBeatsAnchoredToTheAttack",
                     {{1, {0.0, 2.0}}, {5, {10.0, 12.0}}},
                     {{5, 10.5}},
                     {{5, {10.0, 10.5, 11.0, 11.5, 12.0}}},
                     joined(FULL_FIRST_BAR, measure_at({10.5, 11.0, 11.5}))},
        TimelineCase{"ExactBeatsTooCloseAfterTheAttackAreDropped",
                     {{1, {10.0, 12.0}}},
                     {{1, 10.3}},
                     {{1, {10.0, 10.30005, 10.5}}},
                     measure_at({10.3, 10.5})},
        TimelineCase{"ExactBeatsAllOutsideFallBackToTheGrid",
                     {{1, {0.0, 2.0}}},
                     {},
                     {{1, {-1.0, 1.99995, 3.0}}},
                     FULL_FIRST_BAR},
        TimelineCase{"ExactBeatsOverrideThePickupRule",
                     {{1, {0.0, 0.5}}},
                     {},
                     {{1, {0.0, 0.1, 0.2}}},
                     measure_at({0.0, 0.1, 0.2})},
        TimelineCase{"PickupRuleOnlyForTheLowestMeasure",
                     {{1, {1.0, 0.5}}, {2, {0.5, 1.0}}},
                     {},
                     {},
                     measure_at({0.5, 0.625, 0.75, 0.875})},
        TimelineCase{"OverlappingSpansKeepTheirBuiltOrder",
                     {{1, {0.0, 2.0}}, {2, {1.0, 3.0}}},
                     {},
                     {},
                     joined(FULL_FIRST_BAR, measure_at({1.0, 1.5, 2.0, 2.5}))}),
    [](const auto& info) { return info.param.name; });

TEST(ClickTimeline, MeasuresFollowTheirNumbersNotTheirSpans) {
    // Measure 1 comes first although it starts at 2.0, so positions drop back to 0.0 at index 4. A
    // timeline is therefore not always in rising order.
    const auto timeline = build_click_timeline({{2, {0.0, 2.0}}, {1, {2.0, 4.0}}}, {}, {}, FOUR_FOUR_AT_120);
    ASSERT_EQ(timeline.size(), 8U);
    EXPECT_DOUBLE_EQ(timeline.front().position, 2.0);
    EXPECT_DOUBLE_EQ(timeline[4].position, 0.0);
}

TEST(ClickTimeline, OtherMetersSpreadTheirBeatsOverTheRealLength) {
    // The tempo counts quarter notes: at 90 a quarter lasts 2/3 s and an eighth 1/3 s, so six
    // eighths fill the 2 s bar.
    const ClickGrid six_eight{written_beat_duration(90.0, 8), 6};
    EXPECT_NEAR(six_eight.beat_duration, 1.0 / 3.0, NEAR);
    const auto timeline = build_click_timeline({{1, {0.0, 2.0}}, {2, {2.0, 3.0}}}, {}, {}, six_eight);
    ASSERT_EQ(timeline.size(), 12U);
    // The second measure lasts 1 s, half its nominal length, yet keeps six clicks 1/6 s apart.
    // Index 7 is its second click.
    EXPECT_NEAR(timeline[7].position, 2.0 + 1.0 / 6.0, NEAR);
}

TEST(ClickTimeline, NonFiniteValuesAreRejected) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // One bad value in each kind of input: a span's start, a span's end, a first note and an exact
    // beat.
    EXPECT_THROW(build_click_timeline({{1, {nan, 2.0}}}, {}, {}, FOUR_FOUR_AT_120), ValidationError);
    EXPECT_THROW(build_click_timeline({{1, {0.0, inf}}}, {}, {}, FOUR_FOUR_AT_120), ValidationError);
    EXPECT_THROW(build_click_timeline({{1, {0.0, 2.0}}}, {{1, nan}}, {}, FOUR_FOUR_AT_120), ValidationError);
    EXPECT_THROW(build_click_timeline({{1, {0.0, 2.0}}}, {}, {{1, {0.0, nan}}}, FOUR_FOUR_AT_120), ValidationError);
}

TEST(ClickTimeline, EntriesAreRecordsWithValueEquality) {
    const TimelineEntry entry{1.5, true};
    // The with_ calls return a changed copy, so the constant entry can be used again on the next
    // line.
    EXPECT_EQ(entry.with_position(2.0), (TimelineEntry{2.0, true}));
    EXPECT_EQ(entry.with_accent(false), (TimelineEntry{1.5, false}));
    // 0.0 and -0.0 compare equal but differ in their bits. Their hashes must match, or equal
    // entries could land apart in a hash set.
    EXPECT_EQ(std::hash<TimelineEntry>{}({0.0, false}), std::hash<TimelineEntry>{}({-0.0, false}));
    EXPECT_EQ((MeasureSpan{0.0, 1.0}).with_end(2.0), (MeasureSpan{0.0, 2.0}));
    const std::unordered_set<MeasureSpan> spans{{0.0, 1.0}, {0.0, 1.0}, {1.0, 2.0}};
    EXPECT_EQ(spans.size(), 2U);
}

}  // namespace
}  // namespace cantaro::audio
