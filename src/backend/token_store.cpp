/*
 * Keeps the access token and its expiry as one JSON record in a credential store and decides on
 * reading whether that record is still usable. Public operations take the process-wide lock and
 * then call the helpers ending in _locked, which expect it to be held. A counter under the same
 * lock lets a sign-out or cancellation make earlier sign-in attempts fail to save. Errors from the
 * credential store leave as PersistenceError with the cause nested, except that a failed deletion
 * because nothing was there counts as success.
 */
#include "backend/token_store.hpp"

#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "backend/iso_time.hpp"
#include "backend/text.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/json_text.hpp"

namespace cantaro::backend {
namespace {

constexpr const char* UNAVAILABLE =
    "Signing in needs a password keyring (such as GNOME Keyring), and none is available on this computer.";
constexpr const char* READ_FAILED = "Could not read the secure login credential.";
constexpr const char* STORE_FAILED = "Could not securely store the login credential.";
constexpr const char* CLEAR_FAILED = "Could not clear the secure login credential.";
constexpr const char* TOKEN_REQUIRED = "Token and timezone-aware expiry are required.";
constexpr const char* TOKEN_NOT_HEADER_TEXT = "The token holds characters a request header cannot carry.";
constexpr const char* TOKEN_TOO_LONG = "The token is longer than a request header may carry.";
// Compared with lower-cased error text in delete_locked, so it must stay in lower case.
constexpr const char* NOTHING_STORED = "not found";

// One lock for every token store of the process: a read and the deletion it
// decides on, and a sign-in's generation check and its save, are each one step.
std::mutex token_lock;
// Read and changed under token_lock. It is not stored, so it starts at 0 in each process.
std::uint64_t sign_in_generation_value = 0;

std::shared_ptr<CredentialStore> opened(std::shared_ptr<CredentialStore> keyring) {
    if (keyring) {
        return keyring;
    }
    try {
        return open_system_credential_store();
    } catch (const std::exception&) {
        // Any failure to open the system's store gets the one message meant for the user; the real
        // reason stays in the nested exception.
        std::throw_with_nested(PersistenceError(UNAVAILABLE));
    }
}

// The secret as the store keeps it: one line, ", " and ": " between the
// parts, non-ASCII escaped.
std::string checked_secret_text(const std::string& token, Timestamp expires_at) {
    // The same limits as in read_record: a token accepted here but refused there would be deleted
    // as damaged on its next read.
    if (token.empty()) {
        throw std::invalid_argument(TOKEN_REQUIRED);
    }
    if (!is_header_text(token)) {
        throw std::invalid_argument(TOKEN_NOT_HEADER_TEXT);
    }
    if (token.size() > MAX_ACCESS_TOKEN_BYTES) {
        throw std::invalid_argument(TOKEN_TOO_LONG);
    }
    return "{\"accessToken\": " + Json(token).dump(-1, ' ', true) +
           ", \"expiresAt\": " + Json(iso_utc_microseconds(expires_at)).dump() + "}";
}

// This store writes the token as text; any other value is kept in its JSON form.
std::string token_text(const Json& value) {
    // A number such as 123 becomes the text "123".
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// The secret as a JSON object; nullopt for any other text.
std::optional<Json> record_object(const std::string& text) {
    try {
        Json record = parse_bounded_json(text);
        return record.is_object() ? std::optional<Json>(std::move(record)) : std::nullopt;
    } catch (const InvalidJsonText&) {
        return std::nullopt;
    }
}

// The token a secret holds; nullopt for a damaged record. Throws for a
// record that cannot be judged (an expiry that is not text).
std::optional<AccessToken> read_record(const std::string& text) {
    const auto record = record_object(text);
    if (!record || !record->contains("expiresAt") || !record->contains("accessToken")) {
        return {};
    }
    const Json& expiry_text = record->at("expiresAt");
    if (!expiry_text.is_string()) {
        // Thrown rather than answered with nullopt because the caller deletes on nullopt; this way
        // the record stays in the store and the read fails.
        throw std::invalid_argument("The stored expiry is not text.");
    }
    const auto expiry = parse_iso_datetime(expiry_text.get<std::string>());
    if (!expiry) {
        return {};
    }
    // A token that cannot be sent is as damaged as one that cannot be read.
    std::string value = token_text(record->at("accessToken"));
    if (!is_header_text(value) || value.size() > MAX_ACCESS_TOKEN_BYTES) {
        return {};
    }
    return AccessToken{std::move(value), expiry->instant()};
}

// The stored token's value whatever the rest of the record holds.
std::optional<std::string> stored_value(const std::string& text) {
    // The expiry is not looked at, so an expired record, or one whose expiry cannot be read, can
    // still be matched by its token.
    const auto record = record_object(text);
    if (!record || !record->contains("accessToken")) {
        return std::nullopt;
    }
    return token_text(record->at("accessToken"));
}

}  // namespace

bool AccessToken::expired() const {
    return std::chrono::system_clock::now() >= expires_at;
}

KeyringTokenStore::KeyringTokenStore(std::string service, std::string username,
                                     std::shared_ptr<CredentialStore> keyring)
    : service(std::move(service)), username(std::move(username)), keyring_(opened(std::move(keyring))) {}

std::optional<AccessToken> KeyringTokenStore::get_access_token() const {
    // Held through the read and any deletion that follows. std::mutex cannot be locked twice by
    // one thread, so the _locked helpers must not take it themselves.
    const std::lock_guard guard(token_lock);
    return read_locked();
}

std::optional<AccessToken> KeyringTokenStore::read_locked() const {
    std::optional<AccessToken> token;
    try {
        const auto text = keyring_->read_secret(service, username);
        // An empty secret is treated as no token and is left in place.
        if (!text || text->empty()) {
            return std::nullopt;
        }
        // Inside the try block so that an expiry that is not text is reported as a failed read,
        // too.
        token = read_record(*text);
    } catch (const std::exception&) {
        std::throw_with_nested(PersistenceError(READ_FAILED));
    }
    if (!token) {
        // Nullopt from read_record means damaged. If this deletion fails, the caller sees the
        // "could not clear" error.
        delete_locked();
        return std::nullopt;
    }
    if (token->expired()) {
        try {
            delete_locked();
        } catch (const PersistenceError&) {
            // For an expired token a failed deletion is reported as a failed read, with the
            // deletion error nested inside.
            std::throw_with_nested(PersistenceError(READ_FAILED));
        }
        return std::nullopt;
    }
    return token;
}

void KeyringTokenStore::save_access_token(const std::string& token, Timestamp expires_at) const {
    // Checked and built before the lock is taken, so a refused token leaves the stored one
    // untouched. This method does not look at the sign-in generation.
    const std::string text = checked_secret_text(token, expires_at);
    const std::lock_guard guard(token_lock);
    write_locked(text);
}

bool KeyringTokenStore::save_access_token_for_attempt(const std::string& token, Timestamp expires_at,
                                                      std::uint64_t generation) const {
    // Comes before the generation check, so an unusable token throws even when the attempt is
    // already outdated.
    const std::string text = checked_secret_text(token, expires_at);
    const std::lock_guard guard(token_lock);
    // Compared and written under one lock, so no sign-out can slip in between. An attempt that
    // noted 4 finds 5 after end_pending_sign_ins and writes nothing.
    if (generation != sign_in_generation_value) {
        return false;
    }
    write_locked(text);
    return true;
}

void KeyringTokenStore::write_locked(const std::string& text) const {
    try {
        keyring_->write_secret(service, username, text);
    } catch (const std::exception&) {
        std::throw_with_nested(PersistenceError(STORE_FAILED));
    }
}

void KeyringTokenStore::clear_access_token() const {
    const std::lock_guard guard(token_lock);
    delete_locked();
}

void KeyringTokenStore::clear_access_token_if(const std::string& value) const {
    const std::lock_guard guard(token_lock);
    std::optional<std::string> text;
    try {
        // Reads the raw secret instead of calling read_locked, which would delete a damaged or
        // expired record whatever its token is.
        text = keyring_->read_secret(service, username);
    } catch (const std::exception&) {
        std::throw_with_nested(PersistenceError(READ_FAILED));
    }
    // A record without a readable token gives nullopt, which equals no string, so it is kept.
    if (text && stored_value(*text) == value) {
        delete_locked();
    }
}

std::uint64_t KeyringTokenStore::sign_in_generation() const {
    const std::lock_guard guard(token_lock);
    return sign_in_generation_value;
}

void KeyringTokenStore::end_pending_sign_ins() const {
    const std::lock_guard guard(token_lock);
    // Affects attempts that noted an earlier number; a token already stored stays until it is
    // cleared separately.
    ++sign_in_generation_value;
}

void KeyringTokenStore::delete_locked() const {
    try {
        // The returned bool is ignored: false means there was nothing to delete, which is the
        // state wanted here.
        keyring_->delete_secret(service, username);
    } catch (const std::exception& error) {
        // Some stores may throw for a missing secret instead of returning false. The message is
        // matched in any letter case, so "Item Not Found" counts as success; other errors become
        // PersistenceError.
        if (lower_ascii(error.what()).find(NOTHING_STORED) != std::string::npos) {
            return;
        }
        std::throw_with_nested(PersistenceError(CLEAR_FAILED));
    }
}

}  // namespace cantaro::backend
