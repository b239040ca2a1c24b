#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "backend/backend_error.hpp"
#include "backend/cancellation.hpp"
#include "backend/configuration.hpp"
#include "backend/http_transport.hpp"
#include "backend/token_store.hpp"
#include "foundation/json_text.hpp"

namespace cantaro::backend {

inline constexpr const char* PRACTICE_ANALYSIS_PATH = "/api/practice-analysis";
// A practice-analysis body of this many bytes or more is refused before sending.
inline constexpr std::size_t MAX_REQUEST_BYTES = 1000000;
// Longest answer bodies held in memory; a longer one is an invalid answer.
inline constexpr std::size_t MAX_JSON_RESPONSE_BYTES = 4U << 20U;
inline constexpr std::size_t MAX_AUDIO_RESPONSE_BYTES = 32U << 20U;
// Longest text (in code points) taken from an answer's error details, its
// message, code and request id; a longer one is cut and ends in an ellipsis.
inline constexpr std::size_t MAX_BACKEND_MESSAGE_LENGTH = 500;

struct JsonRequestOptions {
    // Send the stored bearer token; without one the request is refused.
    bool authenticated = false;
    const CancellationFlag* cancellation = nullptr;
    // Named in the failure log line only.
    std::optional<std::string> analysis_id;
    // What the request is for, as its time-out names it: "The <purpose> request timed out."
    std::string_view purpose = "coaching";
};

struct BytesRequestOptions {
    bool authenticated = false;
    const CancellationFlag* cancellation = nullptr;
    std::string accept = "application/octet-stream";
};

// The decoded answer and the byte count of the request body sent.
using JsonAnswer = std::pair<Json, std::size_t>;
// The answer body unchanged and the answer's header fields.
using BytesAnswer = std::pair<std::string, HeaderMap>;

// The one blocking client of the backend. Every failure of an exchange
// reaches the caller as the BackendError family; a 401 answer deletes the
// stored token (only while it is still the one the request sent).
class CantaroRestClient {
public:
    // A null `opener` is the standard HTTPS transport.
    CantaroRestClient(BackendConfiguration configuration, KeyringTokenStore token_store,
                      std::shared_ptr<HttpTransport> opener = nullptr);

    JsonAnswer request_json(const std::string& method, const std::string& path,
                            const std::optional<Json>& payload = std::nullopt,
                            const JsonRequestOptions& options = {}) const;

    BytesAnswer request_bytes(const std::string& method, const std::string& path,
                              const std::optional<Json>& payload = std::nullopt,
                              const BytesRequestOptions& options = {}) const;

    const BackendConfiguration configuration;
    const KeyringTokenStore token_store;

private:
    std::optional<AccessToken> token_for(bool authenticated) const;
    // Throws TransportError for a failed exchange.
    HttpResponse transfer(const std::string& method, const std::string& path,
                          const std::optional<std::string>& body, const std::string& accept,
                          const std::optional<AccessToken>& token, std::size_t max_response_bytes) const;
    // The error an answer of status 400 or above stands for; a 401 deletes the refused token first.
    [[noreturn]] void raise_error_answer(const std::string& message, BackendErrorDetails details,
                                         const std::optional<AccessToken>& token) const;

    std::shared_ptr<HttpTransport> opener_;
};

}  // namespace cantaro::backend
