/*
 * Turns text into seconds and checks time-outs against their range. The steps are separate:
 * parse_seconds accepts negative numbers, "inf" and "nan", and checked_timeout refuses them.
 */
#include "backend/seconds.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>

#include "backend/text.hpp"
#include "foundation/exceptions.hpp"

namespace cantaro::backend {

double parse_seconds(std::string_view text) {
    const std::string number = trimmed(text);
    std::string_view digits = number;
    // from_chars does not accept a leading plus.
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Comparing the signs refuses "+-5", where removing the plus would uncover a minus. The end
    // check refuses trailing text, as in "45s".
    if (digits.empty() || digits.starts_with('-') != number.starts_with('-') || error != std::errc() ||
        end != digits.data() + digits.size()) {
        throw std::invalid_argument(fmt::format("could not convert string to float: '{}'", text));
    }
    return value;
}

double checked_timeout(double seconds, std::string_view subject) {
    // Written as a negation because comparisons with NaN are false.
    if (!(seconds > 0.0)) {
        throw ConfigurationError(fmt::format("{} must be positive.", subject));
    }
    if (!(seconds <= MAX_TIMEOUT_SECONDS)) {
        throw ConfigurationError(
            fmt::format("{} must be at most {:g} seconds.", subject, MAX_TIMEOUT_SECONDS));
    }
    return seconds;
}

}  // namespace cantaro::backend
