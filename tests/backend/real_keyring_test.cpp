// The token store against the real Secret Service. It runs only inside
// scripts/with-throwaway-keyring (ctest's backend_real_keyring), never
// against a learner's own keyring.

#include <gtest/gtest.h>

#include "backend/backend_test_support.hpp"
#include "backend/secret_service_store.hpp"
#include "backend/token_store.hpp"
#include "foundation/environment.hpp"

namespace cantaro::backend {
namespace {

constexpr const char* TEST_SERVICE = "Cantaro keyring test";

TEST(RealKeyring, KeepsTheTokenAsItsExactSecretText) {
    if (!environment_variable("CANTARO_THROWAWAY_KEYRING")) {
        GTEST_SKIP() << "runs in a throwaway keyring session only";
    }
    const auto keyring = std::make_shared<SecretServiceStore>();
    const KeyringTokenStore store(TEST_SERVICE, DEFAULT_TOKEN_USERNAME, keyring);
    const Timestamp expiry = std::chrono::sys_days(std::chrono::year(2099) / 3 / 1) + std::chrono::hours(9);

    store.save_access_token("real-token", expiry);
    EXPECT_EQ(keyring->read_secret(TEST_SERVICE, DEFAULT_TOKEN_USERNAME),
              R"({"accessToken": "real-token", "expiresAt": "2099-03-01T09:00:00Z"})");
    EXPECT_EQ(KeyringTokenStore(TEST_SERVICE, DEFAULT_TOKEN_USERNAME, keyring).get_access_token(),
              (AccessToken{"real-token", expiry}));
    EXPECT_EQ(keyring->read_secret(TEST_SERVICE, "another-account"), std::nullopt);

    store.save_access_token("replacement", expiry);
    EXPECT_EQ(store.get_access_token()->value, "replacement");

    store.clear_access_token();
    EXPECT_EQ(store.get_access_token(), std::nullopt);
    EXPECT_FALSE(keyring->delete_secret(TEST_SERVICE, DEFAULT_TOKEN_USERNAME));
    EXPECT_NO_THROW(store.clear_access_token());
}

TEST(RealKeyring, DeletesAnExpiredTokenOnReading) {
    if (!environment_variable("CANTARO_THROWAWAY_KEYRING")) {
        GTEST_SKIP() << "runs in a throwaway keyring session only";
    }
    const auto keyring = std::make_shared<SecretServiceStore>();
    const KeyringTokenStore store(TEST_SERVICE, DEFAULT_TOKEN_USERNAME, keyring);
    store.save_access_token("old", testing::from_now(std::chrono::seconds(-1)));
    EXPECT_EQ(store.get_access_token(), std::nullopt);
    EXPECT_EQ(keyring->read_secret(TEST_SERVICE, DEFAULT_TOKEN_USERNAME), std::nullopt);
}

}  // namespace
}  // namespace cantaro::backend
