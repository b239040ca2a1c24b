#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace cantaro::backend {

// An ISO 8601 date and time as written: the clock reading and, when given, its UTC offset.
struct IsoDateTime {
    // The written date and time counted as if it were UTC.
    std::chrono::sys_time<std::chrono::microseconds> reading;
    std::optional<std::chrono::minutes> offset;

    // The instant named: the reading minus its offset, or read as the
    // machine's local time when there is no offset.
    std::chrono::sys_time<std::chrono::microseconds> instant() const;
};

// YYYY-MM-DD, "T" or a blank, HH:MM or HH:MM:SS with an optional fraction,
// then optionally "Z" or +HH:MM / -HH:MM; nullopt for any other text.
std::optional<IsoDateTime> parse_iso_datetime(std::string_view text);

// YYYY-MM-DDTHH:MM:SS in UTC, ".ffffff" only when the microseconds are not zero, then "Z".
std::string iso_utc_microseconds(std::chrono::sys_time<std::chrono::microseconds> instant);

// YYYY-MM-DDTHH:MM:SS.mmmZ in UTC, the milliseconds truncated.
std::string iso_utc_milliseconds(std::chrono::system_clock::time_point instant);

}  // namespace cantaro::backend
