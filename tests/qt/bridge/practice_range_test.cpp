// The practised range without a score: lesson sections, the whole lesson,
// the range builder and the captions.
#include <gtest/gtest.h>

#include <atomic>

#include "bridge_test_support.hpp"
#include "coordinated_bridge_fixture.hpp"

namespace cantaro::qt::test_support {
namespace {

using app::test_support::practice_lesson;
using app::test_support::SECONDS_PER_MEASURE;

// A lesson of `measures` measures printed 1 to `measures`, with one section
// from `first` to `last`.
MidiLesson lesson_with_section(int measures, int first, int last) {
    // The default sections of practice_lesson are replaced below, so index 0 is the only section a
    // test can choose.
    auto lesson = practice_lesson(measures);
    // Times run from the start of the first measure to the end of the last: measures 9 to 10 start
    // at 8 * SECONDS_PER_MEASURE and end at 10 * SECONDS_PER_MEASURE. The products hold only while
    // each measure is played once.
    lesson.sections = {{0, (first - 1) * SECONDS_PER_MEASURE, last * SECONDS_PER_MEASURE, first, last}};
    return lesson;
}

// Puts lessons straight into the bridge's private state, with no score to engrave, and drives a
// practice clock whose time moves only when a test changes `now`.
class PracticeRangeTest : public BridgeTest {
protected:
    void load(MidiLesson lesson = practice_lesson()) {
        bridge->_lesson = std::make_shared<const MidiLesson>(std::move(lesson));
        bridge->_set_lesson_notes(bridge->_lesson);
    }

    // The printed numbers of the practised range's first and last measures.
    std::pair<int, int> range() const {
        // A range must have been chosen first, as the optional is dereferenced without a check.
        const auto& section = *bridge->_custom_practice_section;
        return {section.start_measure, section.end_measure};
    }

    // Members are initialised in the order declared and destroyed in reverse: the clock's callback
    // reads `now`, and the bridge is built with the clock, so this order must stay.
    std::atomic<double> now{0.0};
    std::shared_ptr<PracticeClock> clock = std::make_shared<PracticeClock>([this] { return now.load(); });
    std::unique_ptr<BridgeProbe> bridge = make_bridge({.practice_clock = clock});
};

TEST_F(PracticeRangeTest, WithoutALessonThereIsNothingToChooseButTheFullLessonIsAcknowledged) {
    EXPECT_TRUE(bridge->sectionChoices().isEmpty());
    EXPECT_FALSE(bridge->practiceSelectionReady());
    EXPECT_EQ(bridge->practiceSelectionLabel(), "Tap a start measure");

    SignalLog log(*bridge);
    bridge->selectPracticeSection(0);
    EXPECT_TRUE(log.names().isEmpty());

    // A position other than zero shows that the reset leaves the transport alone here; with a
    // lesson loaded the same call goes back to 0.0.
    clock->seek(3.0);
    bridge->resetPracticeSelection();
    EXPECT_FALSE(bridge->_custom_practice_section);
    EXPECT_EQ(clock->position(), 3.0);
    EXPECT_EQ(bridge->status(), "Full lesson assessment selected");
    EXPECT_EQ(log.only({"practiceTransportChanged", "statusChanged"}),
              (QStringList{"practiceTransportChanged", "statusChanged"}));
}

TEST_F(PracticeRangeTest, SectionChoicesNameTheirMeasuresAndOnlyExistingIndexesAreTaken) {
    load(practice_lesson(5));
    // Five measures give two pairs and a lone last one, whose label takes the singular.
    EXPECT_EQ(bridge->sectionChoices(), (QVariantList{QVariantMap{{"label", "Measures 1-2"}, {"index", 0}},
                                                      QVariantMap{{"label", "Measures 3-4"}, {"index", 1}},
                                                      QVariantMap{{"label", "Measure 5"}, {"index", 2}}}));
    SignalLog log(*bridge);
    // The indexes just outside the valid 0 to 2, one on each side; neither may emit a signal.
    bridge->selectPracticeSection(-1);
    bridge->selectPracticeSection(3);
    EXPECT_TRUE(log.names().isEmpty());

    bridge->selectPracticeSection(1);
    EXPECT_EQ(bridge->status(), "Selected measures 3-4");
    EXPECT_EQ(bridge->practiceSelectionLabel(), "Measures 3-4");
    // Drops the signals of the first choice, so the order checked below belongs to the second
    // alone.
    log.clear();
    bridge->selectPracticeSection(2);
    EXPECT_EQ(bridge->selectedSectionIndex(), 2);
    EXPECT_EQ(bridge->status(), "Selected measure 5");
    EXPECT_EQ(bridge->practiceSelectionLabel(), "Measure 5");
    EXPECT_EQ(
        log.only({"practiceMetricsChanged", "practiceTransportChanged", "cursorChanged", "statusChanged"}),
        (QStringList{"practiceMetricsChanged", "practiceTransportChanged", "cursorChanged",
                     "statusChanged"}));
}

TEST_F(PracticeRangeTest, InPracticeModeASectionSeedsTheRangeOfItsOwnMeasures) {
    struct Case {
        MidiLesson lesson;
        std::pair<int, int> range;
        const char* status;
        const char* label;
    };
    // A last note that rings on past its measure still leaves the next measure out.
    auto ringing_on = lesson_with_section(12, 1, 4);
    // Only the time moves, by one second past the end of measure 4; the section still names 4 as
    // its last measure.
    ringing_on.sections.front().end_time += 1.0;
    // The loop variable is not const because each lesson is moved out of its case. Sections of up
    // to five measures keep their bounds, 1 to 12 is cut to 1 to 5 and says so in the status, and
    // 20 to 21, which the twelve measures do not contain, falls back to 1 to 2.
    for (auto& item : std::vector<Case>{
             {lesson_with_section(12, 1, 4), {1, 4}, "Selected measures 1-4", "Measures 1-4"},
             {std::move(ringing_on), {1, 4}, "Selected measures 1-4", "Measures 1-4"},
             {lesson_with_section(10, 9, 10), {9, 10}, "Selected measures 9-10", "Measures 9-10"},
             {lesson_with_section(12, 1, 12), {1, 5}, "Selected measures 1-5 (maximum 5 measures)", "Measures 1-5"},
             {lesson_with_section(12, 1, 3), {1, 3}, "Selected measures 1-3", "Measures 1-3"},
             {lesson_with_section(12, 5, 5), {5, 5}, "Selected measure 5", "Measure 5"},
             {lesson_with_section(12, 20, 21), {1, 2}, "Selected measures 1-2", "Measures 1-2"}}) {
        load(std::move(item.lesson));
        bridge->_practice_mode = true;
        // The clock is set running before each choice, so the checks below show that choosing a
        // section stops it and moves it to the start of the range.
        now = now + 1.0;
        clock->resume();
        bridge->selectPracticeSection(0);
        EXPECT_EQ(range(), item.range);
        EXPECT_EQ(bridge->status(), item.status);
        EXPECT_EQ(bridge->practiceSelectionLabel(), item.label);
        EXPECT_FALSE(clock->is_running());
        EXPECT_EQ(clock->position(), bridge->_custom_practice_section->start_time);
        EXPECT_EQ(bridge->transportPosition(), clock->position());
    }
}

TEST_F(PracticeRangeTest, WithRepeatsASectionKeepsItsOwnPerformanceOfItsMeasures) {
    // Measures 1-4 twice, then 5-8: the section is the second performance of printed 3 and 4.
    auto lesson = practice_lesson(12);
    for (int position = 1; position <= 12; ++position) {
        // Positions 1 to 8 print as 1 to 4 twice, since position 7 gives (7 - 1) % 4 + 1 = 3;
        // positions 9 to 12 print as 5 to 8.
        lesson.measure_numbers[position] = position <= 8 ? (position - 1) % 4 + 1 : position - 4;
    }
    lesson.sections = {{0, 6 * SECONDS_PER_MEASURE, 8 * SECONDS_PER_MEASURE, 3, 4}};
    load(std::move(lesson));
    bridge->_practice_mode = true;
    bridge->selectPracticeSection(0);
    EXPECT_EQ(range(), std::make_pair(3, 4));
    // The printed numbers alone would also fit the first pass, which starts at 2 *
    // SECONDS_PER_MEASURE; only the times tell the two apart.
    EXPECT_EQ(bridge->_custom_practice_section->start_time, 6 * SECONDS_PER_MEASURE);
    EXPECT_EQ(bridge->_custom_practice_section->end_time, 8 * SECONDS_PER_MEASURE);
}

// A passage the lesson plays twice is listed, chosen and announced with
// the time through it; what it plays once, as before.
TEST_F(PracticeRangeTest, APassagePlayedTwiceSaysWhichTimeThroughItIs) {
    // Measures 1-4 twice, then 5-8.
    auto lesson = practice_lesson(12);
    for (int position = 1; position <= 12; ++position) {
        lesson.measure_numbers[position] = position <= 8 ? (position - 1) % 4 + 1 : position - 4;
    }
    const auto seconds = [](int measures) { return measures * SECONDS_PER_MEASURE; };
    // The first two sections share their printed numbers and differ only in time, which is what
    // the captions must make visible.
    lesson.sections = {{0, seconds(0), seconds(4), 1, 4}, {1, seconds(4), seconds(8), 1, 4},
                       {2, seconds(8), seconds(12), 5, 8}};
    load(std::move(lesson));
    EXPECT_EQ(bridge->sectionChoices(),
              (QVariantList{QVariantMap{{"label", "Measures 1-4 (1st time)"}, {"index", 0}},
                            QVariantMap{{"label", "Measures 1-4 (2nd time)"}, {"index", 1}},
                            QVariantMap{{"label", "Measures 5-8"}, {"index", 2}}}));
    bridge->_practice_mode = true;
    bridge->selectPracticeSection(1);
    EXPECT_EQ(bridge->practiceSelectionLabel(), "Measures 1-4 (2nd time)");
    EXPECT_EQ(bridge->status(), "Selected measures 1-4 (2nd time)");
    bridge->selectPracticeSection(2);
    EXPECT_EQ(bridge->practiceSelectionLabel(), "Measures 5-8");
}

TEST_F(PracticeRangeTest, TheRangeBuilderKeepsWithinTheMeasuresAndFiveEntries) {
    load(practice_lesson(8));
    bridge->_practice_mode = true;
    struct Case {
        int start;
        int end;
        std::pair<int, int> range;
    };
    // Arguments are entries counted from 0, results are printed numbers. An end before the start
    // collapses onto it (3, 1 gives measure 4), bounds outside the lesson are clamped (20, 30
    // gives measure 8), and a long range keeps its start and five entries (1, 20 gives 2 to 6).
    // The last case leaves 3 to 5 for the caption below.
    for (const auto& item : std::vector<Case>{
             {3, 1, {4, 4}}, {-2, 0, {1, 1}}, {1, 20, {2, 6}}, {20, 30, {8, 8}}, {2, 4, {3, 5}}}) {
        bridge->_set_custom_practice_range(item.start, item.end);
        EXPECT_EQ(range(), item.range) << item.start << ".." << item.end;
    }
    EXPECT_EQ(bridge->practiceSelectionLabel(), "Measures 3-5");
    // While the end is awaited the caption names only the start, although the stored range still
    // reaches measure 5.
    bridge->_practice_selection_waiting_for_end = true;
    EXPECT_EQ(bridge->practiceSelectionLabel(), "Measure 3 - tap the end");

    bridge->_set_custom_practice_range(0, 7);
    EXPECT_FALSE(bridge->fullPlaythroughSelected());
    // A range that spans the whole lesson is still a range.
    load(practice_lesson(4));
    // Selected first, so that the check below proves the range builder clears it.
    bridge->_select_full_playthrough();
    bridge->_set_custom_practice_range(0, 3);
    EXPECT_FALSE(bridge->fullPlaythroughSelected());
    EXPECT_EQ(bridge->practiceSelectionLabel(), "Measures 1-4");

    // With the notes taken away, the builder must return without emitting a signal.
    bridge->_set_lesson_notes(nullptr);
    SignalLog log(*bridge);
    bridge->_set_custom_practice_range(0, 1);
    EXPECT_TRUE(log.names().isEmpty());
}

TEST_F(PracticeRangeTest, TheFullLessonStaysSelectedOutsidePracticeModeUntilTheSelectionChanges) {
    load();
    bridge->_practice_mode = true;
    clock->seek(5.0);
    bridge->resetPracticeSelection();
    EXPECT_TRUE(bridge->fullPlaythroughSelected());
    EXPECT_EQ(clock->position(), 0.0);
    EXPECT_EQ(bridge->practiceSelectionLabel(), "Full lesson assessment");
    // Leaving practice mode keeps the selection but changes the caption, which then names a
    // section's measures.
    bridge->_practice_mode = false;
    EXPECT_TRUE(bridge->fullPlaythroughSelected());
    EXPECT_EQ(bridge->practiceSelectionLabel(), "Measures 1-2");

    // During a round both the reset and a section choice are ignored; the log starts after the
    // flag is set, so it must stay empty.
    bridge->_practice_active = true;
    SignalLog log(*bridge);
    bridge->resetPracticeSelection();
    bridge->selectPracticeSection(1);
    EXPECT_TRUE(log.names().isEmpty());
}

}  // namespace
}  // namespace cantaro::qt::test_support
