#include "backend/auth.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>

#include "backend/iso_time.hpp"
#include "backend/text.hpp"
#include "backend/url_parts.hpp"
#include "backend/wire_format.hpp"

namespace cantaro::backend {
namespace {

constexpr const char* INVALID_EMAIL = "Enter a valid email address.";
constexpr const char* MISSING_PASSWORD = "Enter your password.";
constexpr const char* PASSWORD_LENGTH = "Password must be between 10 and 200 characters.";
constexpr const char* DISPLAY_NAME_LENGTH = "Display name must be at most 100 characters.";
constexpr const char* INVALID_LOGIN = "Cantaro returned an invalid login response.";
constexpr const char* INVALID_DEVICE_LOGIN = "Cantaro returned an invalid device sign-in response.";
constexpr const char* CODE_EXPIRED = "This sign-in code expired. Generate a new QR code.";
// What each request is for, as its time-out names it.
constexpr std::string_view SIGN_IN_PURPOSE = "sign-in";
constexpr std::string_view REGISTRATION_PURPOSE = "registration";
constexpr std::string_view PHONE_SIGN_IN_PURPOSE = "phone sign-in";
constexpr std::size_t MIN_PASSWORD_LENGTH = 10;
constexpr std::size_t MAX_PASSWORD_LENGTH = 200;
constexpr std::size_t MAX_DISPLAY_NAME_LENGTH = 100;
// Device codes live minutes, and polling waits seconds; anything far beyond is no sane answer.
constexpr double MAX_DEVICE_CODE_LIFETIME_SECONDS = 24 * 60 * 60;
constexpr double MAX_POLL_INTERVAL_SECONDS = 10 * 60;
constexpr std::array<const char*, 7> DEVICE_START_MEMBERS{
    "deviceCode", "userCode",  "verificationUri", "verificationUriComplete",
    "qrCodeUrl",  "expiresIn", "interval"};
// The longest text each text member may hold: the code and the address the
// view shows keep the bound of shown texts; the code that is only sent back
// and the addresses that are only opened or loaded may be long.
constexpr std::array<std::pair<const char*, std::size_t>, 5> DEVICE_START_TEXT_BOUNDS{{
    {"deviceCode", MAX_UNSHOWN_TEXT_LENGTH},
    {"userCode", MAX_BACKEND_MESSAGE_LENGTH},
    {"verificationUri", MAX_BACKEND_MESSAGE_LENGTH},
    {"verificationUriComplete", MAX_UNSHOWN_TEXT_LENGTH},
    {"qrCodeUrl", MAX_UNSHOWN_TEXT_LENGTH},
}};
constexpr std::array<const char*, 3> DEVICE_START_ADDRESSES{"verificationUri", "verificationUriComplete",
                                                            "qrCodeUrl"};

// One "@", something before it, and after it a dot with something on both
// sides; no white space anywhere.
bool valid_email(std::string_view email) {
    const auto at = email.find('@');
    if (at == 0 || at == std::string_view::npos || email.find('@', at + 1) != std::string_view::npos ||
        has_white_space(email)) {
        return false;
    }
    const std::string_view domain = email.substr(at + 1);
    return domain.size() > 2 && domain.substr(1, domain.size() - 2).find('.') != std::string_view::npos;
}

// Why a reply was refused; kept as the cause of the backend error.
[[noreturn]] void refuse(const std::string& reason) {
    throw std::invalid_argument(reason);
}

bool is_https(const Json& value) {
    return value.is_string() && is_web_url(value.get<std::string>()) &&
           split_url(value.get<std::string>()).scheme == "https";
}

// True when no text member of a complete device start reply is longer than
// its bound; a member that is no text fails its own check.
bool texts_within_bounds(const Json& reply) {
    return std::all_of(DEVICE_START_TEXT_BOUNDS.begin(), DEVICE_START_TEXT_BOUNDS.end(),
                       [&reply](const auto& bound) {
                           const Json& value = reply.at(bound.first);
                           return !value.is_string() ||
                                  code_point_count(value.get_ref<const std::string&>()) <= bound.second;
                       });
}

bool within(const Json& value, double limit) {
    if (!value.is_number()) {
        return false;
    }
    const double number = value.get<double>();
    return std::isfinite(number) && number > 0.0 && number <= limit;
}

// The token and its expiry from a sign-in reply, in the order the checks
// run: `first_check` (the reply's own flag), the token, then the expiry.
std::pair<std::string, Timestamp> read_token(const Json& reply, bool first_check, const char* first_reason) {
    const Json* token = member(reply, "accessToken");
    if (token == nullptr) {
        refuse("The reply has no access token.");
    }
    const Json* expiry_text = member(reply, "expiresAt");
    if (expiry_text == nullptr || !expiry_text->is_string()) {
        refuse("The reply has no expiry text.");
    }
    const auto expiry = parse_iso_datetime(expiry_text->get<std::string>());
    if (!expiry) {
        refuse("The expiry is not an ISO 8601 date and time.");
    }
    if (!first_check) {
        refuse(first_reason);
    }
    if (!is_set(*token) || !token->is_string()) {
        refuse("The access token is empty or not text.");
    }
    if (!is_header_text(token->get_ref<const std::string&>())) {
        refuse("The access token holds characters a request header cannot carry.");
    }
    if (token->get_ref<const std::string&>().size() > MAX_ACCESS_TOKEN_BYTES) {
        refuse("The access token is longer than a request header may carry.");
    }
    if (!expiry->offset) {
        refuse("The expiry has no UTC offset.");
    }
    if (expiry->instant() <=
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now())) {
        refuse("The expiry is not in the future.");
    }
    return {token->get<std::string>(), expiry->instant()};
}

}  // namespace

AuthenticationClient::AuthenticationClient(std::shared_ptr<CantaroRestClient> rest_client)
    : rest(std::move(rest_client)) {}

bool AuthenticationClient::signed_in() const {
    return rest->token_store.get_access_token().has_value();
}

Timestamp AuthenticationClient::login(const std::string& email, const std::string& password) const {
    return login_attempt(email, password, rest->token_store.sign_in_generation());
}

Timestamp AuthenticationClient::register_account(const std::string& email, const std::string& password,
                                                 const std::optional<std::string>& display_name) const {
    const std::uint64_t generation = rest->token_store.sign_in_generation();
    if (!valid_email(email)) {
        throw std::invalid_argument(INVALID_EMAIL);
    }
    const std::size_t password_length = code_point_count(password);
    if (password_length < MIN_PASSWORD_LENGTH || password_length > MAX_PASSWORD_LENGTH) {
        throw std::invalid_argument(PASSWORD_LENGTH);
    }
    if (display_name && code_point_count(*display_name) > MAX_DISPLAY_NAME_LENGTH) {
        throw std::invalid_argument(DISPLAY_NAME_LENGTH);
    }
    Json body = {{"email", email}, {"password", password}};
    if (display_name && !display_name->empty()) {
        body["displayName"] = *display_name;
    }
    rest->request_json("POST", "/api/auth/register", body, {.purpose = REGISTRATION_PURPOSE});
    return login_attempt(email, password, generation);
}

Timestamp AuthenticationClient::login_attempt(const std::string& email, const std::string& password,
                                              std::uint64_t generation) const {
    if (!valid_email(email)) {
        throw std::invalid_argument(INVALID_EMAIL);
    }
    if (password.empty()) {
        throw std::invalid_argument(MISSING_PASSWORD);
    }
    const Json reply =
        rest->request_json("POST", "/api/auth/login", Json{{"email", email}, {"password", password}},
                           {.purpose = SIGN_IN_PURPOSE})
            .first;
    std::pair<std::string, Timestamp> token;
    try {
        const Json* ok = member(reply, "ok");
        token = read_token(reply, ok != nullptr && is_set(*ok), "The reply is not ok.");
    } catch (const std::invalid_argument&) {
        std::throw_with_nested(BackendError(INVALID_LOGIN));
    }
    store_token(token.first, token.second, generation);
    return token.second;
}

Json AuthenticationClient::start_device_login(const std::string& device_name) const {
    Json reply =
        rest->request_json("POST", "/api/auth/device/start", Json{{"deviceName", device_name}},
                           {.purpose = PHONE_SIGN_IN_PURPOSE})
            .first;
    const bool complete =
        reply.is_object() &&
        std::all_of(DEVICE_START_MEMBERS.begin(), DEVICE_START_MEMBERS.end(), [&reply](const char* key) {
            const Json* value = member(reply, key);
            return value != nullptr && is_set(*value);
        });
    const bool sane = complete && within(reply.at("expiresIn"), MAX_DEVICE_CODE_LIFETIME_SECONDS) &&
                      within(reply.at("interval"), MAX_POLL_INTERVAL_SECONDS) && texts_within_bounds(reply) &&
                      std::all_of(DEVICE_START_ADDRESSES.begin(), DEVICE_START_ADDRESSES.end(),
                                  [&reply](const char* key) { return is_https(reply.at(key)); });
    if (!sane) {
        throw BackendError(INVALID_DEVICE_LOGIN);
    }
    return reply;
}

std::optional<Timestamp> AuthenticationClient::poll_device_login(const std::string& device_code) const {
    const std::uint64_t generation = rest->token_store.sign_in_generation();
    const Json reply =
        rest->request_json("POST", "/api/auth/device/token", Json{{"deviceCode", device_code}},
                           {.purpose = PHONE_SIGN_IN_PURPOSE})
            .first;
    const Json* status = member(reply, "status");
    if (status != nullptr && *status == "pending") {
        return std::nullopt;
    }
    if (status != nullptr && (*status == "expired" || *status == "consumed")) {
        throw BackendError(CODE_EXPIRED);
    }
    std::pair<std::string, Timestamp> token;
    try {
        token = read_token(reply, status != nullptr && *status == "approved", "The sign-in is not approved.");
    } catch (const std::invalid_argument&) {
        std::throw_with_nested(BackendError(INVALID_DEVICE_LOGIN));
    }
    store_token(token.first, token.second, generation);
    return token.second;
}

void AuthenticationClient::logout_locally() const {
    rest->token_store.end_pending_sign_ins();
    rest->token_store.clear_access_token();
}

void AuthenticationClient::cancel_pending_sign_ins() const {
    rest->token_store.end_pending_sign_ins();
}

void AuthenticationClient::store_token(const std::string& token, Timestamp expires_at,
                                       std::uint64_t generation) const {
    if (!rest->token_store.save_access_token_for_attempt(token, expires_at, generation)) {
        throw RequestCancelled(REQUEST_CANCELLED_MESSAGE);
    }
}

}  // namespace cantaro::backend
