#include "practice/progress_values.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "foundation/numeric.hpp"
#include "foundation/utf8.hpp"

namespace cantaro::practice {
namespace {

// Beyond this a double no longer converts to int64 safely.
constexpr double INTEGER_LIMIT = 9.0e18;

std::int64_t clamped_integer(double value) {
    return static_cast<std::int64_t>(std::clamp(value, -INTEGER_LIMIT, INTEGER_LIMIT));
}

std::int64_t whole_number_text(const std::string& text) {
    std::int64_t number = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+') {
        ++first;
    }
    const auto [end, error] = std::from_chars(first, last, number);
    return error == std::errc{} && end == last ? number : 0;
}

}  // namespace

std::int64_t truncated(double value) {
    return std::isfinite(value) ? clamped_integer(std::trunc(value)) : 0;
}

std::int64_t integer_value(const Json& value) {
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        return truncated(value.get<double>());
    }
    if (value.is_string()) {
        return whole_number_text(value.get<std::string>());
    }
    return 0;
}

std::string text_of(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string cut_text(const std::string& text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) {
        return text;
    }
    std::size_t end = max_bytes;
    while (end > 0 && is_utf8_continuation(text[end])) {
        --end;
    }
    return text.substr(0, end);
}

std::int64_t whole_seconds(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0.0) {
        return 0;
    }
    return clamped_integer(round_half_even(seconds));
}

}  // namespace cantaro::practice
