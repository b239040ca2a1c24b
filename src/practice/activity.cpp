// The activity summary and the player's resume point of CourseProgressStore.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <string_view>

#include "foundation/numeric.hpp"
#include "practice/activity_log.hpp"
#include "practice/progress.hpp"
#include "practice/progress_values.hpp"

namespace cantaro::practice {
namespace {

constexpr double SECONDS_PER_MINUTE = 60.0;
// Indexed by days since Monday, the order in which week_of fills its cells.
constexpr std::array<std::string_view, 7> WEEKDAY_LETTERS{"M", "T", "W", "T", "F", "S", "S"};

// The pointers lead into `document`, so they hold only while its activity rows are neither changed
// nor moved. A missing or non-array "activity" gives no rows.
std::vector<const Json*> dated_rows(const Json& document) {
    std::vector<const Json*> rows;
    const auto activity = document.find("activity");
    if (activity == document.end() || !activity->is_array()) {
        return rows;
    }
    for (const Json& row : *activity) {
        if (!day_of(row).empty()) {
            rows.push_back(&row);
        }
    }
    return rows;
}

// Counts through sys_days so that month and year ends come out right: one day before 1 March 2024
// is 29 February.
std::chrono::year_month_day days_before(std::chrono::year_month_day date, int days) {
    return std::chrono::sys_days{date} - std::chrono::days{days};
}

// A day without practice so far does not break the streak: with Monday and Tuesday active and
// today a Wednesday without rows, counting starts at Tuesday and gives 2. When neither today nor
// yesterday is active the result is 0. Days match as text, so a row counts if its day has exactly
// the form date_text writes.
int streak_of(const std::set<std::string>& active_days, std::chrono::year_month_day today) {
    auto day = active_days.contains(date_text(today)) ? today : days_before(today, 1);
    int streak = 0;
    while (active_days.contains(date_text(day))) {
        ++streak;
        day = days_before(day, 1);
    }
    return streak;
}

Json week_of(const std::set<std::string>& active_days, std::chrono::year_month_day today) {
    const std::chrono::weekday weekday{std::chrono::sys_days{today}};
    // ISO numbers run from Monday 1 to Sunday 7: on a Wednesday, 3 - 1 = 2 days back is Monday,
    // and on a Monday the step is 0.
    const auto monday = days_before(today, static_cast<int>(weekday.iso_encoding()) - 1);
    Json cells = Json::array();
    for (std::size_t offset = 0; offset < WEEKDAY_LETTERS.size(); ++offset) {
        const auto date = std::chrono::year_month_day{std::chrono::sys_days{monday} +
                                                      std::chrono::days{static_cast<int>(offset)}};
        cells.push_back({{"label", WEEKDAY_LETTERS[offset]}, {"complete", active_days.contains(date_text(date))}});
    }
    return cells;
}

Json most_recent(const std::vector<const Json*>& rows) {
    const Json* latest = nullptr;
    std::optional<Recency> latest_recency;
    for (const Json* row : rows) {
        Recency recency(*row);
        // A strict comparison, so of rows equally recent the first in the log wins.
        if (!latest_recency || recency.later_than(*latest_recency)) {
            latest = row;
            latest_recency = std::move(recency);
        }
    }
    return latest == nullptr ? Json::object() : *latest;
}

// Held within what the view shows as a whole number, however large a
// hand-edited row's duration.
std::int64_t today_minutes(std::int64_t seconds) {
    return std::min<std::int64_t>(round_half_even_int(static_cast<double>(seconds) / SECONDS_PER_MINUTE),
                                  std::numeric_limits<int>::max());
}

}  // namespace

Json CourseProgressStore::activity_summary() const {
    // The clock is read once, so today's minutes, the streak and the week agree on the date even
    // when midnight passes during the call.
    const auto today = to_local(now_()).date;
    const std::string today_text = date_text(today);
    const auto rows = dated_rows(data_);
    std::set<std::string> active_days;
    std::int64_t today_seconds = 0;
    for (const Json* row : rows) {
        active_days.insert(day_of(*row));
        if (day_of(*row) == today_text) {
            // Saturates because hand-edited rows may hold durations whose plain sum would
            // overflow.
            today_seconds = saturating_add(today_seconds, seconds_of(*row));
        }
    }
    return Json{{"todayMinutes", today_minutes(today_seconds)},
                {"streak", streak_of(active_days, today)},
                {"week", week_of(active_days, today)},
                {"recent", most_recent(rows)}};
}

// An unknown lesson gives empty text, not an error.
std::string CourseProgressStore::last_practiced(const std::string& lesson_id) const {
    const Json* found = find_lesson(lesson_id);
    return found != nullptr ? text_of(*found, "lastPracticed") : std::string();
}

// A "player" entry that is not an object counts as absent, so callers get an object in either
// case.
Json CourseProgressStore::player_state() const {
    const auto found = data_.find("player");
    return found != data_.end() && found->is_object() ? *found : Json::object();
}

// Replaces the former resume point as a whole and returns what was stored, so the caller sees the
// texts as cut and the numbers as corrected. The record in memory changes before the save: should
// that throw, player_state() already gives the new values.
Json CourseProgressStore::record_player_state(const std::string& source_path, const std::string& title,
                                              const std::string& creator, double position, double duration) {
    // Not-a-number and infinities have no JSON form; like negatives they become 0.0.
    const auto non_negative = [](double value) { return std::isfinite(value) ? std::max(0.0, value) : 0.0; };
    data_["player"] = Json{{"path", cut_text(source_path, MAX_RESUME_PATH_BYTES)},
                           {"title", cut_text(title, MAX_PROGRESS_TEXT_BYTES)},
                           {"creator", cut_text(creator, MAX_PROGRESS_TEXT_BYTES)},
                           {"position", non_negative(position)},
                           {"duration", non_negative(duration)}};
    save();
    return player_state();
}

}  // namespace cantaro::practice
