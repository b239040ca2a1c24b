/*
 * Runs a KeyringTokenStore against an in-memory credential store, so that a test can plant a raw
 * secret, make reads, writes or deletions fail, and look at what is left afterwards. A save turns
 * token and expiry into one JSON secret; a read parses it back and deletes a record that is
 * expired or damaged. When the credential store itself fails, a PersistenceError with the cause
 * nested inside is expected, while an unusable token is refused with std::invalid_argument before
 * anything is written. The last test builds the store with its defaults instead, with the session
 * bus address leading nowhere.
 */
#include "backend/token_store.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "backend/backend_test_support.hpp"
#include "backend/iso_time.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/scoped_environment.hpp"

namespace cantaro::backend {
namespace {

using namespace std::chrono_literals;
using testing::from_now;
using testing::MemoryCredentialStore;

// These texts stay the same whatever went wrong underneath; the detail travels in the nested
// cause, which persistence_failure checks for.
constexpr const char* READ_FAILED = "Could not read the secure login credential.";
constexpr const char* CLEAR_FAILED = "Could not clear the secure login credential.";

// Adds plain durations to a sys_days, so the result is UTC and does not depend on the zone of the
// machine, which one test changes.
Timestamp utc(int year, unsigned month, unsigned day, int hour, int minute, int second = 0,
              std::chrono::microseconds fraction = {}) {
    return std::chrono::sys_days(std::chrono::year(year) / std::chrono::month(month) /
                                 std::chrono::day(day)) +
           std::chrono::hours(hour) + std::chrono::minutes(minute) + std::chrono::seconds(second) + fraction;
}

// Both strings go in unescaped, so they must already be valid inside JSON quotes. That lets a case
// pass the characters \r\n as escapes, which become real control characters when the record is
// parsed.
std::string secret_for(const std::string& expires_at, const std::string& token = "abc") {
    return "{\"accessToken\": \"" + token + "\", \"expiresAt\": \"" + expires_at + "\"}";
}

// std::rethrow_if_nested throws the stored cause if there is one and returns otherwise, so landing
// in the catch block is the proof. An error nested outside a catch block would hold no cause and
// end the program here.
bool has_cause(const std::exception& error) {
    try {
        std::rethrow_if_nested(error);
    } catch (...) {
        return true;
    }
    return false;
}

// The message of the PersistenceError `action` throws, which must keep its cause.
template <typename Action>
std::string persistence_failure(Action&& action) {
    try {
        action();
    } catch (const PersistenceError& error) {
        EXPECT_TRUE(has_cause(error)) << error.what();
        return error.what();
    }
    // Reached when the action did not throw; the text matches no expected message, so the caller's
    // comparison fails. Exceptions of other types pass through and fail the test by themselves.
    return "no failure";
}

struct TokenStoreTest : ::testing::Test {
    // Shared with the store below, so a test changes and inspects the very secret the store works
    // on. It has to be declared first, because members are initialised in this order and the store
    // takes it.
    std::shared_ptr<MemoryCredentialStore> keyring = std::make_shared<MemoryCredentialStore>();
    KeyringTokenStore store{"Cantaro", "desktop-access-token", keyring};
};

TEST_F(TokenStoreTest, WritesTheSecretInItsExactFormAndReadsItBack) {
    // A whole second is written without a fraction, and other times with six digits, padded with
    // zeros: 1us gives .000001.
    const std::pair<Timestamp, const char*> cases[] = {
        {utc(2099, 3, 1, 8, 30), "2099-03-01T08:30:00Z"},
        {utc(2099, 3, 1, 8, 30, 0, 250000us), "2099-03-01T08:30:00.250000Z"},
        {utc(2099, 12, 31, 23, 59, 59, 1us), "2099-12-31T23:59:59.000001Z"},
    };
    for (const auto& [expiry, text] : cases) {
        store.save_access_token("tok\u00e9n-\U0001F3B9", expiry);
        EXPECT_EQ(keyring->secret(), "{\"accessToken\": \"tok\\u00e9n-\\ud83c\\udfb9\", \"expiresAt\": \"" +
                                         std::string(text) + "\"}");
        EXPECT_EQ(store.get_access_token(), (AccessToken{"tok\u00e9n-\U0001F3B9", expiry}));
    }
}

TEST_F(TokenStoreTest, ReadsOffsetsAsTheSameInstantAndPlainTimesAsLocalTime) {
    // 10:00 at two hours ahead of UTC is 08:00 UTC. The next record has a space instead of the T
    // and a negative offset, so 10:00:00.5 plus 1:30 gives 11:30:00.5.
    keyring->put_secret(secret_for("2099-03-01T10:00:00+02:00"));
    EXPECT_EQ(store.get_access_token()->expires_at, utc(2099, 3, 1, 8, 0));
    keyring->put_secret(secret_for("2099-03-01 10:00:00.5-01:30"));
    EXPECT_EQ(store.get_access_token()->expires_at, utc(2099, 3, 1, 11, 30, 0, 500000us));
    keyring->put_secret(secret_for("2099-03-01T10:00"));
    {
        test_support::ScopedEnvironment environment;
        // POSIX zone strings count hours west of Greenwich, so UTC+3 lies three hours behind UTC
        // and 10:00 local time is 13:00 UTC. The C library takes up the new value through tzset.
        environment.set("TZ", "UTC+3");
        ::tzset();
        EXPECT_EQ(store.get_access_token()->expires_at, utc(2099, 3, 1, 13, 0));
    }
    ::tzset();
}

TEST_F(TokenStoreTest, NothingStoredIsAbsentAndDeletesNothing) {
    EXPECT_EQ(store.get_access_token(), std::nullopt);
    keyring->put_secret("");
    EXPECT_EQ(store.get_access_token(), std::nullopt);
    // The count matters because an absent result alone would look the same as that of a damaged
    // record, which is deleted.
    EXPECT_EQ(keyring->deletions(), 0);
}

TEST_F(TokenStoreTest, ExpiredTokensAndDamagedRecordsAreDeleted) {
    // The first record is well formed but expired a second ago. The others are no JSON, the wrong
    // kind of JSON, lack a field, name an impossible date such as 30 February, or hold a token
    // with control characters. The last one has balanced brackets nested 80000 deep, which must
    // end as a damaged record and not exhaust the stack.
    const std::string cases[] = {secret_for(iso_utc_microseconds(from_now(-1s))),
                                 "{}",
                                 "[]",
                                 "not json",
                                 "\"text\"",
                                 "null",
                                 "{\"accessToken\": \"abc\"}",
                                 "{\"expiresAt\": \"2099-03-01T08:30:00Z\"}",
                                 secret_for("2099-02-30T08:30:00Z"),
                                 secret_for("tomorrow"),
                                 secret_for("2099-03-01T08:30:00Z", "abc\\r\\nX-Injected: yes"),
                                 secret_for("2099-03-01T08:30:00Z", "abc\\u0000"),
                                 "{\"accessToken\": " + std::string(80000, '[') + std::string(80000, ']') +
                                     ", \"expiresAt\": \"2099-03-01T08:30:00Z\"}"};
    for (const auto& text : cases) {
        // Each round plants a new record, since the read before has deleted the last one.
        keyring->put_secret(text);
        EXPECT_EQ(store.get_access_token(), std::nullopt) << text;
        EXPECT_EQ(keyring->secret(), std::nullopt) << text;
    }
}

TEST_F(TokenStoreTest, ATokenExpiringNowIsExpired) {
    // The moment of expiry itself already counts as expired. A token with a minute left does not,
    // so any margin must be smaller than that.
    EXPECT_TRUE((AccessToken{"abc", from_now(0s)}).expired());
    EXPECT_FALSE((AccessToken{"abc", from_now(60s)}).expired());
}

TEST_F(TokenStoreTest, AnExpiryThatIsNoTextCannotBeReadAndStays) {
    // An expiry that is text but no date makes the record damaged and gets it deleted; a number
    // here raises a read failure instead, and the record is kept.
    keyring->put_secret("{\"accessToken\": \"abc\", \"expiresAt\": 4102444800}");
    EXPECT_EQ(persistence_failure([&] { store.get_access_token(); }), READ_FAILED);
    EXPECT_TRUE(keyring->secret());
}

TEST_F(TokenStoreTest, StoreFailuresBecomePersistenceErrors) {
    keyring->fail_reads("The keyring is locked");
    EXPECT_EQ(persistence_failure([&] { store.get_access_token(); }), READ_FAILED);
    // Passing nullopt ends the failure, so each step below has one failing operation.
    keyring->fail_reads(std::nullopt);

    keyring->fail_writes("disk full");
    EXPECT_EQ(persistence_failure([&] { store.save_access_token("abc", from_now(1h)); }),
              "Could not securely store the login credential.");
    keyring->fail_writes(std::nullopt);

    keyring->put_secret(secret_for(iso_utc_microseconds(from_now(-1s))));
    keyring->fail_deletes("permission denied");
    // Reading an expired token has to delete it. When that deletion fails, the error is the one
    // for reading, whereas the damaged record below reports the one for clearing.
    EXPECT_EQ(persistence_failure([&] { store.get_access_token(); }), READ_FAILED);
    keyring->put_secret("not json");
    EXPECT_EQ(persistence_failure([&] { store.get_access_token(); }), CLEAR_FAILED);
    EXPECT_EQ(persistence_failure([&] { store.clear_access_token(); }), CLEAR_FAILED);
    EXPECT_TRUE(keyring->secret());
}

TEST_F(TokenStoreTest, ClearingWithNothingStoredSucceeds) {
    EXPECT_NO_THROW(store.clear_access_token());
    // A deletion that fails because nothing was found leaves the wanted state, so it counts as
    // success, also when the text is in capitals. Other failures, such as the permission error
    // above, are still reported.
    keyring->fail_deletes("Password NOT FOUND in collection");
    EXPECT_NO_THROW(store.clear_access_token());
}

TEST_F(TokenStoreTest, AnEmptyTokenOrOneNoHeaderCanCarryIsRefusedAndNothingWritten) {
    // The length 4 is given for the token with a NUL because a plain C string would end at the NUL
    // and become the acceptable "abc".
    const std::pair<std::string, const char*> cases[] = {
        {"", "Token and timezone-aware expiry are required."},
        {"abc\r\nX-Injected: yes", "The token holds characters a request header cannot carry."},
        {std::string("abc\0", 4), "The token holds characters a request header cannot carry."},
        {"abc\x7f", "The token holds characters a request header cannot carry."},
    };
    for (const auto& [token, message] : cases) {
        try {
            store.save_access_token(token, from_now(1h));
            ADD_FAILURE() << "accepted " << token;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), message);
            // A refused token is a mistake of the caller, so the exception must not also be a
            // ControllerError, which a handler for that family would catch.
            EXPECT_EQ(dynamic_cast<const ControllerError*>(&error), nullptr);
        }
    }
    EXPECT_EQ(keyring->secret(), std::nullopt);
}

// A token goes as a header on every request: one too long for it is refused
// when saved and, stored by other means, a damaged record when read.
TEST_F(TokenStoreTest, TokensAreBoundInLengthWhenSavedAndWhenRead) {
    // The limit is inclusive: a token of exactly MAX_ACCESS_TOKEN_BYTES is kept, and one byte more
    // is refused.
    const std::pair<std::string, bool> tokens[] = {{std::string(MAX_ACCESS_TOKEN_BYTES, 't'), true},
                                                   {std::string(MAX_ACCESS_TOKEN_BYTES + 1, 't'), false}};
    for (const auto& [token, kept] : tokens) {
        // Planting the record directly goes round the check in save_access_token, so the read has
        // to apply the limit itself.
        keyring->put_secret(secret_for("2099-03-01T08:30:00Z", token));
        EXPECT_EQ(store.get_access_token().has_value(), kept) << token.size();
        EXPECT_EQ(keyring->secret().has_value(), kept) << token.size();

        // Empties the keyring first, so that finding nothing after the refused save shows that the
        // save wrote nothing.
        store.clear_access_token();
        if (kept) {
            store.save_access_token(token, from_now(1h));
            EXPECT_EQ(store.get_access_token()->value, token);
        } else {
            EXPECT_THROW(store.save_access_token(token, from_now(1h)), std::invalid_argument);
            EXPECT_EQ(keyring->secret(), std::nullopt);
        }
    }
}

TEST_F(TokenStoreTest, ConditionalClearingDeletesOnlyTheNamedToken) {
    store.save_access_token("newer", from_now(1h));
    // The stored value is compared before deleting; without that, a caller still holding an old
    // token would remove the newer one.
    store.clear_access_token_if("older");
    EXPECT_EQ(store.get_access_token()->value, "newer");
    store.clear_access_token_if("newer");
    EXPECT_EQ(keyring->secret(), std::nullopt);
}

TEST_F(TokenStoreTest, AttemptsSaveOnlyWhileNoSignInWasEnded) {
    const auto generation = store.sign_in_generation();
    // A second store object on the same keyring ends the sign-ins, and the first store must
    // notice. The generation taken before is then stale, so the late save returns false and writes
    // nothing; a freshly read generation works again.
    KeyringTokenStore("Cantaro", "desktop-access-token", keyring).end_pending_sign_ins();
    EXPECT_FALSE(store.save_access_token_for_attempt("late", from_now(1h), generation));
    EXPECT_EQ(keyring->secret(), std::nullopt);
    EXPECT_TRUE(store.save_access_token_for_attempt("current", from_now(1h), store.sign_in_generation()));
}

TEST(TokenStoreOpeningTest, AStoreThatCannotBeOpenedIsUnavailable) {
    test_support::ScopedEnvironment environment;
    environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/cantaro-test-bus");
    try {
        KeyringTokenStore store;
        FAIL() << "opened";
    } catch (const PersistenceError& error) {
        EXPECT_STREQ(error.what(),
                     "Signing in needs a password keyring (such as GNOME Keyring), and none is available on this "
                     "computer.");
    }
}

}  // namespace
}  // namespace cantaro::backend
