#include "backend/app_version.hpp"

#include <fmt/format.h>
#include <sys/utsname.h>

#include <mutex>
#include <regex>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "backend/http_transport.hpp"
#include "backend/seconds.hpp"
#include "backend/text.hpp"
#include "foundation/json_text.hpp"

namespace cantaro::backend {
namespace {

constexpr const char* INVALID_VERSION = "Latest-version API returned an invalid version";
constexpr int FIRST_SUCCESS_STATUS = 200;
constexpr int LAST_SUCCESS_STATUS = 299;

const std::regex& version_pattern() {
    static const std::regex pattern(R"(^\d+\.\d+\.\d+(?:[-+][0-9A-Za-z.-]+)?$)");
    return pattern;
}

std::mutex endpoint_lock;
std::optional<std::string> endpoint_replacement;

std::string latest_version_endpoint() {
    const std::lock_guard guard(endpoint_lock);
    return endpoint_replacement.value_or(std::string(LATEST_VERSION_ENDPOINT));
}

std::string running_system_name() {
    utsname names{};
    return ::uname(&names) == 0 ? std::string(names.sysname) : std::string("Linux");
}

// A version's release numbers and whether it is a pre-release; build text after "+" is ignored.
struct VersionOrder {
    std::vector<unsigned long long> release;
    bool final_release = true;

    bool operator<(const VersionOrder& other) const {
        return std::tie(release, final_release) < std::tie(other.release, other.final_release);
    }
};

std::optional<VersionOrder> version_order(std::string_view text) {
    const std::string version(text);
    if (version.size() > MAX_VERSION_LENGTH || !std::regex_match(version, version_pattern())) {
        return std::nullopt;
    }
    VersionOrder order;
    std::size_t position = 0;
    for (int part = 0; part < 3; ++part) {
        std::size_t used = 0;
        try {
            order.release.push_back(std::stoull(version.substr(position), &used));
        } catch (const std::out_of_range&) {
            return std::nullopt;
        }
        position += used + 1;
    }
    order.final_release = position > version.size() || version[position - 1] != '-';
    return order;
}

}  // namespace

std::string update_platform(const std::optional<std::string>& system) {
    const std::string name = lower_ascii(system && !system->empty() ? *system : running_system_name());
    if (name == "windows") {
        return "windows";
    }
    if (name == "darwin") {
        return "macos";
    }
    if (name == "ipados") {
        return "ipados";
    }
    return "linux";
}

std::string fetch_latest_version(const std::optional<std::string>& os_name, double timeout,
                                 std::shared_ptr<HttpTransport> transport) {
    const HttpRequest request{
        .method = "GET",
        .url = latest_version_endpoint() + "?os=" + update_platform(os_name),
        .headers = {{"Accept", "application/json"}, {"User-Agent", fmt::format("Cantaro/{}", APP_VERSION)}},
        .timeout_seconds = checked_timeout(timeout, "Update check timeout"),
        .max_response_bytes = MAX_VERSION_RESPONSE_BYTES};
    HttpResponse response;
    try {
        response = (transport ? transport : standard_http_transport())->send(request);
    } catch (const TransportError& failure) {
        if (failure.kind == TransportError::Kind::RESPONSE_TOO_LARGE) {
            std::throw_with_nested(std::invalid_argument(INVALID_VERSION));
        }
        throw;
    }
    if (response.status < FIRST_SUCCESS_STATUS || response.status > LAST_SUCCESS_STATUS) {
        throw TransportError(
            TransportError::Kind::OTHER,
            fmt::format("Latest-version request failed with HTTP status {}.", response.status),
            response.status);
    }
    const Json reply = parse_bounded_json(response.body);
    const Json version = reply.is_object() ? reply.value("version", Json()) : Json();
    if (!version.is_string() || !version_order(version.get<std::string>())) {
        throw std::invalid_argument(INVALID_VERSION);
    }
    return version.get<std::string>();
}

bool is_newer_version(std::string_view advertised, std::string_view current) {
    const auto newer = version_order(advertised);
    const auto older = version_order(current);
    return newer && older && *older < *newer;
}

void replace_latest_version_endpoint(std::optional<std::string> endpoint) {
    const std::lock_guard guard(endpoint_lock);
    endpoint_replacement = std::move(endpoint);
}

}  // namespace cantaro::backend
