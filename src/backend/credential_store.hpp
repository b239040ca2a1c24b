#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace cantaro::backend {

// A failure of the credential store itself; the message is the store's.
class CredentialStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The operating system's credential store: one secret per service and account.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The secret's text, or nullopt when none is stored.
    virtual std::optional<std::string> read_secret(const std::string& service,
                                                   const std::string& account) = 0;
    // Creates the secret or replaces the one already there.
    virtual void write_secret(const std::string& service, const std::string& account,
                              const std::string& text) = 0;
    // False when there was nothing to delete.
    virtual bool delete_secret(const std::string& service, const std::string& account) = 0;

protected:
    CredentialStore() = default;
    CredentialStore(const CredentialStore&) = default;
    CredentialStore& operator=(const CredentialStore&) = default;
};

// The Secret Service on the session bus (throws CredentialStoreError when it
// cannot be reached), or the store that `replace_system_credential_store` put
// in its place.
std::shared_ptr<CredentialStore> open_system_credential_store();

// Test seam: while `store` is set, every store opened from the system is this
// one; nullptr restores the Secret Service.
void replace_system_credential_store(std::shared_ptr<CredentialStore> store);

}  // namespace cantaro::backend
