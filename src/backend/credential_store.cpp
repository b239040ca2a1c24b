/*
 * Hands out the credential store in use, either the replacement or a new SecretServiceStore, with
 * one mutex guarding the replacement pointer.
 */
#include "backend/credential_store.hpp"

#include <mutex>

#include "backend/secret_service_store.hpp"

namespace cantaro::backend {
namespace {

std::mutex replacement_lock;
std::shared_ptr<CredentialStore> replacement;

}  // namespace

std::shared_ptr<CredentialStore> open_system_credential_store() {
    {
        const std::lock_guard guard(replacement_lock);
        if (replacement) {
            return replacement;
        }
    }
    // Built after the lock is released, so a slow opening holds up no other caller.
    return std::make_shared<SecretServiceStore>();
}

void replace_system_credential_store(std::shared_ptr<CredentialStore> store) {
    const std::lock_guard guard(replacement_lock);
    replacement = std::move(store);
}

}  // namespace cantaro::backend
