/*
 * Keeps secrets in a map keyed by service and account, with failures that a test can switch on for
 * reads, writes and deletes separately. Each overridden operation takes the one lock, throws if a
 * failure is set for its kind, and only then touches the map, so a failed call leaves the secrets
 * as they were. A test arranges and inspects the same map through put_secret and secret, which
 * ignore those failures.
 */
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "backend/credential_store.hpp"

namespace cantaro::test_support {

// A credential store in memory, with failures to order and a count of deletions.
class MemoryCredentialStore final : public backend::CredentialStore {
public:
    std::optional<std::string> read_secret(const std::string& service, const std::string& account) override {
        const std::lock_guard guard(lock_);
        fail_if(read_failure_);
        const auto found = secrets_.find({service, account});
        return found == secrets_.end() ? std::nullopt : std::optional<std::string>(found->second);
    }

    void write_secret(const std::string& service, const std::string& account,
                      const std::string& text) override {
        const std::lock_guard guard(lock_);
        fail_if(write_failure_);
        // Replaces a secret already held under the same pair.
        secrets_[{service, account}] = text;
    }

    bool delete_secret(const std::string& service, const std::string& account) override {
        const std::lock_guard guard(lock_);
        // Counted before the failure check, so a delete that throws or finds nothing still counts.
        ++deletions_;
        fail_if(delete_failure_);
        return secrets_.erase({service, account}) > 0;
    }

    // The secret under the default token names, as the store holds it.
    std::optional<std::string> secret(const std::string& service = "Cantaro",
                                      const std::string& account = "desktop-access-token") const {
        // No failure check here, so a test can see what is stored even while reads are set to
        // fail.
        const std::lock_guard guard(lock_);
        const auto found = secrets_.find({service, account});
        return found == secrets_.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    void put_secret(const std::string& text, const std::string& service = "Cantaro",
                    const std::string& account = "desktop-access-token") {
        const std::lock_guard guard(lock_);
        secrets_[{service, account}] = text;
    }

    // The next and every later call of that kind fails with `message`; nullopt heals it.
    void fail_reads(std::optional<std::string> message) { set(read_failure_, std::move(message)); }
    void fail_writes(std::optional<std::string> message) { set(write_failure_, std::move(message)); }
    void fail_deletes(std::optional<std::string> message) { set(delete_failure_, std::move(message)); }

    int deletions() const {
        const std::lock_guard guard(lock_);
        return deletions_;
    }

private:
    // Called with lock_ held; the throw unwinds the caller's guard, which releases it.
    static void fail_if(const std::optional<std::string>& failure) {
        if (failure) {
            throw backend::CredentialStoreError(*failure);
        }
    }
    void set(std::optional<std::string>& failure, std::optional<std::string> message) {
        const std::lock_guard guard(lock_);
        failure = std::move(message);
    }

    // Mutable so that const methods can lock it. It is not recursive, so a method holding it must
    // not call another that locks.
    mutable std::mutex lock_;
    std::map<std::pair<std::string, std::string>, std::string> secrets_;
    std::optional<std::string> read_failure_;
    std::optional<std::string> write_failure_;
    std::optional<std::string> delete_failure_;
    int deletions_ = 0;
};

}  // namespace cantaro::test_support
