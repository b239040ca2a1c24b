/*
 * Runs one blocking HTTP exchange per call and turns its outcome into a returned answer or an
 * exception. Both public request methods take the same path: test the cancellation flag, fetch a
 * token if one is wanted, encode the payload, transfer, test the flag again, and branch on the
 * status. They differ in size limits, error wording, which statuses count as retryable, and
 * whether a successful body is decoded. An answer of status 400 or above ends in
 * raise_error_answer, which also removes the stored token on a 401.
 */
#include "backend/client.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <stdexcept>

#include "backend/text.hpp"
#include "backend/wire_format.hpp"
#include "foundation/app_logging.hpp"
#include "foundation/numeric.hpp"

namespace cantaro::backend {
namespace {

using Clock = std::chrono::steady_clock;

// Serves as the Accept value of JSON requests and as the Content-Type of every request body,
// including those of speech requests.
constexpr const char* JSON_MEDIA_TYPE = "application/json";
constexpr const char* NO_TOKEN = "Sign in to use AI coaching.";
constexpr const char* INVALID_JSON_VALUES = "The practice analysis contains invalid JSON values.";
constexpr const char* TOO_LARGE = "The practice analysis is too large.";
constexpr const char* INVALID_RESPONSE = "Cantaro returned an invalid response.";
constexpr const char* REQUEST_FAILED = "The request failed.";
constexpr const char* SPEECH_FAILED = "The speech request failed.";
constexpr int UNAUTHORIZED_STATUS = 401;
// Anything below this counts as success, so a 3xx that the transport hands back is returned to the
// caller like a 200.
constexpr int FIRST_ERROR_STATUS = 400;
constexpr int FIRST_SERVER_ERROR_STATUS = 500;
constexpr std::array<int, 3> RETRYABLE_STATUSES{500, 502, 503};
// Differs from the JSON list by 504: a gateway time-out is marked retryable for speech, while a
// JSON answer with status 504 and a readable body is not.
constexpr std::array<int, 4> RETRYABLE_SPEECH_STATUSES{500, 502, 503, 504};

template <std::size_t Size>
bool listed(const std::array<int, Size>& statuses, int status) {
    return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
}

// Uses the steady clock, so a change of the system time cannot distort the result. Halves go to
// the even neighbour: 12.5 ms is logged as 12.
std::int64_t milliseconds_since(Clock::time_point start) {
    return round_half_even_int(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
}

std::optional<std::string> header(const HeaderMap& headers, const char* name) {
    const auto found = headers.find(name);
    return found == headers.end() ? std::nullopt : std::optional<std::string>(found->second);
}

// How the transport's own failures read for one kind of request.
struct TransportMessages {
    // Only the TLS case varies in retryability: JSON requests report it as final, whereas speech
    // requests give it the same text and retryable flag as an unreachable host.
    const char* tls_failure;
    bool tls_retryable;
    const char* unreachable;
};

constexpr TransportMessages JSON_TRANSPORT_MESSAGES{"A secure connection to Cantaro could not be established.",
                                                    false, "Cantaro could not be reached."};
constexpr TransportMessages SPEECH_TRANSPORT_MESSAGES{"Cantaro speech could not be reached.", true,
                                                      "Cantaro speech could not be reached."};
constexpr std::string_view SPEECH_PURPOSE = "speech";

// Inside the handler of `failure`: the BackendError it stands for, with the
// failure as its cause; a failure of no known kind passes unchanged. A
// time-out names what the request was for.
[[noreturn]] void raise_transport_failure(const TransportError& failure, const TransportMessages& messages,
                                          std::string_view purpose) {
    // Must run while the failure is being handled: std::throw_with_nested picks up the current
    // exception as the cause, and the bare throw at the end would terminate the program if no
    // exception were active.
    switch (failure.kind) {
        case TransportError::Kind::TIMEOUT:
            std::throw_with_nested(
                BackendError("The " + std::string(purpose) + " request timed out.", {.retryable = true}));
        case TransportError::Kind::TLS_FAILURE:
            std::throw_with_nested(BackendError(messages.tls_failure, {.retryable = messages.tls_retryable}));
        case TransportError::Kind::UNREACHABLE:
            std::throw_with_nested(BackendError(messages.unreachable, {.retryable = true}));
        // Retryable keeps its default of false here, and the status that came with the oversized
        // answer is passed on.
        case TransportError::Kind::RESPONSE_TOO_LARGE:
            std::throw_with_nested(BackendError(INVALID_RESPONSE, {.status = failure.status}));
        case TransportError::Kind::OTHER:
            break;
    }
    throw;
}

// A text of an answer as the learner may read it, bounded in length.
std::optional<std::string> answer_text(const Json* value) {
    const auto text = optional_text(value);
    return text ? std::optional<std::string>(truncated(*text, MAX_BACKEND_MESSAGE_LENGTH)) : std::nullopt;
}

// A speech error answer's JSON; null when the body is none we read, so that
// the answer fails with the default message.
Json error_answer(const std::string& body) {
    try {
        return decode_answer(body);
    } catch (const InvalidJsonText&) {
        return {};
    }
}

const Json& error_member(const Json& decoded) {
    // Static because a reference to it is returned. In the other case the reference points into
    // `decoded`, so the caller must keep that value alive while it reads the error.
    static const Json empty = Json::object();
    const Json* error = member(decoded, "error");
    return error != nullptr ? *error : empty;
}

}  // namespace

CantaroRestClient::CantaroRestClient(BackendConfiguration configuration, KeyringTokenStore token_store,
                                     std::shared_ptr<HttpTransport> opener)
    : configuration(std::move(configuration)),
      token_store(std::move(token_store)),
      opener_(opener ? std::move(opener) : standard_http_transport()) {}

// The payload's absence and a payload holding JSON null differ: the first sends no body at all,
// the second is encoded and sent.
JsonAnswer CantaroRestClient::request_json(const std::string& method, const std::string& path,
                                           const std::optional<Json>& payload,
                                           const JsonRequestOptions& options) const {
    // Tested before the token store is read, so a request cancelled early neither touches the
    // store nor opens a connection.
    throw_if_cancelled(options.cancellation);
    // Comes before the encoding, so a learner without a token gets SignInRequired even if the
    // payload could not be encoded either.
    const auto token = token_for(options.authenticated);
    std::optional<std::string> body;
    if (payload) {
        try {
            body = compact_json(*payload);
        } catch (const std::invalid_argument&) {
            // The status is assigned locally; nothing has been sent at this point. The encoder's
            // own exception stays attached as the cause.
            std::throw_with_nested(
                BackendError(INVALID_JSON_VALUES, {.status = 400, .code = "INVALID_REQUEST"}));
        }
    }
    const std::size_t payload_bytes = body ? body->size() : 0;
    // Counts encoded bytes, not characters, and applies to this one path: 999999 bytes are sent,
    // 1000000 are refused. Other paths have no limit here.
    if (path == PRACTICE_ANALYSIS_PATH && payload_bytes >= MAX_REQUEST_BYTES) {
        throw BackendError(TOO_LARGE, {.status = 413, .code = "PAYLOAD_TOO_LARGE"});
    }
    // Started after encoding, so the logged duration covers the transfer and the decoding of the
    // answer, but not the preparation of the body.
    const auto start = Clock::now();
    HttpResponse response;
    try {
        response = transfer(method, path, body, JSON_MEDIA_TYPE, token, MAX_JSON_RESPONSE_BYTES);
    } catch (const TransportError& failure) {
        raise_transport_failure(failure, JSON_TRANSPORT_MESSAGES, options.purpose);
    }
    // The flag may have been set during the transfer. The answer is then dropped before its status
    // is looked at, so neither its data nor its error reaches the caller.
    throw_if_cancelled(options.cancellation);

    Json decoded;
    try {
        decoded = decode_answer(response.body);
    } catch (const InvalidJsonText&) {
        // With no readable JSON, the status alone decides retryability: an HTML page sent with a
        // 503 is marked retryable, the same page sent with a 200 is not.
        std::throw_with_nested(BackendError(
            INVALID_RESPONSE,
            {.status = response.status, .retryable = response.status >= FIRST_SERVER_ERROR_STATUS}));
    }
    const auto duration_ms = milliseconds_since(start);
    const auto request_id = answer_text(member(decoded, "requestId"));
    if (response.status < FIRST_ERROR_STATUS) {
        LOGGER->info("Backend request completed status={} request_id={} duration_ms={} payload_bytes={}",
                     response.status, log_text(request_id), duration_ms, payload_bytes);
        return {std::move(decoded), payload_bytes};
    }

    // Two shapes are read: a bare text, which becomes the message, and an object, which may supply
    // a code and a message. Any other shape leaves the default message and no code.
    const Json& error = error_member(decoded);
    std::optional<std::string> code;
    std::string message = REQUEST_FAILED;
    if (error.is_string()) {
        message = *answer_text(&error);
    } else if (error.is_object()) {
        code = answer_text(member(error, "code"));
        if (const Json* text = member(error, "message"); text != nullptr && is_set(*text)) {
            message = *answer_text(text);
        }
    }
    // Logged first because the call below does not return. The line carries the code and the ids
    // but not the message text.
    LOGGER->warn(
        "Backend request failed status={} code={} request_id={} duration_ms={} payload_bytes={} "
        "analysis_id={}",
        response.status, log_text(code), log_text(request_id), duration_ms, payload_bytes,
        log_text(options.analysis_id));
    raise_error_answer(message,
                       {.status = response.status,
                        .code = code,
                        .request_id = request_id,
                        .retryable = listed(RETRYABLE_STATUSES, response.status)},
                       token);
}

// Works like request_json, except that a successful body is returned as received and only an error
// body is parsed as JSON.
BytesAnswer CantaroRestClient::request_bytes(const std::string& method, const std::string& path,
                                             const std::optional<Json>& payload,
                                             const BytesRequestOptions& options) const {
    throw_if_cancelled(options.cancellation);
    const auto token = token_for(options.authenticated);
    std::optional<std::string> body;
    if (payload) {
        body = compact_json(*payload);
    }
    const auto start = Clock::now();
    HttpResponse response;
    try {
        // The options' accept value describes the wanted answer; a body, if given, is still sent
        // as JSON. The larger limit of 32 MiB (33554432 bytes) applies to error answers too.
        response = transfer(method, path, body, options.accept, token, MAX_AUDIO_RESPONSE_BYTES);
    } catch (const TransportError& failure) {
        raise_transport_failure(failure, SPEECH_TRANSPORT_MESSAGES, SPEECH_PURPOSE);
    }
    throw_if_cancelled(options.cancellation);
    const auto duration_ms = milliseconds_since(start);
    if (response.status < FIRST_ERROR_STATUS) {
        // Must stay ahead of the return, which moves the headers out of the response. A field the
        // backend left out reaches log_text as an empty optional.
        LOGGER->info(
            "Backend speech completed status={} duration_ms={} cache={} model={} voice={} "
            "audio_duration_ms={}",
            response.status, duration_ms, log_text(header(response.headers, "X-TTS-Cache")),
            log_text(header(response.headers, "X-TTS-Model")),
            log_text(header(response.headers, "X-TTS-Voice")),
            log_text(header(response.headers, "X-Audio-Duration-Ms")));
        return {std::move(response.body), std::move(response.headers)};
    }

    const Json decoded = error_answer(response.body);
    const Json& error = error_member(decoded);
    std::optional<std::string> code;
    std::string message = SPEECH_FAILED;
    // Only the object shape is read here; an error given as bare text leaves the default speech
    // message in place.
    if (error.is_object()) {
        code = answer_text(member(error, "code"));
        if (const Json* text = member(error, "message"); text != nullptr && !text->is_null()) {
            message = *answer_text(text);
        }
    }
    const auto request_id = answer_text(member(decoded, "requestId"));
    LOGGER->warn("Backend speech failed status={} code={} request_id={} duration_ms={}", response.status,
                 log_text(code), log_text(request_id), duration_ms);
    raise_error_answer(message,
                       {.status = response.status,
                        .code = code,
                        .request_id = request_id,
                        .retryable = listed(RETRYABLE_SPEECH_STATUSES, response.status)},
                       token);
}

// An empty result means the request goes out without an Authorization header. For a signed-in
// request it is never empty, since a missing token throws instead.
std::optional<AccessToken> CantaroRestClient::token_for(bool authenticated) const {
    if (!authenticated) {
        return std::nullopt;
    }
    auto token = token_store.get_access_token();
    if (!token) {
        throw SignInRequired(NO_TOKEN, {.status = UNAUTHORIZED_STATUS, .code = "UNAUTHORIZED"});
    }
    return token;
}

// Common to both request methods. TransportError is left uncaught so that each caller can
// translate it with its own messages.
HttpResponse CantaroRestClient::transfer(const std::string& method, const std::string& path,
                                         const std::optional<std::string>& body, const std::string& accept,
                                         const std::optional<AccessToken>& token,
                                         std::size_t max_response_bytes) const {
    HttpRequest request{.method = method,
                        .url = configuration.endpoint(path),
                        .headers = {{"Accept", accept}},
                        .body = body,
                        .timeout_seconds = configuration.request_timeout,
                        .max_response_bytes = max_response_bytes};
    // The content type is announced only when there is a body, so a request without payload
    // carries no such field.
    if (body) {
        request.headers.emplace_back("Content-Type", JSON_MEDIA_TYPE);
    }
    if (token) {
        request.headers.emplace_back("Authorization", "Bearer " + token->value);
    }
    return opener_->send(request);
}

// A refused token is deleted only while it is still the stored one, so a
// sign-in that finished meanwhile survives. A refused request that sent no
// token signs the learner out all the same.
void CantaroRestClient::raise_error_answer(const std::string& message, BackendErrorDetails details,
                                           const std::optional<AccessToken>& token) const {
    // An empty status also compares unequal to 401 and takes this branch, leaving the token store
    // alone.
    if (details.status != UNAUTHORIZED_STATUS) {
        throw BackendError(message, std::move(details));
    }
    if (token) {
        token_store.clear_access_token_if(token->value);
    } else {
        token_store.clear_access_token();
    }
    // A repeat would be refused again until the learner signs in, so this overrides whatever the
    // caller's status list said.
    details.retryable = false;
    // SignInRequired derives from this type, so a handler that treats the two cases differently
    // must catch SignInRequired first.
    throw AuthenticationRequired(message, std::move(details));
}

}  // namespace cantaro::backend
