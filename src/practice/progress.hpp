#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "foundation/json_text.hpp"
#include "practice/local_time.hpp"

namespace cantaro::practice {

inline constexpr const char* COURSE_PROGRESS_FILE_NAME = "course_progress.json";
inline constexpr int DEFAULT_COMPLETION_SCORE = 80;
inline constexpr std::size_t ACTIVITY_LOG_LIMIT = 1000;

// Return the certification rank for a completed full playthrough.
int score_stars(double score, bool completed = true);

// "course_progress.json" in the configuration directory, or the former
// product's file while only that one exists.
std::filesystem::path default_progress_path();

// The learner's persistent course progress, activity log and resume point: one
// JSON document read at construction and rewritten whole after every change.
// GUI thread only; no lock.
class CourseProgressStore {
public:
    // Reads the file once and never writes while loading. Without a path the
    // default location applies.
    explicit CourseProgressStore(const std::optional<std::filesystem::path>& path = std::nullopt,
                                 NowSource now = system_now);

    const std::filesystem::path& path() const { return path_; }

    // The lesson progress map: progress, completed, completedSections,
    // totalSections, bestScore, stars, fullPlaythroughs. `completion_score` is
    // accepted for the callers' sake; completion always means 3 stars.
    Json lesson(const std::string& lesson_id, int total_sections,
                int completion_score = DEFAULT_COMPLETION_SCORE) const;

    Json record(const std::string& lesson_id, int section_index, int total_sections, double score,
                int completion_score = DEFAULT_COMPLETION_SCORE, double duration_seconds = 0.0,
                const std::string& title = "", const std::string& content_type = "lesson");

    Json record_full_playthrough(const std::string& lesson_id, int total_sections, double score,
                                 double duration_seconds = 0.0, const std::string& title = "",
                                 const std::string& content_type = "lesson");

    // "lastPracticed" of the lesson, or empty text.
    std::string last_practiced(const std::string& lesson_id) const;
    // todayMinutes, streak, week (Monday to Sunday) and the most recent activity row.
    Json activity_summary() const;
    // A copy of the stored resume point, or an empty object.
    Json player_state() const;
    Json record_player_state(const std::string& source_path, const std::string& title, const std::string& creator,
                             double position, double duration);

private:
    void load();
    void save();
    // Moves a file that was not read aside before it is first replaced; false when that failed.
    bool preserve_unread_file();
    Json& record_activity(const std::string& lesson_id, const std::string& title, const std::string& content_type,
                          double duration_seconds, const std::string& activity_type);
    Json& lesson_record(const std::string& lesson_id);

    std::filesystem::path path_;
    NowSource now_;
    Json data_;
    // The file at `path_` exists but was not read into `data_`.
    bool unread_file_present_ = false;
};

}  // namespace cantaro::practice
