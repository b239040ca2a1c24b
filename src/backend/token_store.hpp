#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "backend/credential_store.hpp"

namespace cantaro::backend {

// An instant in UTC, to the microsecond.
using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;

// The learner's bearer token and the end of its validity.
struct AccessToken {
    std::string value;
    Timestamp expires_at;

    bool operator==(const AccessToken&) const = default;

    // True from the expiry on, by the system's real-time clock.
    bool expired() const;
};

// Longest access token (in bytes) kept or sent: it goes as a header on every
// signed-in request, and servers refuse headers much beyond a few KB.
inline constexpr std::size_t MAX_ACCESS_TOKEN_BYTES = 4096;

inline constexpr const char* DEFAULT_TOKEN_SERVICE = "Cantaro";
inline constexpr const char* DEFAULT_TOKEN_USERNAME = "desktop-access-token";

// Keeps the one access token as a secret in the credential store. Every
// operation goes to the store; nothing is cached. All stores of the process
// share one lock, so a read and the deletion it decides on see the same secret.
class KeyringTokenStore {
public:
    // A null `keyring` opens the system's store; PersistenceError
    // "Signing in needs a password keyring (such as GNOME Keyring), and none is
    // available on this computer." when that fails.
    explicit KeyringTokenStore(std::string service = DEFAULT_TOKEN_SERVICE,
                               std::string username = DEFAULT_TOKEN_USERNAME,
                               std::shared_ptr<CredentialStore> keyring = nullptr);

    // The usable token, or nullopt. An expired token or a damaged record (a
    // token that no request header can carry, or one longer than
    // MAX_ACCESS_TOKEN_BYTES, included) is deleted (only while it is still
    // the secret that was read).
    std::optional<AccessToken> get_access_token() const;

    // Replaces any stored token. std::invalid_argument for an empty token,
    // one holding a control character or one longer than MAX_ACCESS_TOKEN_BYTES.
    void save_access_token(const std::string& token, Timestamp expires_at) const;

    // Deletes the stored token; nothing stored is success.
    void clear_access_token() const;

    // Deletes the stored token only while its value is still `value`: a
    // refusal of an older token must not sign out a newer sign-in.
    void clear_access_token_if(const std::string& value) const;

    // Sign-in attempts: an attempt notes the generation when it starts and
    // saves its token only while the generation is unchanged. Signing out or
    // cancelling a sign-in moves the generation on, for every store of the process.
    std::uint64_t sign_in_generation() const;
    void end_pending_sign_ins() const;
    // False, and nothing written, when the generation has moved on.
    bool save_access_token_for_attempt(const std::string& token, Timestamp expires_at,
                                       std::uint64_t generation) const;

    const std::string service;
    const std::string username;

private:
    std::optional<AccessToken> read_locked() const;
    void write_locked(const std::string& text) const;
    void delete_locked() const;

    std::shared_ptr<CredentialStore> keyring_;
};

}  // namespace cantaro::backend
