/*
 * Shared tools for backend tests: a transport that plays back queued outcomes, a fixture joining
 * it to a real client with an in-memory store, and helpers that turn a thrown backend error into
 * comparable fields. A test queues outcomes, acts through the client, then inspects the recorded
 * requests or the store. The transport guards its state with a mutex, so a request can run on
 * another thread while the test looks on.
 */
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "backend/client.hpp"
#include "support/memory_credential_store.hpp"

namespace cantaro::backend::testing {

using test_support::MemoryCredentialStore;

// A transport that answers from a queue and records what it was asked.
class FakeTransport final : public HttpTransport {
public:
    using Outcome = std::variant<HttpResponse, TransportError>;

    HttpResponse send(const HttpRequest& request) override {
        // With nothing queued, a request is answered by a default HttpResponse instead of failing.
        Outcome outcome = HttpResponse{};
        std::function<void()> during;
        {
            const std::lock_guard guard(lock_);
            sent_.push_back(request);
            if (!outcomes_.empty()) {
                outcome = std::move(outcomes_.front());
                outcomes_.pop_front();
            }
            // The hook is copied under the lock and run after its release. It can therefore block
            // or call this transport without a deadlock. The outcome is already taken by then, so
            // an answer queued from the hook serves a later request.
            during = during_transfer_;
        }
        if (during) {
            during();
        }
        if (const auto* failure = std::get_if<TransportError>(&outcome)) {
            throw *failure;
        }
        return std::get<HttpResponse>(std::move(outcome));
    }

    // Outcomes are used up in the order queued, one per request. Returning the transport lets
    // calls be chained.
    FakeTransport& answer(int status, std::string body = {}, HeaderMap headers = {}) {
        return queue(HttpResponse{status, std::move(body), std::move(headers)});
    }
    FakeTransport& fail(TransportError::Kind kind, std::optional<int> status = std::nullopt) {
        return queue(TransportError(kind, "transport failure", status));
    }
    // Runs while every later exchange is "in flight".
    void during_transfer(std::function<void()> action) {
        const std::lock_guard guard(lock_);
        during_transfer_ = std::move(action);
    }

    std::vector<HttpRequest> sent() const {
        const std::lock_guard guard(lock_);
        return sent_;
    }
    HttpRequest last() const {
        const std::lock_guard guard(lock_);
        // Needs at least one earlier request, as back() on an empty vector is undefined.
        return sent_.back();
    }

private:
    FakeTransport& queue(Outcome outcome) {
        const std::lock_guard guard(lock_);
        outcomes_.push_back(std::move(outcome));
        return *this;
    }

    mutable std::mutex lock_;
    std::deque<Outcome> outcomes_;
    std::vector<HttpRequest> sent_;
    std::function<void()> during_transfer_;
};

// Gives the first field whose name matches exactly. HTTP ignores case in names but this does not,
// so ask with the spelling the client uses.
inline std::optional<std::string> header_of(const HttpRequest& request, const std::string& name) {
    for (const auto& [field, value] : request.headers) {
        if (field == name) {
            return value;
        }
    }
    return std::nullopt;
}

// Cut to whole microseconds, so that the value survives being written as text with microseconds.
// Cutting rounds down, so from_now(0s) is never ahead of the clock.
inline Timestamp from_now(std::chrono::seconds offset) {
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now() + offset);
}

// A client over a fake transport and a credential store in memory.
struct ClientFixture {
    // Members are initialized in declaration order, and `client` is built from `transport` and
    // `store`, so it must stay below them.
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    std::shared_ptr<CantaroRestClient> client = std::make_shared<CantaroRestClient>(
        BackendConfiguration{"https://backend.test", 30.0},
        KeyringTokenStore("Cantaro", "desktop-access-token", store), transport);

    // Saves the token directly through the client's token store. No request is made, so tests can
    // still expect an empty list of sent requests.
    std::string sign_in(const std::string& token = "stored-token",
                        std::chrono::seconds lifetime = std::chrono::hours(1)) {
        client->token_store.save_access_token(token, from_now(lifetime));
        return token;
    }
    bool has_token() const { return store->secret().has_value(); }
};

// The message, status, code, request id and retry hint of a backend error, for table tests.
struct ErrorFields {
    std::string message;
    std::optional<int> status;
    std::optional<std::string> code;
    std::optional<std::string> request_id;
    bool retryable = false;

    static ErrorFields of(const BackendError& error) {
        return {error.what(), error.status, error.code, error.request_id, error.retryable};
    }
    // Compares all five fields, so ErrorFields{"Taken."} matches only an error without status,
    // code and request id that is not retryable.
    bool operator==(const ErrorFields&) const = default;
};

// Lets a failed comparison print readable fields, with "-" for an absent one: {"Taken." status 409
// code EMAIL_TAKEN request -}.
inline std::ostream& operator<<(std::ostream& out, const ErrorFields& fields) {
    return out << "{\"" << fields.message << "\" status "
               << (fields.status ? std::to_string(*fields.status) : "-") << " code "
               << fields.code.value_or("-") << " request " << fields.request_id.value_or("-")
               << (fields.retryable ? " retryable" : "") << "}";
}

// The fields of the BackendError `action` throws; fails the test when it throws none.
template <typename Error = BackendError, typename Action>
ErrorFields backend_failure(Action&& action) {
    // Catches only `Error` and types derived from it. Anything else passes through, so naming a
    // narrower type also checks the type thrown.
    try {
        std::forward<Action>(action)();
    } catch (const Error& error) {
        return ErrorFields::of(error);
    }
    // ADD_FAILURE records the failure and carries on, which a function returning a value needs:
    // FAIL would return without one. The empty fields that follow then usually fail the caller's
    // comparison too.
    ADD_FAILURE() << "no backend error was thrown";
    return {};
}

}  // namespace cantaro::backend::testing
