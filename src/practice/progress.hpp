#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "foundation/background_writer.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/json_text.hpp"
#include "practice/local_time.hpp"

namespace cantaro::practice {

inline constexpr const char* COURSE_PROGRESS_FILE_NAME = "course_progress.json";
inline constexpr int DEFAULT_COMPLETION_SCORE = 80;
// Every save holds the document to these limits, and so does the load: the
// lessons and sections practised longest ago go first. A log past its limit
// first merges the rows of each day, lesson and activity type (activity_log
// .hpp), so every figure of the summary holds however many rounds a day
// brings; only then do the oldest rows go, beyond this many such groups.
inline constexpr std::size_t ACTIVITY_LOG_LIMIT = 1000;
inline constexpr std::size_t LESSON_RECORD_LIMIT = 1000;
inline constexpr std::size_t SECTION_RECORD_LIMIT = 100;
// Lesson ids, titles, content types and creators are cut to this many UTF-8
// bytes; a lesson's progress is kept under its id so cut.
inline constexpr std::size_t MAX_PROGRESS_TEXT_BYTES = 256;
// The resume point's path is cut to the system's longest path.
inline constexpr std::size_t MAX_RESUME_PATH_BYTES = 4096;
// A day: no activity row lasts longer. A longer duration is recorded as a
// day; a row of a loaded file that lasts longer, or less than nothing, is
// left out.
inline constexpr std::int64_t MAX_ACTIVITY_SECONDS = 24 * 60 * 60;
// The largest file the store writes of its own records: every limit
// reached, every text at its longest with each byte written as a six-byte
// escape (\u0001), every number at its longest (20 characters, 23 for the
// resume point's). 1,000 lesson records of at most 14,121 bytes (an id of
// 1,536 bytes, 100 section records of 124), 1,000 activity rows of at most
// 4,838 bytes (three texts of 1,536; a merged row is one such row), a
// resume point of at most 27,799 bytes (a path of 24,576) and 45 bytes
// around them.
inline constexpr std::uintmax_t LARGEST_PROGRESS_FILE_BYTES = 18'986'842;
// A larger file is refused unread and kept aside like a damaged one. The
// bound leaves ample room over the largest file above, for what a
// hand-edited file brings along; a save that would outgrow it fails
// instead of writing a file the next start would refuse.
inline constexpr std::uintmax_t MAX_PROGRESS_FILE_BYTES = 32 * 1024 * 1024;
static_assert(LARGEST_PROGRESS_FILE_BYTES < MAX_PROGRESS_FILE_BYTES * 3 / 5);
inline constexpr const char* PROGRESS_WRITER_THREAD_NAME = "progress-save";

// Told on the writer thread why a save failed: the error names the file and
// the cause. It must not block; the store keeps the change in memory.
using SaveFailureListener = std::function<void(const PersistenceError& failure)>;

// Return the certification rank for a completed full playthrough.
int score_stars(double score, bool completed = true);

// A lesson whose best full playthrough earned this many stars counts as complete.
inline constexpr int COMPLETED_STARS = 3;

// "course_progress.json" in the configuration directory, or the former
// product's file while only that one exists.
std::filesystem::path default_progress_path();

// The learner's persistent course progress, activity log and resume point: one
// JSON document read at construction and rewritten whole after every change.
// Used on one thread (the GUI thread); the rewrites run in order on the
// store's own writer thread, so a change returns before it reaches the disk,
// and the store waits for them when it goes. A failed rewrite is tried again
// by the next change, by flush() and when the store goes.
class CourseProgressStore {
public:
    // Reads the file once and never writes while loading; the activity log
    // loses its impossible rows, and the document is held to the limits
    // above. Without a path the default location applies. A failed save is
    // logged and told to `on_save_failure`.
    explicit CourseProgressStore(const std::optional<std::filesystem::path>& path = std::nullopt,
                                 NowSource now = system_now, SaveFailureListener on_save_failure = {});
    ~CourseProgressStore();
    CourseProgressStore(const CourseProgressStore&) = delete;
    CourseProgressStore& operator=(const CourseProgressStore&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // A file was at the path that could not be read or held no progress: the
    // store started empty and keeps that file aside at its first save.
    bool unread_file_found() const { return unread_file_found_; }

    // The lesson progress map: progress, completed, completedSections,
    // totalSections, bestScore, stars, fullPlaythroughs. `completion_score` is
    // accepted for the callers' sake; completion always means 3 stars.
    Json lesson(const std::string& lesson_id, int total_sections,
                int completion_score = DEFAULT_COMPLETION_SCORE) const;

    // One targeted round: on the lesson section `section_index` its best
    // score and attempts, and the activity. A round on a range that is no
    // lesson section (none) counts for the activity alone.
    Json record(const std::string& lesson_id, std::optional<int> section_index, int total_sections, double score,
                int completion_score = DEFAULT_COMPLETION_SCORE, double duration_seconds = 0.0,
                const std::string& title = "", const std::string& content_type = "lesson");

    Json record_full_playthrough(const std::string& lesson_id, int total_sections, double score,
                                 double duration_seconds = 0.0, const std::string& title = "",
                                 const std::string& content_type = "lesson");

    // "lastPracticed" of the lesson, or empty text.
    std::string last_practiced(const std::string& lesson_id) const;
    // todayMinutes, streak, week (Monday to Sunday) and the most recent activity
    // row, which may stand for several rounds of its day, lesson and type.
    Json activity_summary() const;
    // A copy of the stored resume point, or an empty object.
    Json player_state() const;
    Json record_player_state(const std::string& source_path, const std::string& title, const std::string& creator,
                             double position, double duration);

    // Waits until every change made so far is on disk, or its failure
    // reported; the document is written once more when the last write failed.
    void flush();

private:
    void load();
    // Hands a copy of the document to the writer thread.
    void save();
    // On the writer thread.
    void write(const Json& document, std::chrono::system_clock::time_point moment);
    void report_save_failure(const std::exception& error) const;
    // Moves a file that was not read aside before it is first replaced; false when that failed.
    bool preserve_unread_file(std::chrono::system_clock::time_point moment);
    Json& record_activity(const std::string& lesson_id, const std::string& title, const std::string& content_type,
                          double duration_seconds, const std::string& activity_type);
    // The lesson's record, created when missing, moved last as the lesson practised most recently.
    Json& lesson_record(const std::string& lesson_id);
    const Json* find_lesson(const std::string& lesson_id) const;

    const std::filesystem::path path_;
    NowSource now_;
    const SaveFailureListener on_save_failure_;
    Json data_;
    // The file at `path_` exists but was not read into `data_`. Set while
    // loading, then read and cleared by the writes alone.
    bool unread_file_present_ = false;
    bool unread_file_found_ = false;
    // The last write failed, so the disk lacks changes. Set by the writes,
    // read once they are done.
    std::atomic<bool> unsaved_{false};
    // Last, so that it finishes its writes before the rest goes.
    BackgroundWriter writer_{PROGRESS_WRITER_THREAD_NAME};
};

}  // namespace cantaro::practice
