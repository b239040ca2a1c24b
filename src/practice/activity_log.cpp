#include "practice/activity_log.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/numeric.hpp"
#include "practice/local_time.hpp"
#include "practice/progress.hpp"
#include "practice/progress_values.hpp"

namespace cantaro::practice {
namespace {

// The rows that may merge share this key; a row without a day has none.
std::optional<std::string> merge_key(const Json& row) {
    const std::string day = day_of(row);
    if (day.empty()) {
        return std::nullopt;
    }
    // Dumped, so that values of any type (a hand-edited file) keep apart.
    return day + '\n' + row.value("lessonId", Json()).dump() + '\n' + row.value("activityType", Json()).dump();
}

// The row standing for `earlier` and `later` (in log order) together.
Json merged(Json earlier, Json later) {
    const std::int64_t seconds = saturating_add(seconds_of(earlier), seconds_of(later));
    Json& latest = Recency(earlier).later_than(Recency(later)) ? earlier : later;
    latest["durationSeconds"] = seconds;
    return std::move(latest);
}

}  // namespace

std::string day_of(const Json& row) {
    return row.is_object() ? text_of(row, "day") : std::string();
}

std::int64_t seconds_of(const Json& row) {
    return std::max<std::int64_t>(0, integer_value(row.value("durationSeconds", Json(0))));
}

Recency::Recency(const Json& row) : text_(text_of(row, "practicedAt")), instant_(parse_timestamp(text_)) {}

bool Recency::later_than(const Recency& other) const {
    if (instant_.has_value() != other.instant_.has_value()) {
        return instant_.has_value();
    }
    return instant_ ? *instant_ > *other.instant_ : text_ > other.text_;
}

void merge_rows_of_a_day(Json& activity) {
    // Rows taken into a later one are left empty, then removed.
    std::vector<std::optional<Json>> rows;
    rows.reserve(activity.size());
    std::unordered_map<std::string, std::size_t> open_rows;
    for (Json& row : activity) {
        const auto key = merge_key(row);
        if (key) {
            const auto open = open_rows.find(*key);
            if (open != open_rows.end() &&
                saturating_add(seconds_of(*rows[open->second]), seconds_of(row)) <= MAX_ACTIVITY_SECONDS) {
                row = merged(*std::exchange(rows[open->second], std::nullopt), std::move(row));
            }
            open_rows[*key] = rows.size();
        }
        rows.push_back(std::move(row));
    }
    activity = Json::array();
    for (std::optional<Json>& row : rows) {
        if (row) {
            activity.push_back(std::move(*row));
        }
    }
}

}  // namespace cantaro::practice
