#pragma once

#include <chrono>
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

// Makes room in a log that has passed its limit without losing a figure:
// the rows of one day, lesson and activity type become one row, the latest
// of them with their seconds added, in the latest one's place. A group whose
// seconds would pass a day's (MAX_ACTIVITY_SECONDS) goes on in a new row, so
// that no minute is lost and no row reads as impossible. Rows without a day
// stay as they are.
void merge_rows_of_a_day(Json& activity);

}  // namespace cantaro::practice
