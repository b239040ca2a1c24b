#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cantaro::backend {

// The maker's web site, which also serves the backend API.
inline constexpr std::string_view BUILT_IN_BACKEND_URL = "https://cantaro.app";
inline constexpr double DEFAULT_REQUEST_TIMEOUT_SECONDS = 45.0;

// Where the backend is and how long one request to it may take. The
// constructor checks nothing; `validate` and `from_environment` do.
struct BackendConfiguration {
    std::string base_url;
    double request_timeout = DEFAULT_REQUEST_TIMEOUT_SECONDS;

    bool operator==(const BackendConfiguration&) const = default;

    // CANTARO_BACKEND_URL, CANTARO_BACKEND_TIMEOUT_SECONDS and, unless
    // `development` is given, CANTARO_ENV, read anew on every call. Timeout
    // text that is not a number is a plain std::invalid_argument.
    static BackendConfiguration from_environment(std::optional<bool> development = std::nullopt);

    // ConfigurationError for a malformed URL, plain HTTP outside local
    // development, or a timeout that is not a finite number of seconds above
    // zero and within the limit; std::invalid_argument for URL text that cannot
    // be split at all.
    static BackendConfiguration validate(const std::string& url,
                                         double timeout = DEFAULT_REQUEST_TIMEOUT_SECONDS,
                                         bool development = false);

    // base_url, "/", then `path` without its leading slashes.
    std::string endpoint(std::string_view path) const;
};

}  // namespace cantaro::backend
