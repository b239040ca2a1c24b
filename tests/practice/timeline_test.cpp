/*
 * Checks how a lesson's notes and measure spans become a timeline that from_lesson builds once and
 * that is then queried by position. Building sorts the notes, rounds written onsets to
 * milliseconds and orders the measures by span; the lookups for active notes, the current measure
 * and excerpts then answer from the built value. Two rules recur in the expected numbers: ranges
 * include their start but not their end, and the measure lookup moves both bounds of a measure
 * about 0.0001 s earlier. The seeded test states that lookup rule a second time, as a plain scan.
 */
#include "practice/timeline.hpp"

#include <random>

#include <gtest/gtest.h>

#include "practice/practice_test_support.hpp"

namespace cantaro::practice {
namespace {


// Both maps are keyed by a measure's position in playing order. The values of `numbers` are
// printed numbers, which repeat when a passage is played twice; a position left out of it is
// reported under the position itself.
MidiLesson lesson_with_measures(std::map<int, TimeSpan> spans, std::map<int, int> numbers = {}) {
    MidiLesson lesson;
    lesson.measure_spans = std::move(spans);
    lesson.measure_numbers = std::move(numbers);
    return lesson;
}

// A null lesson and an empty one must give equal timelines. With no measures, the lookup returns
// the fallback passed in, here 7.
TEST(LessonTimelineTest, AbsentLessonGivesTheEmptyTimeline) {
    const auto timeline = LessonTimeline::from_lesson(nullptr);
    EXPECT_TRUE(timeline.notes.empty() && timeline.starts.empty() && timeline.notation_onsets_ms.empty() &&
                timeline.ordered_measures.empty());
    EXPECT_EQ(timeline.duration, 0.0);
    EXPECT_EQ(timeline.maximum_note_duration, 0.12);
    EXPECT_EQ(timeline.measure_at(3.0, 7), 7);
    EXPECT_TRUE(timeline.active_notes(1.0).empty());
    EXPECT_EQ(timeline.excerpt(0.0, 10.0, 1, 4), TimelineExcerpt{});
    const MidiLesson empty_lesson;
    EXPECT_EQ(LessonTimeline::from_lesson(&empty_lesson), timeline);
}

// Stability shows in the two notes at 1.0: 64 is listed before 60 and stays there, which a sort
// that also compared pitches would reverse.
TEST(LessonTimelineTest, SortsNotesStablyByStart) {
    MidiLesson lesson;
    lesson.notes = {make_note(67, 2.0, 3.0), make_note(64, 1.0, 2.0), make_note(60, 1.0, 2.0)};
    const auto timeline = LessonTimeline::from_lesson(&lesson);
    EXPECT_EQ(timeline.notes, (std::vector<NoteEvent>{make_note(64, 1.0, 2.0), make_note(60, 1.0, 2.0), make_note(67, 2.0, 3.0)}));
    EXPECT_EQ(timeline.starts, (std::vector<double>{1.0, 1.0, 2.0}));
}

// In milliseconds, 2.5 and 1.5 both round to 2 and 1000.5 rounds to 1000. The grace note counts at
// its written 1.0 s, not its played 0.95 s, so it merges with that 1000, and five notes leave
// three onsets.
TEST(LessonTimelineTest, OnsetsAreDistinctWholeMillisecondsHalvesToEven) {
    MidiLesson lesson;
    const auto grace = make_note(62, 0.95, 1.0).with_notation_started_at(1.0);
    lesson.notes = {make_note(60, 0.0025), make_note(61, 0.0015), make_note(60, 1.0005), grace, make_note(64, 0.0).with_notation_started_at(0.0)};
    const auto timeline = LessonTimeline::from_lesson(&lesson);
    EXPECT_EQ(timeline.notation_onsets_ms, (std::vector<std::int64_t>{0, 2, 1000}));
}

// The pedal holds note 60 until 3.5, which sets the duration, but its key is down only from 1.0 to
// 2.0, so the longest note is 1.0 s.
TEST(LessonTimelineTest, DurationCountsThePedalButTheLongestNoteDoesNot) {
    MidiLesson lesson;
    lesson.notes = {make_note(60, 1.0, 2.0).with_sounding_ended_at(3.5), make_note(62, 0.0, 0.0)};
    const auto timeline = LessonTimeline::from_lesson(&lesson);
    EXPECT_EQ(timeline.duration, 3.5);
    EXPECT_EQ(timeline.maximum_note_duration, 1.0);

    // The 0.12 s used for a timeline without notes is not a lower limit: notes of 0.05 s keep
    // their own length.
    MidiLesson short_notes;
    short_notes.notes = {make_note(60, 1.0, 1.05), make_note(62, 2.0, 2.05)};
    EXPECT_NEAR(LessonTimeline::from_lesson(&short_notes).maximum_note_duration, 0.05, 1e-12);
    // A note without an end counts as 0.12 s long here, yet the lesson's duration stops at its
    // start: 1.0, not 1.12.
    MidiLesson without_end;
    without_end.notes = {make_note(60, 1.0)};
    EXPECT_NEAR(LessonTimeline::from_lesson(&without_end).maximum_note_duration, 0.12, 1e-12);
    EXPECT_EQ(LessonTimeline::from_lesson(&without_end).duration, 1.0);
}

TEST(LessonTimelineTest, ActiveNotesRunFromStartToKeyRelease) {
    MidiLesson lesson;
    lesson.notes = {make_note(60, 1.0, 2.0).with_sounding_ended_at(3.5), make_note(64, 1.5)};
    const auto timeline = LessonTimeline::from_lesson(&lesson);
    struct Case {
        double position;
        std::vector<int> pitches;
    };
    // Note 64 has no end, so it is active for 0.12 s from 1.5: still at 1.619, no longer at 1.63.
    // Note 60 is gone at exactly 2.0, although the pedal lets it sound until 3.5.
    const Case cases[] = {{0.999, {}},   {1.0, {60}},  {1.55, {60, 64}}, {1.619, {60, 64}},
                          {1.63, {60}}, {1.999, {60}}, {2.0, {}},        {2.5, {}}};
    for (const auto& c : cases) {
        std::vector<int> pitches;
        for (const auto& active : timeline.active_notes(c.position)) {
            pitches.push_back(active.pitch);
        }
        EXPECT_EQ(pitches, c.pitches) << c.position;
    }
}

TEST(LessonTimelineTest, MeasureAtMovesBoundariesSlightlyEarlier) {
    const auto lesson = lesson_with_measures({{0, {0.0, 2.0}}, {1, {2.0, 4.0}}}, {{0, 1}, {1, 2}});
    const auto timeline = LessonTimeline::from_lesson(&lesson);
    struct Case {
        double position;
        int measure;
    };
    // The barline at 2.0 takes effect near 1.9999, so 1.99989 is still measure 1 and 1.99995 is
    // already measure 2. The outer bounds move as well: -0.00005 counts as inside the first
    // measure, while 3.99995 is past the last one and gives the fallback.
    const Case cases[] = {{0.0, 1}, {-0.00005, 1}, {1.99989, 1}, {1.99995, 2},
                          {2.0, 2}, {3.9, 2},      {-0.001, -1}, {3.99995, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(timeline.measure_at(c.position, -1), c.measure) << c.position;
    }
    // Without a fallback argument, a position outside the measures gives 0.
    EXPECT_EQ(timeline.measure_at(5.0), 0);
}

TEST(LessonTimelineTest, RepeatsReportThePassThatPlays) {
    const auto lesson = lesson_with_measures({{0, {0.0, 1.0}}, {1, {1.0, 2.0}}, {2, {2.0, 3.0}}, {3, {3.0, 4.0}}},
                                             {{0, 1}, {1, 2}, {2, 1}, {3, 2}});
    const auto timeline = LessonTimeline::from_lesson(&lesson);
    EXPECT_EQ(timeline.measure_at(2.5), 1);
    // Every pass keeps its span; a range of the second pass counts its passes in the whole lesson.
    constexpr int SECOND = EXCERPT_PASS_KEY_STEP;
    // A span's key is the printed number plus one step for each earlier pass, so the two passes of
    // measure 1 do not overwrite each other in the map.
    EXPECT_EQ(timeline.excerpt(0.0, 4.0, 1, 2).spans,
              (std::map<int, TimeSpan>{{1, {0.0, 1.0}}, {2, {1.0, 2.0}}, {1 + SECOND, {2.0, 3.0}}, {2 + SECOND, {3.0, 4.0}}}));
    EXPECT_EQ(timeline.excerpt(2.0, 4.0, 1, 2).spans,
              (std::map<int, TimeSpan>{{1 + SECOND, {2.0, 3.0}}, {2 + SECOND, {3.0, 4.0}}}));
}

TEST(LessonTimelineTest, AMeasureIsEnteredAtItsFirstWrittenNote) {
    auto lesson = lesson_with_measures({{0, {0.0, 2.0}}, {1, {2.0, 4.0}}, {2, {4.0, 6.0}}, {3, {6.0, 8.0}}});
    lesson.notes = {
        make_note(60, 0.0, 3.0),  // held over the second measure's barline
        make_note(62, 2.5),       // after a rest
        make_note(64, 3.9),
        // A grace note played before the barline, written at the third
        // measure's first beat, and the beat's own note.
        make_note(65, 3.95, 4.0).with_notation_started_at(4.0), make_note(67, 4.0),
        make_note(69, 8.0),  // the fourth measure starts none
    };
    const auto timeline = LessonTimeline::from_lesson(&lesson);
    // The second measure is entered at 2500 because the note held over its barline started
    // earlier. The third is entered at 4000, where the grace note is written, not at 3950, where
    // it is played. The last has no note of its own and falls back to its start.
    const std::int64_t entries[] = {0, 2500, 4000, 6000};
    for (std::size_t index = 0; index < std::size(entries); ++index) {
        EXPECT_EQ(timeline.measure_entry_ms(index), entries[index]) << "measure " << index;
    }
}

TEST(LessonTimelineTest, MeasureAtFindsTheFirstMeasureHoldingThePositionAtEveryEdge) {
    // Measure 1 played twice, a gap after its second pass, a measure of no
    // length, and a last measure inside the one before, which comes first.
    const auto lesson = lesson_with_measures(
        {{0, {0.0, 1.0}}, {1, {1.0, 2.0}}, {2, {2.0, 3.0}}, {3, {4.0, 4.0}}, {4, {4.0, 6.0}}, {5, {5.0, 5.5}}},
        {{0, 1}, {1, 2}, {2, 1}, {3, 3}, {4, 4}, {5, 5}});
    const auto timeline = LessonTimeline::from_lesson(&lesson);
    struct Case {
        double position;
        int measure;
    };
    // At -0.0001 the moved start is met exactly and counts as inside. The measure of no length can
    // hold no position, so 3.99995 goes to measure 4, and 5.2 lies in both 4 and 5 but reports 4,
    // which comes first.
    const Case cases[] = {{-1.0, -1},    {-0.0002, -1},  {-0.0001, 1}, {0.99989, 1},  {0.99995, 2}, {1.5, 2},
                          {1.99995, 1},  {2.9998, 1},    {2.99995, -1}, {3.5, -1},    {3.99995, 4}, {4.0, 4},
                          {5.2, 4},      {5.9998, 4},    {5.99995, -1}, {7.0, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(timeline.measure_at(c.position, -1), c.measure) << c.position;
    }
}

// Spans as the readers give them and as they should not: in order, with
// gaps, overlapping and of no length; a position is anywhere near a bound.
TEST(LessonTimelineTest, MeasureAtAgreesWithAScanOfEveryMeasureOnSeededSpans) {
    // The fixed seed repeats the same spans on each run with a given standard library, so a
    // failing round can be reproduced from its printed number.
    std::mt19937 random(63);
    for (int round = 0; round < 200; ++round) {
        std::map<int, TimeSpan> spans;
        std::map<int, int> numbers;
        std::vector<double> bounds;
        double start = std::uniform_real_distribution(-1.0, 1.0)(random);
        const int count = std::uniform_int_distribution(0, 12)(random);
        for (int position = 0; position < count; ++position) {
            const double length = std::uniform_int_distribution(0, 3)(random) * 0.5;
            spans[position] = {start, start + length};
            numbers[position] = std::uniform_int_distribution(1, 4)(random);
            bounds.insert(bounds.end(), {start, start + length});
            // The next start lies up to 0.5 s before or after this end. After a measure of no
            // length, a negative shift puts the next one earlier, so map order and span order can
            // differ.
            start += std::uniform_int_distribution(-2, 2)(random) * 0.25 + length;
        }
        const auto lesson = lesson_with_measures(spans, numbers);
        const auto timeline = LessonTimeline::from_lesson(&lesson);
        // The reference answer: the first measure in timeline order whose moved bounds hold the
        // position. It walks ordered_measures, not the map, because the order decides between
        // overlapping spans.
        const auto scanned = [&](double position) {
            for (const TimelineMeasure& measure : timeline.ordered_measures) {
                if (measure.start - MEASURE_BOUNDARY_TOLERANCE_SECONDS <= position &&
                    position < measure.end - MEASURE_BOUNDARY_TOLERANCE_SECONDS) {
                    return measure.printed;
                }
            }
            return -1;
        };
        for (const double bound : bounds) {
            // The offsets fall outside the tolerance, at its edge and within it. Both sides
            // compute the same `bound + offset`, so rounding cannot make them disagree.
            for (const double offset : {-0.25, -0.0002, -0.0001, -0.00005, 0.0, 0.00005, 0.25}) {
                EXPECT_EQ(timeline.measure_at(bound + offset, -1), scanned(bound + offset))
                    << "round " << round << " at " << bound + offset;
            }
        }
    }
}

TEST(LessonTimelineTest, AnExcerptSpanKeyNamesItsMeasureAndPass) {
    constexpr int STEP = EXCERPT_PASS_KEY_STEP;
    struct Case {
        ExcerptMeasure measure;
        int key;
        ExcerptMeasure read_back;
    };
    // A pass is added to the key only for a printed number from 0 up to, but not including, the
    // step, and only up to a limit: pass 2046 is kept and 2047 is dropped. Otherwise the key is
    // the bare number, so -3 reads back as pass 0 and a printed number equal to the step reads
    // back as measure 0, pass 1.
    for (const auto& c : {Case{{7, 0}, 7, {7, 0}}, Case{{7, 1}, 7 + STEP, {7, 1}}, Case{{0, 2}, 2 * STEP, {0, 2}},
                          Case{{-3, 1}, -3, {-3, 0}}, Case{{STEP, 1}, STEP, {0, 1}},
                          Case{{5, 2047}, 5, {5, 0}}, Case{{5, 2046}, 5 + 2046 * STEP, {5, 2046}}}) {
        EXPECT_EQ(excerpt_span_key(c.measure), c.key) << c.measure.printed << " pass " << c.measure.pass;
        EXPECT_EQ(excerpt_measure_of(c.key), c.read_back) << c.key;
    }
}

TEST(LessonTimelineTest, MeasuresAreOrderedBySpanAndFallBackToTheirPosition) {
    // Position 4 starts at 1.5 and so comes before position 1 at 2.0, despite its higher key.
    // Position 5 has no printed number and reports 5.
    const auto lesson = lesson_with_measures({{1, {2.0, 3.0}}, {4, {1.5, 2.5}}, {5, {3.0, 4.0}}}, {{1, 10}, {4, 11}});
    const auto timeline = LessonTimeline::from_lesson(&lesson);
    EXPECT_EQ(timeline.ordered_measures,
              (std::vector<TimelineMeasure>{{4, 11, 1.5, 2.5}, {1, 10, 2.0, 3.0}, {5, 5, 3.0, 4.0}}));
}

TEST(LessonTimelineTest, ExcerptKeepsTheSectionsOnsetsAndPrintedMeasures) {
    auto lesson = lesson_with_measures({{0, {0.99995, 2.0}}, {1, {1.5, 2.5}}, {2, {2.0, 3.0}}, {3, {3.0, 4.0}}},
                                       {{0, 2}, {1, 4}, {2, 3}, {3, 3}});
    lesson.notes = {make_note(60, 0.95), make_note(60, 1.0), make_note(60, 2.999), make_note(60, 3.0)};
    // The section takes onsets from 1.0 up to but not including 3.0. The measure printed 4
    // overlaps it but is outside the range 2 to 3, and the second measure printed 3 starts only at
    // its end. The first span keeps its start of 0.99995 instead of being cut to 1.0.
    const auto excerpt = LessonTimeline::from_lesson(&lesson).excerpt(1.0, 3.0, 2, 3);
    EXPECT_EQ(excerpt.onsets_ms, (std::vector<std::int64_t>{1000, 2999}));
    EXPECT_EQ(excerpt.spans, (std::map<int, TimeSpan>{{2, {0.99995, 2.0}}, {3, {2.0, 3.0}}}));
}

}  // namespace
}  // namespace cantaro::practice
