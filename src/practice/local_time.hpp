#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace cantaro::practice {

// Where "now" comes from: an absolute instant, independent of the time zone.
using NowSource = std::function<std::chrono::system_clock::time_point()>;

// The system clock.
std::chrono::system_clock::time_point system_now();

// A moment as the machine's local time zone sees it at the time of the call.
struct LocalMoment {
    std::chrono::year_month_day date;
    // "YYYY-MM-DDTHH:MM:SS+HH:MM", whole seconds, the zone's offset at that moment.
    std::string timestamp;
};

// Reads the current TZ setting each time, so a zone change applies at once.
LocalMoment to_local(std::chrono::system_clock::time_point moment);

// "YYYY-MM-DD".
std::string date_text(std::chrono::year_month_day date);

// The instant a timestamp of the form above stands for, or nullopt for other text.
std::optional<std::chrono::sys_seconds> parse_timestamp(const std::string& text);

}  // namespace cantaro::practice
