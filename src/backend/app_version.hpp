#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/http_transport.hpp"

namespace cantaro::backend {

inline constexpr std::string_view APP_VERSION = "1.0.0";
inline constexpr std::string_view LATEST_VERSION_ENDPOINT = "https://cantaro.app/api/app/latest-version";
inline constexpr std::string_view DOWNLOAD_URL = "https://cantaro.app/en/download";
inline constexpr double DEFAULT_UPDATE_CHECK_TIMEOUT_SECONDS = 5.0;
inline constexpr std::size_t MAX_VERSION_RESPONSE_BYTES = 16U << 10U;
// Longest version text that is acceptable: a release number with a short
// pre-release or build label, short enough to show in the update notice.
inline constexpr std::size_t MAX_VERSION_LENGTH = 64;

// The latest-version service's identifier for an operating-system name; the
// running system's name when `system` is absent or empty.
std::string update_platform(const std::optional<std::string>& system = std::nullopt);

// The version the maker's web site advertises for this platform, exactly as
// sent. std::invalid_argument "Latest-version API returned an invalid
// version" for a JSON answer without an acceptable version; the HTTPS
// client's and the JSON reader's own failures otherwise.
// A null `transport` is the standard HTTPS client.
std::string fetch_latest_version(const std::optional<std::string>& os_name = std::nullopt,
                                 double timeout = DEFAULT_UPDATE_CHECK_TIMEOUT_SECONDS,
                                 std::shared_ptr<HttpTransport> transport = nullptr);

// True when `advertised` is a newer release than `current` (numeric
// major.minor.patch, a pre-release below its release); false for text that
// is no acceptable version (not of the version form, or longer than MAX_VERSION_LENGTH).
bool is_newer_version(std::string_view advertised, std::string_view current = APP_VERSION);

// Test seam: the address asked instead of LATEST_VERSION_ENDPOINT by the
// whole process; nullopt restores it.
void replace_latest_version_endpoint(std::optional<std::string> endpoint);

}  // namespace cantaro::backend
