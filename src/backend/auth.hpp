#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "backend/client.hpp"

namespace cantaro::backend {

inline constexpr const char* DEFAULT_DEVICE_NAME = "Cantaro touchscreen";
// Longest text (in code points) of a device start reply that is never shown:
// the device code sent back, the addresses opened or loaded. Shown texts keep
// MAX_BACKEND_MESSAGE_LENGTH.
inline constexpr std::size_t MAX_UNSHOWN_TEXT_LENGTH = 4096;

// Sign-in with e-mail and password or with a device code, registration,
// sign-out on this machine and the signed-in test. The token lives only in
// `rest->token_store`. Input checks throw std::invalid_argument with the
// learner's message before anything is sent; backend failures are the
// BackendError family. A sign-in that is still in flight when the learner
// signs out or cancels stores nothing and ends with RequestCancelled.
class AuthenticationClient {
public:
    explicit AuthenticationClient(std::shared_ptr<CantaroRestClient> rest_client);

    // True while the token store holds a usable token.
    bool signed_in() const;

    // The expiry of the stored token.
    Timestamp login(const std::string& email, const std::string& password) const;
    Timestamp register_account(const std::string& email, const std::string& password,
                               const std::optional<std::string>& display_name = std::nullopt) const;

    // The start reply, unchanged: "deviceCode", "userCode", "verificationUri",
    // "verificationUriComplete", "qrCodeUrl", "expiresIn", "interval".
    Json start_device_login(const std::string& device_name = DEFAULT_DEVICE_NAME) const;
    // nullopt while the code is pending; the stored token's expiry once approved.
    std::optional<Timestamp> poll_device_login(const std::string& device_code) const;

    // Deletes the stored token; the backend is not told.
    void logout_locally() const;
    // Makes every sign-in in flight in this process store nothing (a cancelled
    // device sign-in); the stored token stays.
    void cancel_pending_sign_ins() const;

    const std::shared_ptr<CantaroRestClient> rest;

private:
    Timestamp login_attempt(const std::string& email, const std::string& password,
                            std::uint64_t generation) const;
    void store_token(const std::string& token, Timestamp expires_at, std::uint64_t generation) const;
};

}  // namespace cantaro::backend
