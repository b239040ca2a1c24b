// What the bridge holds once it is built, with and without its services.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bridge_test_support.hpp"
#include "practice/progress.hpp"

namespace cantaro::qt {
namespace {

using test_support::BridgeProbe;
using test_support::BridgeTest;

class BridgeConstructionTest : public BridgeTest {};

TEST_F(BridgeConstructionTest, WithoutServicesTheBridgeIsCompleteAndIdle) {
    // The test program keeps the default progress file in a private directory.
    practice::CourseProgressStore().record_player_state("/nowhere/song.musicxml", "Song", "", 5.0, 10.0);
    // Built directly rather than through make_bridge, which would fill in the fixture's private
    // progress path and hide the default one checked below.
    const BridgeProbe bridge;
    EXPECT_EQ(bridge.status(), "Qt migration prototype");
    EXPECT_EQ(bridge._progress->path(), practice::default_progress_path());
    EXPECT_EQ(bridge._progress->player_state()["title"], "Song");
    EXPECT_FALSE(bridge.hasLesson());
    EXPECT_EQ(bridge._transport_position, 0.0);
    EXPECT_EQ(bridge._timeline->duration, 0.0);
    // With no notes to measure, the longest note length falls back to the practice default instead
    // of zero.
    EXPECT_EQ(bridge._maximum_note_duration, practice::DEFAULT_NOTE_DURATION_SECONDS);
    EXPECT_TRUE(bridge.songChoices().isEmpty());
    EXPECT_TRUE(bridge.courseChoices().isEmpty());
    EXPECT_TRUE(bridge.playerState().isEmpty());  // stored, but not one of the lessons
    EXPECT_FALSE(bridge.versionCheckInProgress());
    EXPECT_FALSE(bridge.profileAvailable());
}

TEST_F(BridgeConstructionTest, SavedProgressThatCannotBeReadIsToldInTheStatusLineFromTheStart) {
    // The fixture creates only the lessons directory, and an output stream does not create missing
    // parents, so without this no broken file would be written.
    std::filesystem::create_directories(progress_path.parent_path());
    // The JSON stops after a comma, so it cannot be parsed. The unnamed stream closes at the end
    // of the statement, which puts the text on disk before the bridge is built.
    std::ofstream(progress_path) << R"({"lessons": {"etude": {"fullAttempts": 1}, )";
    const auto bridge = make_bridge();
    EXPECT_EQ(bridge->status(), BridgeProbe::UNREADABLE_PROGRESS_STATUS);
    EXPECT_EQ(bridge->start_notice(), BridgeProbe::UNREADABLE_PROGRESS_STATUS);

    // Opening the stream again truncates the broken text, and a newly built bridge then starts
    // with the ordinary status and no notice.
    std::ofstream(progress_path) << R"({"lessons": {}})";
    const auto readable = make_bridge();
    EXPECT_EQ(readable->status(), BridgeProbe::INITIAL_STATUS);
    EXPECT_EQ(readable->start_notice(), std::nullopt);
}

TEST_F(BridgeConstructionTest, ALessonGivenAtConstructionFillsTheLessonTiming) {
    auto lesson = std::make_shared<MidiLesson>();
    // The later note comes first on purpose: the timeline must sort by start time, giving starts
    // 0.0 and 1.0 with pitch 60 in front.
    lesson->notes = {NoteEvent{}.with_pitch(62).with_started_at(1.0).with_ended_at(3.5),
                     NoteEvent{}.with_pitch(60).with_started_at(0.0).with_ended_at(0.5)};
    lesson->measure_spans = {{1, {0.0, 2.0}}, {2, {2.0, 4.0}}};
    auto clock = std::make_shared<PracticeClock>();
    clock->seek(1.25);
    const auto bridge = make_bridge({.practice_clock = clock, .lesson = lesson});
    EXPECT_EQ(bridge->_transport_position, 1.25);
    EXPECT_EQ(bridge->_timeline->starts, (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(bridge->_timeline->notes.front().pitch, 60);
    EXPECT_EQ(bridge->_lesson_measure_spans, lesson->measure_spans);
    // The longest note runs from 1.0 to 3.5, so 2.5 seconds; the other lasts only 0.5.
    EXPECT_EQ(bridge->_maximum_note_duration, 2.5);
    // The duration is the end of the last note, not the end of the last measure at 4.0.
    EXPECT_EQ(bridge->_timeline->duration, 3.5);
    EXPECT_EQ(bridge->_score_mapping, nullptr);
}

TEST_F(BridgeConstructionTest, LessonFilesKeepTheirOrderAndDuplicates) {
    const auto a = lesson_file("a.musicxml");
    const auto b = lesson_file("b.musicxml");
    const auto bridge = make_bridge({.lesson_paths = {b, a, b}});
    QStringList ids;
    for (const auto& row : bridge->songChoices()) {
        ids.append(row.toMap().value("id").toString());
    }
    EXPECT_EQ(ids, QStringList({"a", "b", "b"}));  // sorted by title; the duplicate stays
}

}  // namespace
}  // namespace cantaro::qt
