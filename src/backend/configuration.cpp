/*
 * Builds the backend's address and time-out from environment variables and refuses values that are
 * malformed or would send requests unencrypted outside local development. from_environment gathers
 * the raw values, settles whether this is a development run, and hands all three to validate,
 * which cleans the URL before checking it. endpoint then joins request paths onto the cleaned
 * base.
 */
#include "backend/configuration.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "backend/seconds.hpp"
#include "backend/text.hpp"
#include "backend/url_parts.hpp"
#include "foundation/environment.hpp"
#include "foundation/exceptions.hpp"

namespace cantaro::backend {
namespace {

constexpr std::array<std::string_view, 3> LOOPBACK_HOSTS{"localhost", "127.0.0.1", "::1"};
constexpr std::array<std::string_view, 3> DEVELOPMENT_ENVIRONMENTS{"local", "dev", "development"};
constexpr const char* DEFAULT_TIMEOUT_TEXT = "45";
constexpr const char* DEFAULT_ENVIRONMENT = "production";
constexpr const char* MALFORMED_URL = "CANTARO_BACKEND_URL is malformed.";
constexpr const char* HTTPS_REQUIRED = "CANTARO_BACKEND_URL must use HTTPS outside local development.";

template <std::size_t Size>
bool contains(const std::array<std::string_view, Size>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Blanks and control characters have no place inside a URL.
bool has_unsafe_characters(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char character) {
        return static_cast<unsigned char>(character) <= ' ' || character == 0x7f;
    });
}

}  // namespace

BackendConfiguration BackendConfiguration::from_environment(std::optional<bool> development) {
    const std::string url =
        environment_variable("CANTARO_BACKEND_URL").value_or(std::string(BUILT_IN_BACKEND_URL));
    const double timeout =
        parse_seconds(environment_variable("CANTARO_BACKEND_TIMEOUT_SECONDS").value_or(DEFAULT_TIMEOUT_TEXT));
    // An explicit argument wins over CANTARO_ENV. With the variable unset the run counts as
    // production, so plain HTTP stays refused. "DEV" matches too, as the text is lowered first.
    if (!development) {
        const std::string environment = environment_variable("CANTARO_ENV").value_or(DEFAULT_ENVIRONMENT);
        development = contains(DEVELOPMENT_ENVIRONMENTS, lower_ascii(environment));
    }
    return validate(url, timeout, *development);
}

BackendConfiguration BackendConfiguration::validate(const std::string& url, double timeout,
                                                    bool development) {
    // The cleaned text is both what gets checked and what becomes base_url.
    const std::string normalized = without_trailing_slashes(trimmed(url));
    const UrlParts parts = split_url(normalized);
    // A query or fragment would swallow what endpoint appends: after a base ending in "?a=1", "/x"
    // would be query text, not a path.
    if ((parts.scheme != "http" && parts.scheme != "https") || !parts.hostname || parts.has_user_info ||
        !parts.query.empty() || !parts.fragment.empty() || has_unsafe_characters(normalized)) {
        throw ConfigurationError(MALFORMED_URL);
    }
    const bool local = contains(LOOPBACK_HOSTS, *parts.hostname);
    // Plain HTTP needs both conditions: localhost passes in development but not in production, and
    // any other host fails in both.
    if (parts.scheme != "https" && !(development && local)) {
        throw ConfigurationError(HTTPS_REQUIRED);
    }
    return BackendConfiguration{normalized, checked_timeout(timeout, "CANTARO_BACKEND_TIMEOUT_SECONDS")};
}

std::string BackendConfiguration::endpoint(std::string_view path) const {
    // Exactly one slash joins the parts, so "a" and "//a" give the same address.
    while (path.starts_with('/')) {
        path.remove_prefix(1);
    }
    return base_url + "/" + std::string(path);
}

}  // namespace cantaro::backend
