/*
 * Reads ISO 8601 text into a clock reading with an optional offset, and writes instants back as
 * UTC text. parse_iso_datetime moves a Cursor through the text from left to right, checks the
 * ranges, and leaves the offset empty when none is written; instant resolves that case through the
 * machine's time zone. Both writers split off the fraction themselves and share date_and_time for
 * the rest.
 */
#include "backend/iso_time.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <ctime>

namespace cantaro::backend {
namespace {

using std::chrono::microseconds;
using Micros = std::chrono::sys_time<microseconds>;

constexpr int MICROSECOND_DIGITS = 6;
// Up to nanoseconds are accepted, though digits past the sixth are dropped.
constexpr int MAX_FRACTION_DIGITS = 9;
// 1439 minutes, so 23:59 is the widest offset and 24:00 is refused.
constexpr int MAX_OFFSET_MINUTES = 24 * 60 - 1;

// A reader that consumes fixed-width digit runs and single characters.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    // On failure neither the position nor the value changes.
    bool digits(int count, int& value) {
        if (text_.size() < static_cast<std::size_t>(count)) {
            return false;
        }
        // Each character is checked first because from_chars would accept a minus sign and would
        // stop quietly at the first non-digit, reading "1x" as 1.
        for (int index = 0; index < count; ++index) {
            if (text_[index] < '0' || text_[index] > '9') {
                return false;
            }
        }
        std::from_chars(text_.data(), text_.data() + count, value);
        text_.remove_prefix(static_cast<std::size_t>(count));
        return true;
    }

    bool take(char expected) {
        if (!text_.starts_with(expected)) {
            return false;
        }
        text_.remove_prefix(1);
        return true;
    }

    // One or more digits after the decimal point, as microseconds (truncated).
    bool fraction(microseconds& value) {
        std::size_t count = 0;
        while (count < text_.size() && text_[count] >= '0' && text_[count] <= '9') {
            ++count;
        }
        if (count == 0 || count > MAX_FRACTION_DIGITS) {
            return false;
        }
        // Padding on the right gives each digit its place value: "5" becomes "500000", half a
        // second, and "1234567" is cut to "123456".
        std::string padded(text_.substr(0, std::min<std::size_t>(count, MICROSECOND_DIGITS)));
        padded.resize(MICROSECOND_DIGITS, '0');
        long long micros = 0;
        std::from_chars(padded.data(), padded.data() + MICROSECOND_DIGITS, micros);
        value = microseconds(micros);
        // Removes the dropped digits too, so that the offset is next in line.
        text_.remove_prefix(count);
        return true;
    }

    bool at_end() const { return text_.empty(); }

private:
    std::string_view text_;
};

std::optional<std::chrono::minutes> read_offset(Cursor& cursor) {
    if (cursor.take('Z')) {
        return std::chrono::minutes(0);
    }
    // Zero stands for a missing sign, which the check below refuses.
    const int sign = cursor.take('+') ? 1 : (cursor.take('-') ? -1 : 0);
    int hours = 0;
    int minutes = 0;
    if (sign == 0 || !cursor.digits(2, hours) || !cursor.take(':') || !cursor.digits(2, minutes) ||
        minutes > 59 || hours * 60 + minutes > MAX_OFFSET_MINUTES) {
        return std::nullopt;
    }
    // The sign covers hours and minutes together: "-05:30" gives -330.
    return std::chrono::minutes(sign * (hours * 60 + minutes));
}

std::string date_and_time(std::chrono::sys_seconds seconds) {
    // Rounding down, not toward zero, keeps the time of day positive before 1970: one second
    // before the epoch becomes day -1 at 23:59:59.
    const auto day = std::chrono::floor<std::chrono::days>(seconds);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss time(seconds - day);
    return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count());
}

}  // namespace

Micros IsoDateTime::instant() const {
    // 12:00 at +02:00 names 10:00 UTC, so the offset is subtracted.
    if (offset) {
        return reading - *offset;
    }
    // The reading is taken apart into calendar fields because mktime needs them to apply the local
    // zone. It works in whole seconds, so the fraction is set aside and added back at the end.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(reading);
    const auto day = std::chrono::floor<std::chrono::days>(seconds);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss time(seconds - day);
    std::tm local{};
    // std::tm counts years from 1900 and months from 0.
    local.tm_year = static_cast<int>(date.year()) - 1900;
    local.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
    local.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
    local.tm_hour = static_cast<int>(time.hours().count());
    local.tm_min = static_cast<int>(time.minutes().count());
    local.tm_sec = static_cast<int>(time.seconds().count());
    // A negative value makes mktime work out whether daylight saving time applies on that date.
    local.tm_isdst = -1;
    const std::time_t moment = std::mktime(&local);
    return Micros(std::chrono::seconds(moment)) + (reading - seconds);
}

std::optional<IsoDateTime> parse_iso_datetime(std::string_view text) {
    Cursor cursor(text);
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    microseconds fraction{0};
    if (!cursor.digits(4, year) || !cursor.take('-') || !cursor.digits(2, month) || !cursor.take('-') ||
        !cursor.digits(2, day) || !(cursor.take('T') || cursor.take(' ')) || !cursor.digits(2, hour) ||
        !cursor.take(':') || !cursor.digits(2, minute)) {
        return std::nullopt;
    }
    // Seconds may be left out, but a fraction is read only after them: "12:30.5" fails because
    // ".5" is no offset.
    if (cursor.take(':')) {
        if (!cursor.digits(2, second) || (cursor.take('.') && !cursor.fraction(fraction))) {
            return std::nullopt;
        }
    }
    const std::chrono::year_month_day date{std::chrono::year(year),
                                           std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    // ok() refuses dates such as 30 February but accepts year 0, hence the extra check. A leap
    // second written as 60 is refused.
    if (!date.ok() || year < 1 || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    std::optional<std::chrono::minutes> offset;
    if (!cursor.at_end()) {
        offset = read_offset(cursor);
        // Text left over after the offset makes the whole input invalid.
        if (!offset || !cursor.at_end()) {
            return std::nullopt;
        }
    }
    const Micros reading = std::chrono::sys_days(date) + std::chrono::hours(hour) +
                           std::chrono::minutes(minute) + std::chrono::seconds(second) + fraction;
    return IsoDateTime{reading, offset};
}

std::string iso_utc_microseconds(Micros instant) {
    // Rounding down keeps the remainder between 0 and 999999, also before 1970, so it fits the six
    // digits.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(instant);
    const auto micros = (instant - seconds).count();
    if (micros == 0) {
        return date_and_time(seconds) + "Z";
    }
    return fmt::format("{}.{:06d}Z", date_and_time(seconds), micros);
}

std::string iso_utc_milliseconds(std::chrono::system_clock::time_point instant) {
    // Cut to milliseconds first, so .789999 is written as .789 and never rounds up into the next
    // second.
    const auto millis = std::chrono::floor<std::chrono::milliseconds>(instant);
    const auto seconds = std::chrono::floor<std::chrono::seconds>(millis);
    return fmt::format("{}.{:03d}Z", date_and_time(seconds), (millis - seconds).count());
}

}  // namespace cantaro::backend
