#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <string>

#include "backend/app_version.hpp"
#include "backend/credential_store.hpp"
#include "backend/token_store.hpp"
#include "foundation/scoped_environment.hpp"
#include "support/fake_backend.hpp"
#include "support/memory_credential_store.hpp"

namespace cantaro::test_support {

// For one test, points every backend stack the code under test builds at a
// fake backend on 127.0.0.1: the backend and speech server addresses (with
// local development on, so plain HTTP is allowed), the latest-version
// address, no proxies, and a credential store in memory instead of the
// Secret Service. Everything is restored afterwards.
class BackendTestEnvironment {
public:
    explicit BackendTestEnvironment(FakeBackend& backend, std::shared_ptr<MemoryCredentialStore> store =
                                                              std::make_shared<MemoryCredentialStore>())
        : backend_(backend), store_(std::move(store)) {
        for (const char* proxy : PROXY_VARIABLES) {
            environment_.unset(proxy);
        }
        environment_.set("CANTARO_BACKEND_URL", backend.base_url());
        environment_.set("CANTARO_ENV", "development");
        environment_.unset("CANTARO_BACKEND_TIMEOUT_SECONDS");
        environment_.set("PIPER_BASE_URL", backend.base_url());
        environment_.unset("PIPER_TTS_TIMEOUT_SECONDS");
        backend::replace_system_credential_store(store_);
        backend::replace_latest_version_endpoint(backend.base_url() + "/api/app/latest-version");
    }
    BackendTestEnvironment(const BackendTestEnvironment&) = delete;
    BackendTestEnvironment& operator=(const BackendTestEnvironment&) = delete;
    ~BackendTestEnvironment() {
        backend::replace_latest_version_endpoint(std::nullopt);
        backend::replace_system_credential_store(nullptr);
    }

    MemoryCredentialStore& store() { return *store_; }
    ScopedEnvironment& environment() { return environment_; }

    // Stores a token the fake backend accepts, valid for `lifetime`; returns it.
    std::string sign_in(std::chrono::seconds lifetime = std::chrono::hours(1)) {
        const std::string token = backend_.issue_token();
        const auto expiry = std::chrono::time_point_cast<std::chrono::microseconds>(
            std::chrono::system_clock::now() + lifetime);
        backend::KeyringTokenStore().save_access_token(token, expiry);
        return token;
    }

private:
    static constexpr std::array<const char*, 8> PROXY_VARIABLES{"http_proxy",  "https_proxy", "HTTP_PROXY",
                                                                "HTTPS_PROXY", "all_proxy",   "ALL_PROXY",
                                                                "no_proxy",    "NO_PROXY"};

    FakeBackend& backend_;
    std::shared_ptr<MemoryCredentialStore> store_;
    ScopedEnvironment environment_;
};

}  // namespace cantaro::test_support
