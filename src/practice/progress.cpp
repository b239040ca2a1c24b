/*
 * Keeps lesson records and an activity log in one JSON document in memory and rewrites the whole
 * file after each recorded round. Recording changes the document on the caller's thread; saving
 * trims it and queues a copy, which the writer thread turns into text and puts in place of the
 * file. A record that is touched moves to the end of its object and new activity rows are
 * appended, so trimming from the front drops the oldest. Two flags steer the writes: one has a
 * file that was not read moved aside before it is replaced, the other makes a flush repeat a
 * failed write.
 */
#include "practice/progress.hpp"

#include <algorithm>
#include <memory>
#include <system_error>

#include "foundation/app_logging.hpp"
#include "foundation/atomic_file.hpp"
#include "foundation/branding.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/numeric.hpp"
#include "foundation/paths.hpp"
#include "practice/activity_log.hpp"
#include "practice/progress_values.hpp"

namespace cantaro::practice {
namespace {

// The bounds are exclusive and compared with the whole part of the score: 95 still earns four
// stars, 96 earns five.
constexpr int FIVE_STAR_ABOVE = 95;
constexpr int FOUR_STAR_ABOVE = 85;
constexpr int THREE_STAR_ABOVE = 80;
constexpr int TWO_STAR_ABOVE = 50;
constexpr int COMPLETE_PROGRESS_PERCENT = 100;

Json empty_document() {
    // Both keys are there from the start because find_lesson indexes the document as const, where
    // a missing key is undefined behaviour.
    return Json{{"lessons", Json::object()}, {"activity", Json::array()}};
}

// The key a lesson's progress is kept under.
std::string stored_id(const std::string& lesson_id) {
    return cut_text(lesson_id, MAX_PROGRESS_TEXT_BYTES);
}

// Only the last `limit` elements of an array, or members of an object, are kept.
void keep_newest(Json& container, std::size_t limit) {
    if ((container.is_array() || container.is_object()) && container.size() > limit) {
        // With 1,003 rows and a limit of 1,000, the first three go. This relies on the oldest
        // standing first.
        const auto dropped = static_cast<std::ptrdiff_t>(container.size() - limit);
        container.erase(container.begin(), std::next(container.begin(), dropped));
    }
}

// A file of a former version may keep a lesson under a longer id: its record
// moves to the id as now kept, unless a record is there already.
void keep_lessons_under_stored_ids(Json& lessons) {
    const auto items = lessons.items();
    if (std::all_of(items.begin(), items.end(),
                    [](const auto& item) { return item.key().size() <= MAX_PROGRESS_TEXT_BYTES; })) {
        return;
    }
    Json kept = Json::object();
    for (auto& [id, record] : lessons.items()) {
        // An existing key is left alone by emplace, so of two ids cut to the same text the record
        // met first stays and the later one is dropped.
        kept.emplace(stored_id(id), std::move(record));
    }
    lessons = std::move(kept);
}

// Holds the document to the store's limits, so that no save outgrows what
// the next start reads.
void keep_within_limits(Json& document) {
    Json& activity = document["activity"];
    merge_oldest_rows(activity, ACTIVITY_LOG_LIMIT);
    keep_newest(activity, ACTIVITY_LOG_LIMIT);
    Json& lessons = document["lessons"];
    keep_newest(lessons, LESSON_RECORD_LIMIT);
    for (Json& record : lessons) {
        // The check for the key comes first because indexing a record without sections would add a
        // null member to it.
        if (record.is_object() && record.contains("sections")) {
            keep_newest(record["sections"], SECTION_RECORD_LIMIT);
        }
    }
}

// The object's member under `key`, moved last, so that the members used
// longest ago are the first; `fresh` in place of a missing member or one
// that is not an object.
Json& newest_member(Json& object, const std::string& key, const Json& fresh) {
    Json member = fresh;
    if (const auto found = object.find(key); found != object.end()) {
        if (found->is_object()) {
            // Moved out before the erase below destroys it. Touching "a" in a, b, c leaves b, c,
            // a.
            member = std::move(*found);
        }
        object.erase(found);
    }
    // The reference points into the object, so it must not be used after the next insertion or
    // removal there.
    return object[key] = std::move(member);
}

// A row that lasts less than nothing or longer than its day (a hand-edited
// file); a row without a duration counts as lasting no time.
bool impossible_row(const Json& row) {
    if (!row.is_object() || !row.contains("durationSeconds")) {
        return false;
    }
    const std::int64_t seconds = integer_value(row["durationSeconds"]);
    // Both ends are allowed: 0 and 86,400 seconds stay, 86,401 goes.
    return seconds < 0 || seconds > MAX_ACTIVITY_SECONDS;
}

void drop_impossible_rows(Json& activity) {
    if (activity.is_array()) {
        // The rows that stay keep their order, which trimming from the front depends on.
        activity.erase(std::remove_if(activity.begin(), activity.end(), impossible_row), activity.end());
    }
}

// A stored count plus one; a hand-edited count at the top of the range stays there.
std::int64_t one_more(const Json& count) {
    return saturating_add<std::int64_t>(integer_value(count), 1);
}

}  // namespace

// A completed playthrough earns at least one star, however low its score, so zero stars means that
// none was completed.
int score_stars(double score, bool completed) {
    if (!completed) {
        return 0;
    }
    const std::int64_t whole = truncated(score);
    if (whole > FIVE_STAR_ABOVE) {
        return 5;
    }
    if (whole > FOUR_STAR_ABOVE) {
        return 4;
    }
    if (whole > THREE_STAR_ABOVE) {
        return 3;
    }
    return whole > TWO_STAR_ABOVE ? 2 : 1;
}

std::filesystem::path default_progress_path() {
    const std::filesystem::path root = config_home();
    return existing_legacy_file(root / APP_SLUG / COURSE_PROGRESS_FILE_NAME,
                                root / LEGACY_APP_SLUG / COURSE_PROGRESS_FILE_NAME);
}

CourseProgressStore::CourseProgressStore(const std::optional<std::filesystem::path>& path, NowSource now,
                                         SaveFailureListener on_save_failure)
    : path_(path ? *path : default_progress_path()),
      now_(std::move(now)),
      on_save_failure_(std::move(on_save_failure)),
      data_(empty_document()) {
    // Runs before any save is queued, so loading can set the flags that the writer thread uses
    // later without a lock.
    load();
}

CourseProgressStore::~CourseProgressStore() {
    // An exception that left the destructor would end the program, so a failure here is only
    // logged.
    try {
        flush();
    } catch (...) {
        log_exception("Could not save course progress {}", path_.string());
    }
}

void CourseProgressStore::load() {
    try {
        std::error_code code;
        if (!std::filesystem::exists(path_, code)) {
            // A missing file and a failed lookup both give false; only the error code tells them
            // apart. A missing file simply leaves the document empty, while a failed lookup is
            // handled like an unreadable file.
            if (code) {
                throw std::filesystem::filesystem_error("Could not look for the file", path_, code);
            }
            return;
        }
        // Anything below that is not taken into the document stays on disk until the first save.
        unread_file_present_ = true;
        Json parsed = parse_stored_json(read_file(path_, MAX_PROGRESS_FILE_BYTES));
        // Valid JSON without a lessons object is not taken either: the document stays empty and
        // the flag stays set, though nothing is thrown.
        if (parsed.is_object() && parsed.contains("lessons") && parsed["lessons"].is_object()) {
            if (!parsed.contains("activity")) {
                parsed["activity"] = Json::array();
            }
            // The order counts: impossible rows go before any rows are merged, and ids are cut
            // before lessons are counted against their limit. The document is replaced last, so a
            // step that throws leaves it empty.
            drop_impossible_rows(parsed["activity"]);
            keep_lessons_under_stored_ids(parsed["lessons"]);
            keep_within_limits(parsed);
            data_ = std::move(parsed);
            unread_file_present_ = false;
        }
    } catch (const std::exception&) {
        // Needed for the failed lookup above, which throws before the flag is first set.
        unread_file_present_ = true;
        log_exception("Could not read course progress {}", path_.string());
    }
    // This copy keeps its value for the store's lifetime, while the other flag is cleared by a
    // write once the file has been moved aside.
    unread_file_found_ = unread_file_present_;
}

bool CourseProgressStore::preserve_unread_file(std::chrono::system_clock::time_point moment) {
    try {
        if (const auto aside = keep_file_aside(path_, moment)) {
            LOGGER->warn("Kept the unreadable course progress {} as {}", path_.string(), aside->string());
        }
    } catch (const std::filesystem::filesystem_error& error) {
        LOGGER->error("Could not keep the unreadable course progress {} aside: {}; it is left unchanged",
                      path_.string(), error.code().message());
        return false;
    }
    // Cleared only when nothing failed, so after a failure the next write tries to move the file
    // again.
    unread_file_present_ = false;
    return true;
}

void CourseProgressStore::save() {
    // Holding the document to its limits and copying it are the GUI thread's whole share of a save.
    keep_within_limits(data_);
    auto document = std::make_shared<const Json>(data_);
    // The writer gets its own constant copy, so later changes cannot race with it. The time is
    // taken here, which keeps calls of the time source on this thread.
    writer_.submit([this, document = std::move(document), moment = now_()] { write(*document, moment); });
}

void CourseProgressStore::flush() {
    // The flag below speaks for the last write only once the queue has run empty.
    writer_.flush();
    // Space or rights may have come back since: every change is tried once more.
    if (unsaved_) {
        // One more attempt, not a loop: if it fails too, the flag stays set and flush returns.
        save();
        writer_.flush();
    }
}

void CourseProgressStore::write(const Json& document, std::chrono::system_clock::time_point moment) {
    try {
        // Text and size are settled before the disk is touched, so a document that is too large
        // leaves the present file as it was.
        const std::string text = to_json_text(document, JsonCharacters::AsciiEscaped);
        // Only what a hand-edited file brought along can take the store's own
        // records (LARGEST_PROGRESS_FILE_BYTES at most) beyond this.
        if (text.size() > MAX_PROGRESS_FILE_BYTES) {
            throw PersistenceError("The course progress is larger than the next start could read.",
                                   std::make_error_code(std::errc::file_too_large));
        }
        if (unread_file_present_ && !preserve_unread_file(moment)) {
            // Giving up here keeps the unread file from being overwritten.
            throw StateError("The unreadable file could not be kept aside.");
        }
        // A bare file name has no parent directory to create.
        if (path_.has_parent_path()) {
            std::filesystem::create_directories(path_.parent_path());
        }
        write_file_atomically(path_, text);
        unsaved_ = false;
    } catch (const std::exception& error) {
        // Set before the listener is called, so the change still counts as unsaved if the listener
        // throws.
        unsaved_ = true;
        log_exception("Could not save course progress {}", path_.string());
        report_save_failure(error);
    }
}

void CourseProgressStore::report_save_failure(const std::exception& error) const {
    if (!on_save_failure_) {
        return;
    }
    // A filesystem error is a system_error too; the message of its code gives the bare cause,
    // without the paths that what() may add. Other exceptions have no code and are passed on as an
    // I/O error.
    const auto* system = dynamic_cast<const std::system_error*>(&error);
    const std::string cause = system != nullptr ? system->code().message() : std::string(error.what());
    on_save_failure_(
        PersistenceError("Your progress could not be saved (" + shown_file_name(path_) + ": " + cause +
                             "). Cantaro saves it again with your next change, and when it closes.",
                         system != nullptr ? system->code() : std::make_error_code(std::errc::io_error)));
}

Json& CourseProgressStore::lesson_record(const std::string& lesson_id) {
    return newest_member(data_["lessons"], stored_id(lesson_id), Json{{"sections", Json::object()}});
}

// Unlike lesson_record, this neither creates nor moves a record, so looking at a lesson does not
// make it count as practised.
const Json* CourseProgressStore::find_lesson(const std::string& lesson_id) const {
    const Json& lessons = data_["lessons"];
    const auto found = lessons.find(stored_id(lesson_id));
    return found != lessons.end() && found->is_object() ? &*found : nullptr;
}

Json CourseProgressStore::lesson(const std::string& lesson_id, int total_sections, int /*completion_score*/) const {
    const Json* found = find_lesson(lesson_id);
    const Json record = found != nullptr ? *found : Json::object();
    // At least one section is reported, even for a total of zero or less.
    const int total = std::max(1, total_sections);
    const std::int64_t best = integer_value(record.value("bestFullScore", Json(0)));
    const std::int64_t full = integer_value(record.value("fullAttempts", Json(0)));
    // Stars are worked out anew from the best full score and are not stored. With 8 sections, a
    // best of 90 gives four stars, 100 percent and 8 completed sections; a best of 70 gives two
    // stars, 0 percent and none.
    const int stars = score_stars(static_cast<double>(best), full > 0);
    const bool completed = stars >= COMPLETED_STARS;
    return Json{{"progress", completed ? COMPLETE_PROGRESS_PERCENT : 0},
                {"completed", completed},
                {"completedSections", completed ? total : 0},
                {"totalSections", total},
                {"bestScore", best},
                {"stars", stars},
                {"fullPlaythroughs", full}};
}

Json& CourseProgressStore::record_activity(const std::string& lesson_id, const std::string& title,
                                           const std::string& content_type, double duration_seconds,
                                           const std::string& activity_type) {
    const LocalMoment moment = to_local(now_());
    // A round of 90,000 seconds is stored as 86,400; a longer row would be thrown out as
    // impossible at the next load.
    const std::int64_t seconds = std::min(whole_seconds(duration_seconds), MAX_ACTIVITY_SECONDS);
    Json& activity = data_["activity"];
    // Loading leaves an activity member of another type as it is, so it is replaced here before a
    // row is added.
    if (!activity.is_array()) {
        activity = Json::array();
    }
    activity.push_back(Json{{"lessonId", stored_id(lesson_id)},
                            {"title", cut_text(title, MAX_PROGRESS_TEXT_BYTES)},
                            {"contentType", cut_text(content_type, MAX_PROGRESS_TEXT_BYTES)},
                            {"activityType", activity_type},
                            {"practicedAt", moment.timestamp},
                            {"day", date_text(moment.date)},
                            {"durationSeconds", seconds}});
    // Nothing is saved yet: the caller may still add to the returned record and must then call
    // save.
    Json& record = lesson_record(lesson_id);
    record["lastPracticed"] = moment.timestamp;
    return record;
}

Json CourseProgressStore::record(const std::string& lesson_id, std::optional<int> section_index, int total_sections,
                                 double score, int completion_score, double duration_seconds, const std::string& title,
                                 const std::string& content_type) {
    // The section is updated before the activity stamps "lastPracticed", so a
    // record that lacked "sections" gains it ahead of that key.
    Json& sections = lesson_record(lesson_id)["sections"];
    if (!sections.is_object()) {
        sections = Json::object();
    }
    if (section_index) {
        Json& section =
            newest_member(sections, std::to_string(*section_index), Json{{"bestScore", 0}, {"attempts", 0}});
        // The best score only rises: 70 followed by 64 stays 70, while both rounds count as
        // attempts.
        section["bestScore"] = std::max(integer_value(section.value("bestScore", Json(0))), truncated(score));
        section["attempts"] = one_more(section.value("attempts", Json(0)));
    }
    // This moves the lesson's record once more, so the references to its sections must not be used
    // from here on.
    record_activity(lesson_id, title, content_type, duration_seconds, "targeted-practice");
    save();
    // The answer rests on full playthroughs alone, so a targeted round does not change the stars
    // or the progress in it.
    return lesson(lesson_id, total_sections, completion_score);
}

Json CourseProgressStore::record_full_playthrough(const std::string& lesson_id, int total_sections, double score,
                                                  double duration_seconds, const std::string& title,
                                                  const std::string& content_type) {
    Json& lesson_entry = record_activity(lesson_id, title, content_type, duration_seconds, "full-playthrough");
    lesson_entry["bestFullScore"] =
        std::max(integer_value(lesson_entry.value("bestFullScore", Json(0))), truncated(score));
    lesson_entry["fullAttempts"] = one_more(lesson_entry.value("fullAttempts", Json(0)));
    // Saving may trim records from the front and shift the others, so the entry is finished before
    // and not used after. The lesson just practised stands last and survives the trimming.
    save();
    return lesson(lesson_id, total_sections);
}

}  // namespace cantaro::practice
