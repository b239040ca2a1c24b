#include "practice/activity_log.hpp"

#include <algorithm>
#include <cstddef>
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

// A row's day as the text it holds; none for a row without one.
const std::string* day_text(const Json& row) {
    if (!row.is_object()) {
        return nullptr;
    }
    const auto day = row.find("day");
    return day != row.end() && day->is_string() && !day->get_ref<const std::string&>().empty()
               ? &day->get_ref<const std::string&>()
               : nullptr;
}

// The places of each day's rows in log order, the earliest day first.
std::vector<std::vector<std::size_t>> rows_of_each_day(const Json::array_t& rows) {
    std::vector<std::pair<const std::string*, std::size_t>> dated;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        if (const std::string* day = day_text(rows[index])) {
            dated.emplace_back(day, index);
        }
    }
    std::stable_sort(dated.begin(), dated.end(),
                     [](const auto& a, const auto& b) { return *a.first < *b.first; });
    std::vector<std::vector<std::size_t>> days;
    for (std::size_t entry = 0; entry < dated.size(); ++entry) {
        if (entry == 0 || *dated[entry].first != *dated[entry - 1].first) {
            days.emplace_back();
        }
        days.back().push_back(dated[entry].second);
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
    const std::string* day = day_text(row);
    return day != nullptr ? *day : std::string();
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
    // Every save of a full log comes here: the rows stay where they are, and
    // only those taken into a later one move.
    Json::array_t& rows = activity.get_ref<Json::array_t&>();
    std::size_t excess = rows.size() - limit;
    std::vector<bool> taken(rows.size(), false);
    for (const std::vector<std::size_t>& day : rows_of_each_day(rows)) {
        std::unordered_map<std::string, std::size_t> open_rows;
        for (auto index = day.begin(); index != day.end() && excess > 0; ++index) {
            Json& row = rows[*index];
            std::string key = group_key(row);
            const auto open = open_rows.find(key);
            if (open != open_rows.end() &&
                saturating_add(seconds_of(rows[open->second]), seconds_of(row)) <= MAX_ACTIVITY_SECONDS) {
                row = merged(std::move(rows[open->second]), std::move(row));
                taken[open->second] = true;
                --excess;
            }
            open_rows[std::move(key)] = *index;
        }
        if (excess == 0) {
            break;
        }
    }
    std::size_t kept = 0;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        if (!taken[index]) {
            if (kept != index) {
                rows[kept] = std::move(rows[index]);
            }
            ++kept;
        }
    }
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end());
}

}  // namespace cantaro::practice
