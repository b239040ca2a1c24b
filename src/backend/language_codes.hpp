#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace cantaro::backend {

// The speech languages of the backend, language and region joined by "-".
extern const std::array<std::string_view, 30> SUPPORTED_LANGUAGE_CODES;
// Lower-case language subtag to the speech code used when the exact tag is not supported.
extern const std::array<std::pair<std::string_view, std::string_view>, 26> LANGUAGE_DEFAULTS;

// A supported code for any locale or language tag ("_" or "-", any case);
// "en-US" when nothing fits.
std::string language_code_for_locale(const std::optional<std::string>& locale);

}  // namespace cantaro::backend
