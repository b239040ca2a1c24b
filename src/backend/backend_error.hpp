#pragma once

#include <optional>
#include <string>

#include "foundation/exceptions.hpp"

namespace cantaro::backend {

// What a failed backend exchange tells the caller besides its message.
struct BackendErrorDetails {
    // HTTP status of the answer, or the one the client assigns itself (400, 401, 413).
    std::optional<int> status;
    // The backend's "code" or one of the client's own codes.
    std::optional<std::string> code;
    // The backend's "requestId".
    std::optional<std::string> request_id;
    // Whether the same request may succeed when sent again; nothing is retried here.
    bool retryable = false;
};

// A backend exchange failed. The message is shown to the learner as it is; a
// translated failure keeps its cause as a nested exception.
class BackendError : public ExternalServiceError {
public:
    explicit BackendError(const std::string& message, BackendErrorDetails details = {})
        : ExternalServiceError(message),
          status(std::move(details.status)),
          code(std::move(details.code)),
          request_id(std::move(details.request_id)),
          retryable(details.retryable) {}

    std::optional<int> status;
    std::optional<std::string> code;
    std::optional<std::string> request_id;
    bool retryable;
};

// A signed-in request found no usable token, or the backend refused the token.
class AuthenticationRequired : public BackendError {
public:
    using BackendError::BackendError;
};

// A signed-in request was not sent: no usable token is stored (never signed
// in, signed out, or the sign-in has expired or been refused since).
class SignInRequired : public AuthenticationRequired {
public:
    using AuthenticationRequired::AuthenticationRequired;
};

// The caller's cancellation flag was set.
class RequestCancelled : public BackendError {
public:
    using BackendError::BackendError;
};

inline constexpr const char* REQUEST_CANCELLED_MESSAGE = "The request was cancelled.";

}  // namespace cantaro::backend
