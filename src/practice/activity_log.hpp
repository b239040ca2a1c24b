#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "foundation/json_text.hpp"

namespace cantaro::practice {

// A row's "day": the local date it was recorded on, the date every figure of
// the activity summary counts it for; empty text when the row has none.
std::string day_of(const Json& row);

// The seconds a row adds to its day: its whole "durationSeconds", never
// below 0; a row without one lasts no time.
std::int64_t seconds_of(const Json& row);

// When a row was practised. Rows whose time reads as an instant are ordered
// by that instant, so a time-zone or daylight-saving change between two rows
// cannot reorder them; any other text sorts below them, in text order.
class Recency {
public:
    explicit Recency(const Json& row);
    bool later_than(const Recency& other) const;

private:
    std::string text_;
    std::optional<std::chrono::sys_seconds> instant_;
};

// Makes room in a log of more than `limit` rows without losing a figure,
// merging no more rows than the limit asks, the oldest first: a row of the
// earliest day (days compare as their text, which orders dates) is taken
// into the next row of that day, lesson and activity type, which keeps its
// place and time and gains its seconds; then the next, and the next day,
// until the log fits, so that recent rounds keep their own rows. A row whose
// seconds would pass a day's (MAX_ACTIVITY_SECONDS) starts a new group, so
// that no minute is lost and no row reads as impossible. Rows without a day
// stay as they are; a log still too long when every day is merged stays so.
void merge_oldest_rows(Json& activity, std::size_t limit);

}  // namespace cantaro::practice
