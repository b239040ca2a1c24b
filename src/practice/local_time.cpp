/*
 * Converts between system clock moments and ISO 8601 text that carries the local UTC offset.
 * to_local breaks a moment into local calendar fields and builds both the date and the text from
 * them; parse_timestamp reads that same layout back into UTC seconds. Fractions of a second are
 * lost on the way out.
 */
#include "practice/local_time.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace cantaro::practice {
namespace {

constexpr int SECONDS_PER_MINUTE = 60;
constexpr int MINUTES_PER_HOUR = 60;
constexpr int TM_BASE_YEAR = 1900;
constexpr std::size_t STAMP_SIZE = 32;

// strftime returns 0 when the text does not fit, which gives an empty string; the longest format
// used here needs 19 characters and the terminator.
std::string formatted(const std::tm& fields, const char* format) {
    char text[STAMP_SIZE];
    const std::size_t length = std::strftime(text, sizeof text, format, &fields);
    return {text, length};
}

// Splits the absolute value and takes the sign from the original: -12600 seconds is 210 minutes,
// written "-03:30". Seconds beyond a whole minute are dropped.
std::string offset_text(long offset_seconds) {
    const long minutes = std::labs(offset_seconds) / SECONDS_PER_MINUTE;
    char text[STAMP_SIZE];
    std::snprintf(text, sizeof text, "%c%02ld:%02ld", offset_seconds < 0 ? '-' : '+', minutes / MINUTES_PER_HOUR,
                  minutes % MINUTES_PER_HOUR);
    return text;
}

}  // namespace

std::chrono::system_clock::time_point system_now() {
    return std::chrono::system_clock::now();
}

LocalMoment to_local(std::chrono::system_clock::time_point moment) {
    // Floored first, so a moment half a second before 1970 becomes second -1 and not 0.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::floor<std::chrono::seconds>(moment));
    // localtime_r need not look at TZ again; tzset makes a changed zone count.
    ::tzset();
    std::tm fields{};
    ::localtime_r(&seconds, &fields);
    // tm counts years from 1900 and months from 0, so 124 and 4 stand for May 2024.
    const std::chrono::year_month_day date{std::chrono::year{fields.tm_year + TM_BASE_YEAR},
                                           std::chrono::month{static_cast<unsigned>(fields.tm_mon + 1)},
                                           std::chrono::day{static_cast<unsigned>(fields.tm_mday)}};
    // tm_gmtoff is the offset in force at that very moment, in seconds east of UTC, so daylight
    // saving time is included.
    return {date, formatted(fields, "%Y-%m-%dT%H:%M:%S") + offset_text(fields.tm_gmtoff)};
}

std::string date_text(std::chrono::year_month_day date) {
    char text[STAMP_SIZE];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

std::optional<std::chrono::sys_seconds> parse_timestamp(const std::string& text) {
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    char sign = 0;
    int offset_hours = 0;
    int offset_minutes = 0;
    int consumed = 0;
    // The %n is not counted in the result, so a full match gives 9. If the scan stops early,
    // consumed stays 0.
    const int fields = std::sscanf(text.c_str(), "%4d-%2u-%2uT%2d:%2d:%2d%c%2d:%2d%n", &year, &month, &day, &hour,
                                   &minute, &second, &sign, &offset_hours, &offset_minutes, &consumed);
    const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
    // Comparing consumed with the length rejects trailing text, and date.ok() rejects days such as
    // 30 February.
    if (fields != 9 || static_cast<std::size_t>(consumed) != text.size() || (sign != '+' && sign != '-') ||
        !date.ok()) {
        return std::nullopt;
    }
    const auto offset = std::chrono::hours{offset_hours} + std::chrono::minutes{offset_minutes};
    const auto local = std::chrono::sys_days{date} + std::chrono::hours{hour} + std::chrono::minutes{minute} +
                       std::chrono::seconds{second};
    // A positive offset is ahead of UTC and is subtracted: 09:30 at +02:00 is 07:30 UTC.
    return sign == '+' ? local - offset : local + offset;
}

}  // namespace cantaro::practice
