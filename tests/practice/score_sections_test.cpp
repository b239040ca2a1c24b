/*
 * Checks how performance_sections cuts a performance into practice sections. Its input is the
 * played notes, a time span for each performed measure and the number printed on that measure, the
 * last two keyed by performed position. The helpers turn a list of printed numbers into that input
 * and reduce the sections to pairs of first and last measure. Tests on times or indexes read whole
 * LessonSection values, and some edit the fixture first to leave out notes, numbers or releases.
 */
#include <gtest/gtest.h>

#include "foundation/exceptions.hpp"
#include "practice/musicxml/sections.hpp"

namespace cantaro::practice::musicxml {
namespace {

using Spans = std::map<int, std::pair<double, double>>;
using Numbers = std::map<int, int>;

// One-second measures, one per printed number, each with a note on its downbeat.
struct Performance {
    std::vector<NoteEvent> notes;
    // Spans and numbers share their keys, the performed position from 0, so a repeated printed
    // number keeps an entry for each pass.
    Spans spans;
    Numbers numbers;
};

// The half-second notes make expected end times fall on .5: a section whose last measure is at
// position 4 ends at 4.5, not at the barline 5.0.
Performance performance_of(const std::vector<int>& printed) {
    Performance performance;
    for (std::size_t i = 0; i < printed.size(); ++i) {
        const int index = static_cast<int>(i);
        performance.spans[index] = {static_cast<double>(i), static_cast<double>(i + 1)};
        performance.numbers[index] = printed[i];
        NoteEvent note;
        note.started_at = static_cast<double>(i);
        note.ended_at = static_cast<double>(i) + 0.5;
        performance.notes.push_back(note);
    }
    return performance;
}

std::vector<std::pair<int, int>> labels(const std::vector<LessonSection>& sections) {
    std::vector<std::pair<int, int>> result;
    for (const auto& section : sections) {
        result.emplace_back(section.start_measure, section.end_measure);
    }
    return result;
}

std::vector<std::pair<int, int>> labels_of(const std::vector<int>& printed, int section_measures = 4) {
    const auto p = performance_of(printed);
    return labels(performance_sections(p.notes, p.spans, p.numbers, section_measures));
}

// Measure 0 joins the section labelled 1 to 4, which therefore starts at 0.0. The second 5 stands
// at position 9 and the second 8 at 12, so the third section runs from 9.0 to 12.5.
TEST(ScoreSections, FollowsPrintedNumbersInPerformedOrder) {
    const auto p = performance_of({0, 1, 2, 3, 4, 5, 6, 7, 8, 5, 6, 7, 8, 9, 10});
    const auto sections = performance_sections(p.notes, p.spans, p.numbers, 4);
    EXPECT_EQ(labels(sections), (std::vector<std::pair<int, int>>{{1, 4}, {5, 8}, {5, 8}, {9, 10}}));
    ASSERT_EQ(sections.size(), 4U);
    EXPECT_EQ(sections[0], (LessonSection{0, 0.0, 4.5, 1, 4}));
    EXPECT_EQ(sections[2], (LessonSection{2, 9.0, 12.5, 5, 8}));
}

struct LabelCase {
    std::vector<int> printed;
    int section_measures;
    std::vector<std::pair<int, int>> expected;
};

// Buckets are counted from measure 1 and not from where a run starts: with size 3, 2 to 7 splits
// into 2-3, 4-6 and 7. Numbers below 1 are labelled 1, but continuity is judged on the printed
// values: 0, 0 and 1, 0 break, as does -2, 0, while -1, 1 carries on.
TEST(ScoreSections, CutsRunsAtBucketsAndDiscontinuities) {
    const std::vector<LabelCase> cases = {
        {{1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 9, 10}, 4, {{1, 4}, {5, 8}, {1, 4}, {5, 7}, {9, 10}}},
        {{0, 1, 2, 3, 4}, 4, {{1, 4}}},
        {{0, 2, 3}, 4, {{1, 1}, {2, 3}}},
        {{3, 3}, 4, {{3, 3}, {3, 3}}},
        {{0, 0, 1}, 4, {{1, 1}, {1, 1}}},
        {{0, 1, 2, 3}, 1, {{1, 1}, {2, 2}, {3, 3}}},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 4, {{1, 4}, {5, 8}, {9, 10}}},
        {{-1, 1, 2}, 4, {{1, 2}}},
        {{-2, -1, 0, 1}, 4, {{1, 1}}},
        {{-2, 0, 1}, 4, {{1, 1}, {1, 1}}},
        {{1, 0, 1}, 4, {{1, 1}, {1, 1}}},
        {{2, 3, 4, 5, 6, 7}, 3, {{2, 3}, {4, 6}, {7, 7}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(labels_of(c.printed, c.section_measures), c.expected);
    }
}

TEST(ScoreSections, EmptyInputsGiveNoSections) {
    const auto p = performance_of({1, 2});
    EXPECT_TRUE(performance_sections({}, p.spans, p.numbers, 4).empty());
    EXPECT_TRUE(performance_sections(p.notes, {}, p.numbers, 4).empty());
}

// Each measure falls back to 1, and 1 after 1 is no continuation, so three measures give three
// sections instead of one.
TEST(ScoreSections, MissingNumbersCountAsOne) {
    const auto p = performance_of({7, 8, 9});
    const auto sections = performance_sections(p.notes, p.spans, {}, 4);
    EXPECT_EQ(labels(sections), (std::vector<std::pair<int, int>>{{1, 1}, {1, 1}, {1, 1}}));
}

// The run 5 to 8 loses its notes but keeps its spans. It yields no section, and measure 9 takes
// index 1, so indexes stay consecutive.
TEST(ScoreSections, RestOnlyRunsUseNoIndex) {
    auto p = performance_of({1, 2, 3, 4, 5, 6, 7, 8, 9});
    std::erase_if(p.notes, [](const NoteEvent& n) { return n.started_at >= 4.0 && n.started_at < 8.0; });
    const auto sections = performance_sections(p.notes, p.spans, p.numbers, 4);
    ASSERT_EQ(sections.size(), 2U);
    EXPECT_EQ(sections[1].index, 1);
    EXPECT_EQ(sections[1].start_measure, 9);
}

// A note belongs to the run in which it starts. The held note stretches the first section to 6.0,
// past the second section's start at 4.0, and the onset at 3.99 does not pull that start forward.
TEST(ScoreSections, NoteWindowsAreStartInclusiveEndExclusive) {
    Performance p = performance_of({1, 2, 3, 4, 5});
    NoteEvent held;
    held.started_at = 3.5;
    held.ended_at = 6.0;  // held across the barline into the next run
    NoteEvent early;
    early.started_at = 3.99;  // a grace note ahead of the next run's first beat
    // The braced list copies p.notes[4] before the assignment replaces the vector it is read from.
    p.notes = {held, early, p.notes[4]};
    const auto sections = performance_sections(p.notes, p.spans, p.numbers, 4);
    ASSERT_EQ(sections.size(), 2U);
    EXPECT_EQ(sections[0], (LessonSection{0, 3.5, 6.0, 1, 4}));
    EXPECT_EQ(sections[1], (LessonSection{1, 4.0, 4.5, 5, 5}));
}

TEST(ScoreSections, NoteWithoutReleaseEndsAtItsOnset) {
    auto p = performance_of({1});
    p.notes.front().ended_at.reset();
    EXPECT_EQ(performance_sections(p.notes, p.spans, p.numbers, 4).front().end_time, 0.0);
}

// The one note at 0.0 counts for both runs; if it were used up by the first, the second would be
// dropped as silent.
TEST(ScoreSections, IdenticalSpansWalkInIndexOrder) {
    Performance p;
    p.spans = {{0, {0.0, 1.0}}, {1, {0.0, 1.0}}};
    p.numbers = {{0, 2}, {1, 1}};
    NoteEvent note;
    note.started_at = 0.0;
    p.notes = {note};
    // Walked 2 then 1: a discontinuity, two runs over the same window.
    EXPECT_EQ(labels(performance_sections(p.notes, p.spans, p.numbers, 4)),
              (std::vector<std::pair<int, int>>{{2, 2}, {1, 1}}));
}

TEST(ScoreSections, SectionsNeedAtLeastOneMeasure) {
    const auto p = performance_of({1});
    EXPECT_THROW((void)performance_sections(p.notes, p.spans, p.numbers, 0), ValidationError);
}

}  // namespace
}  // namespace cantaro::practice::musicxml
