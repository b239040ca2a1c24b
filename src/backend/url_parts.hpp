#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cantaro::backend {

// The parts of a URL by generic syntax, as far as the backend's checks need them.
struct UrlParts {
    std::string scheme;                   // lower case; empty when the text names none
    std::string netloc;                   // the whole authority
    std::optional<std::string> hostname;  // lower case, IPv6 without brackets; nullopt when empty
    bool has_user_info = false;
    std::string query;
    std::string fragment;
};

// std::invalid_argument for an authority with an unbalanced IPv6 bracket.
UrlParts split_url(std::string_view url);

// An http or https URL with a host and no user information.
bool is_web_url(std::string_view url);

}  // namespace cantaro::backend
