#pragma once

#include <memory>

#include "backend/credential_store.hpp"

namespace cantaro::backend {

// The Secret Service (libsecret) on the session bus, in the default collection.
class SecretServiceStore final : public CredentialStore {
public:
    // CredentialStoreError when the Secret Service cannot be reached.
    SecretServiceStore();
    ~SecretServiceStore() override;
    SecretServiceStore(const SecretServiceStore&) = delete;
    SecretServiceStore& operator=(const SecretServiceStore&) = delete;

    std::optional<std::string> read_secret(const std::string& service, const std::string& account) override;
    void write_secret(const std::string& service, const std::string& account,
                      const std::string& text) override;
    bool delete_secret(const std::string& service, const std::string& account) override;

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace cantaro::backend
