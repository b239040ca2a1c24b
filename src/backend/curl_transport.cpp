/*
 * Carries out one HTTP exchange per send call through libcurl and turns the outcome into an
 * HttpResponse or a TransportError. Each call makes its own handle, header list and Transfer;
 * libcurl runs the callbacks inside curl_easy_perform, and they fill the Transfer that send reads
 * afterwards. The callbacks signal trouble by return value and flag, and send throws only after
 * libcurl has returned. The abort flag is the one thing a transport keeps between calls.
 */
#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <string>

#include "backend/http_transport.hpp"
#include "backend/text.hpp"

namespace cantaro::backend {
namespace {

constexpr double MILLISECONDS_PER_SECOND = 1000.0;
// The status taken when the answer names none.
constexpr long DEFAULT_STATUS = 200;

void initialize_curl_once() {
    // If the initialization throws, call_once leaves the flag unset, so the next exchange tries
    // again instead of running on an unprepared library.
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw TransportError(TransportError::Kind::OTHER,
                                 "The network connection could not be prepared.");
        }
    });
}

// What the callbacks collect while one exchange runs.
struct Transfer {
    std::string body;
    HeaderMap headers;
    std::size_t max_body_bytes = 0;
    bool body_too_large = false;
};

// libcurl hands over the body in pieces and expects the number of bytes taken in return; any other
// number ends the exchange with a write error. The size is checked before appending, so the body
// never grows past the limit: with a limit of 10 and 8 bytes held, a piece of 2 is kept and a
// piece of 3 is refused.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (transfer.body.size() + length > transfer.max_body_bytes) {
        // The flag lets send tell this deliberate stop from a genuine write error.
        transfer.body_too_large = true;
        return 0;
    }
    transfer.body.append(data, length);
    return length;
}

// Header lines of every answer arrive here; a status line starts a new
// answer (an interim 1xx one is forgotten), so only the final headers stay.
std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* user) {
    // Lines without a colon, such as the blank one that ends the headers, are skipped but still
    // reported as taken, since a smaller count would end the exchange. A repeated field name keeps
    // its last value.
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        transfer.headers.clear();
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
        transfer.headers[std::string(line.substr(0, colon))] = trimmed(line.substr(colon + 1));
    }
    return length;
}

constexpr const char* ABORTED_MESSAGE = "The request was aborted.";

// libcurl's progress callback, called about once a second or more often
// while an exchange runs; a non-zero answer ends the exchange.
int check_abort(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const CancellationFlag*>(user)->is_set() ? 1 : 0;
}

// Sorts libcurl's codes into the kinds callers can act on. A write error or a callback abort would
// fall into OTHER, which is why send handles those two cases before it asks here.
TransportError::Kind kind_of(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return TransportError::Kind::TIMEOUT;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_USE_SSL_FAILED:
            return TransportError::Kind::TLS_FAILURE;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
            return TransportError::Kind::UNREACHABLE;
        default:
            return TransportError::Kind::OTHER;
    }
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// libcurl's easy interface: certificate checks on (its default), one deadline
// for the whole exchange, no redirects, no signals, HTTP/1.1 so header names
// arrive as the server spells them, and never verbose (that would print the
// Authorization header).
class CurlTransport final : public HttpTransport {
public:
    explicit CurlTransport(std::shared_ptr<const CancellationFlag> abort = nullptr) : abort_(std::move(abort)) {}

    HttpResponse send(const HttpRequest& request) override {
        // An exchange begun after the flag is set fails here, before any connection is opened.
        if (aborted()) {
            throw TransportError(TransportError::Kind::OTHER, ABORTED_MESSAGE);
        }
        initialize_curl_once();
        const std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
        if (!handle) {
            throw TransportError(TransportError::Kind::OTHER, "The network connection could not be started.");
        }
        // libcurl keeps only pointers to this list and to the Transfer below, so both must live
        // until curl_easy_perform returns.
        const auto headers = header_list(request);
        Transfer transfer{.max_body_bytes = request.max_response_bytes};
        CURL* easy = handle.get();
        curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        // Without this libcurl may use signals for time-outs while resolving names, which does not
        // go well with several threads.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        // curl_easy_setopt is variadic and reads a long here, hence the cast and the L suffixes on
        // the other numbers.
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        // Fractions of a second survive down to the millisecond: 1.5 becomes 1500.
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(request.timeout_seconds * MILLISECONDS_PER_SECOND));
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect_body);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, collect_header);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
        if (request.body) {
            // The explicit size keeps bodies with zero bytes whole, as libcurl would otherwise
            // measure them with strlen. POSTFIELDS does not copy the data, so the request's body
            // must stay unchanged during the exchange.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body->size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
        }
        if (abort_) {
            // Progress calls are off by default; without this line check_abort would never run.
            curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, check_abort);
            curl_easy_setopt(easy, CURLOPT_XFERINFODATA, abort_.get());
        }
        // Setting POSTFIELDS has already made the request a POST. For a method such as PUT,
        // CUSTOMREQUEST replaces just the word on the request line, and the body is still sent the
        // same way.
        if (request.method == "GET" && !request.body) {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else if (request.method != "POST") {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }

        const CURLcode result = curl_easy_perform(easy);
        long status = 0;
        // Read before the error checks because the too-large error carries the status as well.
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        // Must come before the general result check: the stop made by collect_body reaches here as
        // a plain write error and would be reported as a failed connection.
        if (transfer.body_too_large) {
            throw TransportError(
                TransportError::Kind::RESPONSE_TOO_LARGE,
                fmt::format("The answer is longer than {} bytes.", request.max_response_bytes),
                static_cast<int>(status));
        }
        // Gives an abort in flight the same message as one noticed before the start.
        if (result == CURLE_ABORTED_BY_CALLBACK) {
            throw TransportError(TransportError::Kind::OTHER, ABORTED_MESSAGE);
        }
        if (result != CURLE_OK) {
            throw TransportError(kind_of(result),
                                 fmt::format("The connection failed ({}).", curl_easy_strerror(result)));
        }
        // libcurl reports 0 when it received no response code.
        return HttpResponse{static_cast<int>(status == 0 ? DEFAULT_STATUS : status), std::move(transfer.body),
                            std::move(transfer.headers)};
    }

private:
    bool aborted() const { return abort_ && abort_->is_set(); }

    // The request's header lines; a field holding a control character is refused, as a line
    // break would end it early and start a field the caller never meant.
    static std::unique_ptr<curl_slist, HeaderListDeleter> header_list(const HttpRequest& request) {
        // The list is owned from the first line on, so a refused field further down frees the
        // lines already added.
        std::unique_ptr<curl_slist, HeaderListDeleter> headers;
        for (const auto& [name, value] : request.headers) {
            if (!is_header_text(name) || !is_header_text(value)) {
                throw TransportError(TransportError::Kind::OTHER,
                                     "A request header holds a control character.");
            }
            append_header(headers, name + ": " + value);
        }
        // Without this libcurl may wait for a "100 Continue" before sending a large body.
        append_header(headers, "Expect:");
        return headers;
    }

    static void append_header(std::unique_ptr<curl_slist, HeaderListDeleter>& list, const std::string& line) {
        // On failure curl_slist_append returns null and leaves the old list alone, so the
        // unique_ptr still owns it and frees it when the exception passes.
        curl_slist* extended = curl_slist_append(list.get(), line.c_str());
        if (extended == nullptr) {
            throw TransportError(TransportError::Kind::OTHER, "The network connection ran out of memory.");
        }
        // Appending to a non-empty list returns the same head. Ownership has to be released first,
        // as reset alone would free the very list it is about to keep.
        list.release();
        list.reset(extended);
    }

    // Shared ownership keeps the flag alive while libcurl holds the raw pointer to it.
    std::shared_ptr<const CancellationFlag> abort_;
};

}  // namespace

std::shared_ptr<HttpTransport> standard_http_transport() {
    // One instance serves the whole process; it has no abort flag, and send leaves nothing behind
    // in it.
    static const auto transport = std::make_shared<CurlTransport>();
    return transport;
}

std::shared_ptr<HttpTransport> abortable_http_transport(std::shared_ptr<const CancellationFlag> abort) {
    return std::make_shared<CurlTransport>(std::move(abort));
}

}  // namespace cantaro::backend
