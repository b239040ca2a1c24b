#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend/cancellation.hpp"
#include "foundation/exceptions.hpp"

namespace cantaro::backend {

// Answer header fields, by name as received.
using HeaderMap = std::map<std::string, std::string>;

// One prepared exchange. The deadline covers the whole exchange; an answer
// body longer than `max_response_bytes` ends it.
struct HttpRequest {
    std::string method;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    double timeout_seconds = 0.0;
    std::size_t max_response_bytes = 0;
};

// The final answer, whatever its status.
struct HttpResponse {
    int status = 200;
    std::string body;
    HeaderMap headers;
};

// A failed exchange that produced no answer to read.
class TransportError : public ExternalServiceError {
public:
    enum class Kind {
        TIMEOUT,
        // The certificate check or the secure handshake failed.
        TLS_FAILURE,
        // The address could not be opened: unknown host, refused connection, unusable URL.
        UNREACHABLE,
        // The answer's body exceeded the request's limit; `status` is the answer's.
        RESPONSE_TOO_LARGE,
        OTHER,
    };

    TransportError(Kind kind, const std::string& message, std::optional<int> status = std::nullopt)
        : ExternalServiceError(message), kind(kind), status(status) {}

    Kind kind;
    std::optional<int> status;
};

// Sends one request and returns its final answer (error statuses included),
// or throws TransportError. Redirects are never followed.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    virtual HttpResponse send(const HttpRequest& request) = 0;

protected:
    HttpTransport() = default;
    HttpTransport(const HttpTransport&) = default;
    HttpTransport& operator=(const HttpTransport&) = default;
};

// The HTTPS client of the application: certificate checking on, HTTP/1.1.
std::shared_ptr<HttpTransport> standard_http_transport();

// The same client, except that once `abort` is set every exchange, one in
// flight included, ends at once with a TransportError: quitting never waits
// for a request's time-out.
std::shared_ptr<HttpTransport> abortable_http_transport(std::shared_ptr<const CancellationFlag> abort);

}  // namespace cantaro::backend
