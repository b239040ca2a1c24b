/*
 * Cuts a URL into its parts by moving a view forward over the text: scheme, then authority, then
 * what remains for fragment and query. The path is consumed but not kept. The web check builds on
 * the same split and turns its exception into a plain no.
 */
#include "backend/url_parts.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "backend/text.hpp"

namespace cantaro::backend {
namespace {

bool is_scheme(std::string_view text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](char character) {
        return std::isalnum(static_cast<unsigned char>(character)) || character == '+' || character == '-' ||
               character == '.';
    });
}

std::optional<std::string> hostname_of(std::string_view netloc) {
    // The last '@' ends the user information, so "a@b@Host:80" leaves "Host:80" and gives "host".
    const auto at = netloc.rfind('@');
    std::string_view host = at == std::string_view::npos ? netloc : netloc.substr(at + 1);
    if (host.starts_with('[')) {
        // For "[::1]:80" the bracket is found at 4, so three characters from 1 on give "::1";
        // cutting at the first colon would leave nothing.
        host = host.substr(1, host.find(']') - 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    if (host.empty()) {
        return std::nullopt;
    }
    return lower_ascii(host);
}

}  // namespace

UrlParts split_url(std::string_view url) {
    UrlParts parts;
    const auto colon = url.find(':');
    // "/a:b" has no scheme because '/' is no letter, while "localhost:80" yields the scheme
    // "localhost" and no authority.
    if (colon != std::string_view::npos && is_scheme(url.substr(0, colon))) {
        parts.scheme = lower_ascii(url.substr(0, colon));
        url.remove_prefix(colon + 1);
    }
    if (url.starts_with("//")) {
        url.remove_prefix(2);
        // Without a delimiter the search gives npos, the largest value, so the minimum is the
        // whole rest.
        const auto end = std::min(url.find_first_of("/?#"), url.size());
        parts.netloc = std::string(url.substr(0, end));
        url.remove_prefix(end);
        const bool opens = parts.netloc.find('[') != std::string::npos;
        const bool closes = parts.netloc.find(']') != std::string::npos;
        if (opens != closes) {
            throw std::invalid_argument("Invalid IPv6 URL");
        }
        parts.has_user_info = parts.netloc.find('@') != std::string::npos;
        parts.hostname = hostname_of(parts.netloc);
    }
    // The fragment goes first, so that a '?' behind the '#' is not taken for the start of a query.
    if (const auto hash = url.find('#'); hash != std::string_view::npos) {
        parts.fragment = std::string(url.substr(hash + 1));
        url = url.substr(0, hash);
    }
    if (const auto question = url.find('?'); question != std::string_view::npos) {
        parts.query = std::string(url.substr(question + 1));
    }
    return parts;
}

bool is_web_url(std::string_view url) {
    try {
        const UrlParts parts = split_url(url);
        return (parts.scheme == "http" || parts.scheme == "https") && parts.hostname && !parts.has_user_info;
    } catch (const std::invalid_argument&) {
        return false;
    }
}

}  // namespace cantaro::backend
