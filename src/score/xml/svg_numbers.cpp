/*
 * Turns doubles into text and text into doubles in a way that does not depend on the process
 * locale. Both writers let std::to_chars choose the digits; format_shortest then lays them out
 * anew, with a point or an exponent, through the two text helpers. Reading goes through
 * parse_decimal, which trims, checks the start and requires the whole text to be used up;
 * to_double only turns its empty answer into an exception.
 */
#include "score/xml/svg_numbers.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <stdlib.h>
#include <stdexcept>

namespace cantaro::score {
namespace {

// Python-style repr switches to exponent form outside [1e-4, 1e16).
constexpr int SHORTEST_FIXED_MINIMUM_EXPONENT = -4;
constexpr int SHORTEST_FIXED_MAXIMUM_EXPONENT = 16;

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string exponent_text(int exponent) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return buffer;
}

// digits holds the significant digits without a point, and exponent is the power of ten of the
// first one. Digits 15 with exponent -3 give 0.0015, 12345 with exponent 1 gives 12.345, and 5
// with exponent 2 is padded to 500.0.
std::string positional_text(const std::string& digits, int exponent) {
    if (exponent < 0) {
        std::string text = "0.";
        text.append(static_cast<std::size_t>(-exponent - 1), '0');
        text.append(digits);
        return text;
    }
    const auto whole_length = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole_length) {
        return digits + std::string(whole_length - digits.size(), '0') + ".0";
    }
    return digits.substr(0, whole_length) + "." + digits.substr(whole_length);
}

}  // namespace

// std::to_chars is "%g" in the C locale; snprintf would follow the process
// locale, which the Qt application sets from the environment (a decimal
// comma would break the SVG number lists).
std::string format_general(double value) {
    constexpr int GENERAL_PRECISION = 6;
    char buffer[32];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, GENERAL_PRECISION);
    return {buffer, result.ptr};
}

std::string format_shortest(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    char buffer[64];
    // The absolute value is written so that digits holds no minus sign; the sign comes back
    // through signbit, which also keeps it for negative zero, written as -0.0.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e_position = scientific.find('e');
    std::string digits;
    for (const char c : scientific.substr(0, e_position)) {
        if (c != '.') {
            digits.push_back(c);
        }
    }
    const int exponent = std::atoi(std::string(scientific.substr(e_position + 1)).c_str());
    std::string text = std::signbit(value) ? "-" : "";
    // The upper bound is exclusive: 1e15 is written out in full, 1e16 becomes 1e+16. At the lower
    // end 0.0001 stays positional and 0.00001 becomes 1e-05.
    if (exponent >= SHORTEST_FIXED_MINIMUM_EXPONENT && exponent < SHORTEST_FIXED_MAXIMUM_EXPONENT) {
        text.append(positional_text(digits, exponent));
        return text;
    }
    text.push_back(digits.front());
    if (digits.size() > 1) {
        text.push_back('.');
        text.append(digits, 1);
    }
    text.append(exponent_text(exponent));
    return text;
}

std::optional<double> parse_decimal(std::string_view text) {
    text = trim(text);
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        body.remove_prefix(1);
    }
    if (body.empty() || !(is_digit(body.front()) || body.front() == '.')) {
        return std::nullopt;  // rules out inf, nan and a lone sign
    }
    // from_chars accepts a minus sign but not a plus.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    double value = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // Leftover characters refuse the text, so 12px and 1e are not numbers. from_chars also sets
    // ptr past the whole number when it is out of range, so 1e999px is refused here before the
    // fallback below.
    if (result.ec == std::errc::invalid_argument || result.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    if (result.ec == std::errc::result_out_of_range) {
        // Overflow reads as infinity and underflow as zero, as strtod does;
        // read in the C locale so a decimal comma locale cannot cut the text.
        static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
        // strtod_l needs a terminated string, which a view does not promise, hence the copy.
        return strtod_l(std::string(text).c_str(), nullptr, c_locale);
    }
    return value;
}

double to_double(std::string_view text) {
    const std::optional<double> value = parse_decimal(text);
    if (!value) {
        throw std::invalid_argument("could not convert text to a number: '" + std::string(text) + "'");
    }
    return *value;
}

}  // namespace cantaro::score
