// The resume point of listening, the loaded lesson's read-outs and the
// practice-activity figures.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <fstream>

#include "bridge_test_support.hpp"
#include "practice/progress.hpp"

namespace cantaro::qt {
namespace {

using test_support::BridgeTest;
using test_support::SignalLog;

// Checks how the bridge keeps, saves and shows the place where listening stopped, along with the
// lesson's read-outs and the practice-activity figures. lesson_at() makes a lesson of one note,
// whose end sets the lesson's length; the fixture gives it to a bridge or stores a resume point
// before a bridge is made. Updates go in through _update_player_state(), and playerState() reads
// them back from the bridge. What reached the disk is read through a fresh store on the same path,
// after the bridge's own store was flushed or closed.
std::shared_ptr<MidiLesson> lesson_at(const std::filesystem::path& source, double length) {
    auto lesson = std::make_shared<MidiLesson>();
    lesson->title = "Loaded title";
    lesson->tempo_bpm = 96.0;
    lesson->source_path = source;
    lesson->notes = {NoteEvent{}.with_pitch(60).with_started_at(0.0).with_ended_at(length)};
    return lesson;
}

class ResumePointTest : public BridgeTest {
protected:
    std::unique_ptr<test_support::BridgeProbe> bridge_with_lesson(double length = 180.0) {
        return make_bridge({.lesson = lesson_at(song, length), .lesson_paths = {song}});
    }

    // The store is a temporary that is gone when the statement ends, so a bridge made afterwards
    // starts from what it left on disk.
    void store_resume_point(const std::string& path, double position, double duration) const {
        practice::CourseProgressStore(progress_path).record_player_state(path, "Stored", "Someone", position, duration);
    }

    const std::filesystem::path song = lesson_file("Song.musicxml");
};

TEST_F(ResumePointTest, WithoutALessonNothingIsKept) {
    auto bridge = make_bridge({.lesson_paths = {song}});
    SignalLog log(*bridge);
    EXPECT_EQ(bridge->lessonTitle(), "No lesson");
    EXPECT_EQ(bridge->lessonTempo(), 0.0);
    EXPECT_FALSE(bridge->hasLesson());
    // Even an update that asks for saving leaves no state and emits nothing without a lesson.
    bridge->_update_player_state(10.0, true);
    EXPECT_TRUE(bridge->playerState().isEmpty());
    EXPECT_TRUE(log.names().isEmpty());
}

TEST_F(ResumePointTest, ALoadedLessonIsDescribed) {
    auto bridge = bridge_with_lesson();
    EXPECT_EQ(bridge->lessonTitle(), "Loaded title");
    EXPECT_EQ(bridge->lessonTempo(), 96.0);
    EXPECT_TRUE(bridge->hasLesson());
}

TEST_F(ResumePointTest, PositionsAreHeldWithinTheLesson) {
    auto bridge = bridge_with_lesson();
    // Values are held between 0 and the lesson's 180 s. NAN needs care of its own, since every
    // ordering comparison with it is false and a plain clamp would let it through.
    for (const auto& [requested, kept] : std::vector<std::pair<double, double>>{
             {90.0, 90.0}, {500.0, 180.0}, {-3.0, 0.0}, {NAN, 0.0}}) {
        bridge->_update_player_state(requested);
        EXPECT_EQ(bridge->playerState().value("position").toDouble(), kept) << requested;
    }
    const auto state = bridge->playerState();
    EXPECT_EQ(state.value("title"), "Loaded title");
    EXPECT_EQ(state.value("creator"), "");
    EXPECT_EQ(state.value("duration").toDouble(), 180.0);

    auto empty = make_bridge({.lesson = lesson_at(song, 0.0), .lesson_paths = {song}});
    // A lesson without notes has no length, so the 42 s requested below are held to 0. The notes
    // are handed over again because the field alone was replaced.
    empty->_lesson = std::make_shared<MidiLesson>(MidiLesson{.title = "Empty", .source_path = song});
    empty->_set_lesson_notes(empty->_lesson);
    empty->_update_player_state(42.0);
    EXPECT_EQ(empty->playerState().value("position").toDouble(), 0.0);
}

TEST_F(ResumePointTest, ATickKeepsThePositionQuietlyAndASeekShowsIt) {
    auto bridge = bridge_with_lesson();
    SignalLog log(*bridge);
    // The second argument asks for saving and the third for the change signal. With both off the
    // position is kept in memory only.
    bridge->_update_player_state(30.0, false, false);
    EXPECT_TRUE(log.names().isEmpty());
    EXPECT_EQ(bridge->playerState().value("position").toDouble(), 30.0);
    bridge->_update_player_state(45.0);
    EXPECT_EQ(log.names(), QStringList({"playerStateChanged"}));
    // Neither update asked for saving, so a fresh store finds no record.
    EXPECT_TRUE(practice::CourseProgressStore(progress_path).player_state().empty());
}

TEST_F(ResumePointTest, PracticeModeFreezesTheResumePoint) {
    auto bridge = bridge_with_lesson();
    bridge->_update_player_state(20.0);
    bridge->_practice_mode = true;
    SignalLog log(*bridge);
    // Saving is asked for too, yet the listening position stays at 20 s and no signal is emitted.
    bridge->_update_player_state(60.0, true);
    EXPECT_EQ(bridge->playerState().value("position").toDouble(), 20.0);
    EXPECT_TRUE(log.names().isEmpty());
}

TEST_F(ResumePointTest, PersistingSavesTheRecordWithTheCatalogTitle) {
    // The source differs from the file's name in case only and must still match; the catalog's
    // title then takes precedence over the lesson's own.
    write_catalog(R"({"songs": [{"source": "song.MUSICXML", "title": "Catalog title", "creator": "Composer"}]})");
    auto bridge = bridge_with_lesson();
    bridge->_update_player_state(75.0, true);
    // The fresh store below reads the file, so a save still pending has to be finished first.
    bridge->_progress->flush();
    const auto saved = practice::CourseProgressStore(progress_path).player_state();
    EXPECT_EQ(saved["path"], song.string());
    EXPECT_EQ(saved["title"], "Catalog title");
    EXPECT_EQ(saved["creator"], "Composer");
    EXPECT_EQ(saved["position"], 75.0);
    EXPECT_EQ(saved["duration"], 180.0);
}

TEST_F(ResumePointTest, AFailedSaveIsShownInTheStatusLineAndWrittenAtTheQuit) {
    auto bridge = bridge_with_lesson();
    // A directory that cannot be made, whoever runs the test: a file is in its place.
    std::ofstream(progress_path.parent_path()) << "in the way of the directory";
    bridge->_update_player_state(75.0, true);
    bridge->_progress->flush();
    // Word of the failed save reaches the bridge as a posted event, and no event loop runs here to
    // deliver it.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(bridge->status().toStdString(),
              "Your progress could not be saved (" + progress_path.filename().string() +
                  ": Not a directory). Cantaro saves it again with your next change, and when it closes.");
    EXPECT_EQ(bridge->playerState().value("position").toDouble(), 75.0);

    // With the file out of the way the directory can be made, so the save that close() tries again
    // succeeds.
    std::filesystem::remove(progress_path.parent_path());
    bridge->close();
    EXPECT_EQ(practice::CourseProgressStore(progress_path).player_state()["position"], 75.0)
        << "the quit writes what could not be saved";
}

TEST_F(ResumePointTest, TheStoredResumePointIsShownForKnownFilesOnly) {
    // Searching from the end changes the file's name and not a directory above it that might
    // contain the same word. A stored path that differs in case still counts as the known file.
    auto folded = song.string();
    folded.replace(folded.rfind("Song"), 4, "SONG");
    store_resume_point(folded, 90, 180);
    const auto state = make_bridge({.lesson_paths = {song}})->playerState();
    EXPECT_EQ(state.value("position").toDouble(), 90.0);
    EXPECT_EQ(state.value("progress").toInt(), 50);
    EXPECT_EQ(state.value("durationLabel"), "3:00");
    EXPECT_EQ(state.value("title"), "Stored");

    store_resume_point((lessons / "other.musicxml").string(), 90, 180);
    EXPECT_TRUE(make_bridge({.lesson_paths = {song}})->playerState().isEmpty());
}

TEST_F(ResumePointTest, StoredValuesAreHeldForDisplay) {
    // A position past the end is held to it, and a duration of 0 gives position 0, no progress and
    // no label. For 3725.9 s the label is 62 minutes and 5 seconds, with the fraction dropped and
    // no hours split off. 5 of 8 s is 62.5 percent and is shown as 62.
    for (const auto& [position, duration, shown, progress, label] :
         std::vector<std::tuple<double, double, double, int, QString>>{
             {200, 180, 180.0, 100, "3:00"}, {30, 0, 0.0, 0, ""}, {1, 3725.9, 1.0, 0, "62:05"}, {5, 8, 5.0, 62, "0:08"}}) {
        store_resume_point(song.string(), position, duration);
        const auto state = make_bridge({.lesson_paths = {song}})->playerState();
        EXPECT_EQ(state.value("position").toDouble(), shown);
        EXPECT_EQ(state.value("progress").toInt(), progress);
        EXPECT_EQ(state.value("durationLabel"), label);
    }
}

TEST_F(ResumePointTest, ActivityFiguresComeFromTheProgressStore) {
    auto bridge = make_bridge();
    EXPECT_EQ(bridge->todayPracticeMinutes(), 0);
    EXPECT_EQ(bridge->practiceStreak(), 0);
    EXPECT_EQ(bridge->practiceWeek().size(), 7);
    EXPECT_TRUE(bridge->recentPractice().isEmpty());

    bridge->_progress->record("etude", 0, 2, 88.0, 80, 150.0, "Etude");
    EXPECT_EQ(bridge->todayPracticeMinutes(), 2);
    EXPECT_EQ(bridge->practiceStreak(), 1);
    EXPECT_EQ(bridge->recentPractice().value("lessonId"), "etude");
    // Counting the complete days avoids relying on where today stands among the seven.
    int complete_days = 0;
    for (const auto& day : bridge->practiceWeek()) {
        complete_days += day.toMap().value("complete").toBool() ? 1 : 0;
    }
    EXPECT_EQ(complete_days, 1);
}

}  // namespace
}  // namespace cantaro::qt
