#pragma once

#include <string_view>

namespace cantaro::backend {

// The longest time-out any setting may ask for.
inline constexpr double MAX_TIMEOUT_SECONDS = 3600.0;

// A decimal number of seconds, white space around it allowed, read the same
// way in every locale. std::invalid_argument for any other text.
double parse_seconds(std::string_view text);

// `seconds` when it is finite, above zero and at most MAX_TIMEOUT_SECONDS;
// otherwise ConfigurationError "<subject> must be positive." (also for NaN)
// or "<subject> must be at most 3600 seconds.".
double checked_timeout(double seconds, std::string_view subject);

}  // namespace cantaro::backend
