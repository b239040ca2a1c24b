#include "practice/activity_log.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/numeric.hpp"
#include "practice/local_time.hpp"
#include "practice/progress.hpp"
#include "practice/progress_values.hpp"

namespace cantaro::practice {
namespace {

// Within a day, the rows that may merge share this key. Dumped, so that
// values of any type (a hand-edited file) keep apart.
std::string group_key(const Json& row) {
    return row.value("lessonId", Json()).dump() + '\n' + row.value("activityType", Json()).dump();
}

// The log's rows of each day, in log order, the earliest day first.
std::map<std::string, std::vector<std::size_t>> rows_by_day(const std::vector<std::optional<Json>>& rows) {
    std::map<std::string, std::vector<std::size_t>> days;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        if (std::string day = day_of(*rows[index]); !day.empty()) {
            days[std::move(day)].push_back(index);
        }
    }
    return days;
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

void merge_oldest_rows(Json& activity, std::size_t limit) {
    if (!activity.is_array() || activity.size() <= limit) {
        return;
    }
    // Rows taken into a later one are left empty, then removed.
    std::vector<std::optional<Json>> rows;
    rows.reserve(activity.size());
    for (Json& row : activity) {
        rows.emplace_back(std::move(row));
    }
    std::size_t excess = rows.size() - limit;
    for (const auto& [day, indices] : rows_by_day(rows)) {
        std::unordered_map<std::string, std::size_t> open_rows;
        for (auto index = indices.begin(); index != indices.end() && excess > 0; ++index) {
            Json& row = *rows[*index];
            std::string key = group_key(row);
            const auto open = open_rows.find(key);
            if (open != open_rows.end() &&
                saturating_add(seconds_of(*rows[open->second]), seconds_of(row)) <= MAX_ACTIVITY_SECONDS) {
                row = merged(*std::exchange(rows[open->second], std::nullopt), std::move(row));
                --excess;
            }
            open_rows[std::move(key)] = *index;
        }
        if (excess == 0) {
            break;
        }
    }
    activity = Json::array();
    for (std::optional<Json>& row : rows) {
        if (row) {
            activity.push_back(std::move(*row));
        }
    }
}

}  // namespace cantaro::practice
