/*
 * Tests password sign-in, registration, device sign-in and sign-out against a queued fake
 * transport and an in-memory credential store. A typical test queues a reply, calls the
 * authentication client, then compares the returned expiry or the error, the requests sent and the
 * token left in the store. Rejected replies must leave the store as it was. The cancellation tests
 * act while a request is in flight, through the transport's hook.
 */
#include "backend/auth.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <stdexcept>

#include "backend/backend_test_support.hpp"
#include "backend/iso_time.hpp"
#include "backend/text.hpp"

namespace cantaro::backend {
namespace {

using namespace std::chrono_literals;
using testing::backend_failure;
using testing::ClientFixture;
using testing::ErrorFields;
using testing::from_now;

constexpr const char* INVALID_LOGIN = "Cantaro returned an invalid login response.";
constexpr const char* INVALID_DEVICE = "Cantaro returned an invalid device sign-in response.";

// Reads the clock on each call, so the text is relative to now. A negative offset gives a moment
// already past, as later(-1s) does for the expired-token row.
std::string later(std::chrono::seconds offset = 1h) {
    return iso_utc_microseconds(from_now(offset));
}

// The default argument is evaluated at each call, so replies built without an expiry are valid for
// an hour from then.
Json login_reply(const std::string& expires_at = later()) {
    return {{"ok", true}, {"accessToken", "issued"}, {"expiresAt", expires_at}};
}

// A complete, acceptable reply. Tests take a copy and remove or spoil one field, so a refusal can
// be pinned on that field.
Json device_start_reply() {
    return {{"deviceCode", "dev-1"},
            {"userCode", "ABCD-1234"},
            {"verificationUri", "https://sign-in.test/device"},
            {"verificationUriComplete", "https://sign-in.test/device?code=dev-1"},
            {"qrCodeUrl", "https://sign-in.test/qr.png"},
            {"expiresIn", 600},
            {"interval", 5}};
}

// Gives the message of a std::invalid_argument, or "accepted" when the action returns. Other
// exceptions pass through and fail the test, so a backend error is not mistaken for a refused
// input.
std::string invalid_argument_message(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::invalid_argument& error) {
        // An exception can derive from both types, so the cast checks that bad input is not also
        // reported as a ControllerError.
        EXPECT_EQ(dynamic_cast<const ControllerError*>(&error), nullptr) << "a plain value error";
        return error.what();
    }
    return "accepted";
}

// The base classes are constructed before the members, so `client` already exists when `auth` is
// built from it.
struct AuthenticationTest : ::testing::Test, ClientFixture {
    AuthenticationClient auth{client};

    void answer(const Json& reply, int status = 200) { transport->answer(status, reply.dump()); }
};

TEST_F(AuthenticationTest, TheEmailCheckRunsBeforeAnythingIsSent) {
    // Valid rows have one "@", text before it, and a domain with a dot between non-empty parts.
    // Whitespace is refused anywhere, including the no-break space U+00A0, while accented letters
    // pass.
    const std::pair<const char*, bool> cases[] = {
        {"learner@example.test", true},
        {"a@b.c", true},
        {"a@b.c.d", true},
        {"\u00e9l\u00e8ve@\u00e9cole.test", true},
        {"a@b", false},
        {"@b.c", false},
        {"a@@b.c", false},
        {"a@b@c.d", false},
        {"a@.c", false},
        {"a@b.", false},
        {" a@b.c", false},
        {"a@b.c ", false},
        {"a b@c.d", false},
        {"a@b\u00a0.c", false},
        {"", false},
    };
    for (const auto& [email, valid] : cases) {
        // Queued for refused rows too. Those send nothing, so their replies stay in the queue,
        // which does no harm as they would all be accepted.
        answer(login_reply());
        // A structured binding is not an ordinary variable, and some compilers reject capturing it
        // directly. The init-capture gives the lambda a plain reference.
        const std::string outcome = invalid_argument_message([&, &email = email] { auth.login(email, "password"); });
        EXPECT_EQ(outcome, valid ? "accepted" : "Enter a valid email address.") << email;
    }
    // The table has four valid rows, so a fifth request would mean that a refused address was
    // sent.
    EXPECT_EQ(transport->sent().size(), 4U);
}

TEST_F(AuthenticationTest, LoginSendsTheCredentialsUnchangedAndStoresTheToken) {
    const std::string expiry = "2099-03-01T10:00:00+01:00";
    answer(login_reply(expiry));
    EXPECT_EQ(auth.login("Learner@Example.test", "p"), parse_iso_datetime(expiry)->instant());
    EXPECT_EQ(transport->last().url, "https://backend.test/api/auth/login");
    EXPECT_EQ(transport->last().body, R"({"email":"Learner@Example.test","password":"p"})");
    EXPECT_EQ(testing::header_of(transport->last(), "Authorization"), std::nullopt);
    // The expiry is stored in UTC: 10:00 at +01:00 becomes 09:00Z. The comparison is on exact
    // text, including the blanks after colons and commas, which the request body above does not
    // have.
    EXPECT_EQ(store->secret(), R"({"accessToken": "issued", "expiresAt": "2099-03-01T09:00:00Z"})");
    EXPECT_TRUE(auth.signed_in());
}

TEST_F(AuthenticationTest, AnEmptyPasswordIsRefusedBeforeSending) {
    EXPECT_EQ(invalid_argument_message([&] { auth.login("a@b.c", ""); }), "Enter your password.");
    // With both inputs bad the email message wins, so the address is checked before the password.
    EXPECT_EQ(invalid_argument_message([&] { auth.login("bad", ""); }), "Enter a valid email address.");
    EXPECT_TRUE(transport->sent().empty());
}

TEST_F(AuthenticationTest, InvalidLoginRepliesStoreNothing) {
    // The earlier token is a marker: if it is still there at the end, none of the refused replies
    // overwrote or removed it.
    sign_in("earlier");
    Json not_ok = login_reply();
    not_ok["ok"] = false;
    Json no_ok = login_reply();
    no_ok.erase("ok");
    Json empty_token = login_reply();
    empty_token["accessToken"] = "";
    Json no_token = login_reply();
    no_token.erase("accessToken");
    Json numeric_expiry = login_reply();
    numeric_expiry["expiresAt"] = 4102444800;
    Json injecting_token = login_reply();
    // The token is later sent in a header, where a line break could begin a second header.
    injecting_token["accessToken"] = "issued\r\nX-Injected: yes";
    // Besides wrong fields, the rows cover expiries without a time zone, with only a date, one
    // second in the past and not a date at all, then replies that are no object.
    const Json cases[] = {not_ok,
                          no_ok,
                          empty_token,
                          no_token,
                          numeric_expiry,
                          injecting_token,
                          login_reply("2099-03-01T10:00:00"),
                          login_reply("2099-03-01"),
                          login_reply(later(-1s)),
                          login_reply("soon"),
                          Json::array({1}),
                          Json("token")};
    for (const auto& reply : cases) {
        answer(reply);
        // Comparing all the fields also demands that the error carries no status, code or request
        // id and is not retryable.
        EXPECT_EQ(backend_failure([&] { auth.login("a@b.c", "p"); }), (ErrorFields{INVALID_LOGIN})) << reply;
    }
    EXPECT_EQ(client->token_store.get_access_token()->value, "earlier");
}

// The token goes as a header on every request: a longer one is no usable sign-in.
TEST_F(AuthenticationTest, SignInRepliesBoundTheTokensLength) {
    const std::pair<std::string, bool> tokens[] = {{std::string(MAX_ACCESS_TOKEN_BYTES, 't'), true},
                                                   {std::string(MAX_ACCESS_TOKEN_BYTES + 1, 't'), false}};
    // Both ways of signing in must apply the same limit. They differ here only in the added status
    // and in the message of the refusal.
    for (const bool by_device : {false, true}) {
        for (const auto& [token, accepted] : tokens) {
            // Stored anew in each round, because an accepted round replaces it with the long
            // token.
            sign_in("earlier");
            Json reply = login_reply();
            reply["accessToken"] = token;
            if (by_device) {
                reply["status"] = "approved";
            }
            answer(reply);
            const auto sign_in_once = [&, by_device = by_device] {
                if (by_device) {
                    auth.poll_device_login("dev-1");
                } else {
                    auth.login("a@b.c", "p");
                }
            };
            if (accepted) {
                sign_in_once();
            } else {
                EXPECT_EQ(backend_failure(sign_in_once).message, by_device ? INVALID_DEVICE : INVALID_LOGIN);
            }
            EXPECT_EQ(client->token_store.get_access_token()->value, accepted ? token : "earlier")
                << token.size() << (by_device ? " by device" : " by password");
        }
    }
}

TEST_F(AuthenticationTest, AnExpiryOfRightNowIsInvalid) {
    // The clock is read before the request is made, so by the time the reply is checked this
    // moment is no longer ahead. An expiry has to lie strictly in the future.
    answer(login_reply(iso_utc_microseconds(from_now(0s))));
    EXPECT_EQ(backend_failure([&] { auth.login("a@b.c", "p"); }).message, INVALID_LOGIN);
}

TEST_F(AuthenticationTest, ARefusedLoginPassesTheBackendErrorOn) {
    answer({{"error", {{"code", "INVALID_CREDENTIALS"}, {"message", "Wrong password."}}}}, 401);
    // Only AuthenticationRequired is caught, so a 401 reported as a more general backend error
    // would escape and fail the test.
    EXPECT_EQ(backend_failure<AuthenticationRequired>([&] { auth.login("a@b.c", "p"); }),
              (ErrorFields{"Wrong password.", 401, "INVALID_CREDENTIALS"}));
}

TEST_F(AuthenticationTest, RegistrationChecksItsInputInOrder) {
    const std::string ten(10, 'p');
    const struct {
        std::string email;
        std::string password;
        std::optional<std::string> display_name;
        const char* outcome;
    } cases[] = {
        {"bad", "short", std::nullopt, "Enter a valid email address."},
        {"a@b.c", std::string(9, 'p'), std::nullopt, "Password must be between 10 and 200 characters."},
        {"a@b.c", "", std::nullopt, "Password must be between 10 and 200 characters."},
        {"a@b.c", std::string(201, 'p'), std::nullopt, "Password must be between 10 and 200 characters."},
        {"a@b.c", std::string(9, 'p') + "\u00e9", std::nullopt, "accepted"},
        {"a@b.c", std::string(200, 'p'), std::string(100, 'n'), "accepted"},
        {"a@b.c", ten, std::string(101, 'n'), "Display name must be at most 100 characters."},
        {"a@b.c", ten, std::string(99, 'n') + "\u00e9", "accepted"},
    };
    for (const auto& row : cases) {
        // Two replies per row, one for the registration and one for the sign-in after it. A
        // refused row takes neither, so the queue still holds whole pairs in the right order for
        // the next row.
        transport->answer(201, "{}");
        answer(login_reply());
        EXPECT_EQ(invalid_argument_message(
                      [&] { auth.register_account(row.email, row.password, row.display_name); }),
                  row.outcome)
            << row.password.size();
    }
}

TEST_F(AuthenticationTest, RegistrationRegistersThenSignsIn) {
    // An absent and an empty display name must give the same request, with no displayName key.
    for (const std::optional<std::string>& name :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        transport->answer(201);
        answer(login_reply("2099-01-01T00:00:00Z"));
        EXPECT_EQ(auth.register_account("a@b.c", "0123456789", name),
                  parse_iso_datetime("2099-01-01T00:00:00Z")->instant());
        const auto sent = transport->sent();
        // The sign-in is the last request, so the registration is the one before it.
        EXPECT_EQ(sent[sent.size() - 2].body, R"({"email":"a@b.c","password":"0123456789"})");
        EXPECT_EQ(sent.back().url, "https://backend.test/api/auth/login");
    }
    transport->answer(201);
    answer(login_reply());
    auth.register_account("a@b.c", "0123456789", "Ada");
    EXPECT_EQ(transport->sent()[transport->sent().size() - 2].body,
              R"({"email":"a@b.c","password":"0123456789","displayName":"Ada"})");
    EXPECT_TRUE(auth.signed_in());
}

TEST_F(AuthenticationTest, ARefusedRegistrationDoesNotSignIn) {
    answer({{"error", {{"code", "EMAIL_TAKEN"}, {"message", "Taken."}}}}, 409);
    EXPECT_EQ(backend_failure([&] { auth.register_account("a@b.c", "0123456789"); }).message, "Taken.");
    // A single request shows that the refusal stopped the flow before the sign-in.
    EXPECT_EQ(transport->sent().size(), 1U);
}

// Each row fails just one exchange. For the registration that is its first request, so the message
// names the registration and not the sign-in that would follow.
TEST_F(AuthenticationTest, ATimeOutNamesTheStepThatGotNoAnswer) {
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[&] { auth.login("a@b.c", "p"); }, "The sign-in request timed out."},
        {[&] { auth.register_account("a@b.c", "0123456789"); }, "The registration request timed out."},
        {[&] { auth.start_device_login(); }, "The phone sign-in request timed out."},
        {[&] { auth.poll_device_login("dev-1"); }, "The phone sign-in request timed out."},
    };
    for (const auto& [step, message] : cases) {
        transport->fail(TransportError::Kind::TIMEOUT);
        EXPECT_EQ(backend_failure(step).message, message);
    }
    EXPECT_FALSE(store->secret());
}

TEST_F(AuthenticationTest, DeviceStartRepliesMustBeCompleteAndSane) {
    Json extra = device_start_reply();
    extra["note"] = "kept";
    answer(extra);
    // The reply comes back whole, including the unknown "note" key, so extra fields are neither
    // refused nor dropped.
    EXPECT_EQ(auth.start_device_login(), extra);
    EXPECT_EQ(transport->last().body, R"({"deviceName":"Cantaro touchscreen"})");

    std::vector<Json> invalid = {Json::array(), Json("start")};
    for (const char* key : {"deviceCode", "userCode", "verificationUri", "verificationUriComplete",
                            "qrCodeUrl", "expiresIn", "interval"}) {
        Json missing = device_start_reply();
        missing.erase(key);
        invalid.push_back(missing);
    }
    // The interval may not be zero, negative or a boolean, and 601 is above the reply's own
    // expiresIn of 600. Addresses must use https and may not carry a user name.
    const std::pair<const char*, Json> bad_values[] = {
        {"interval", 0},
        {"userCode", ""},
        {"interval", -1},
        {"interval", 601},
        {"expiresIn", 1e9},
        {"expiresIn", "600"},
        {"interval", true},
        {"qrCodeUrl", "http://sign-in.test/qr.png"},
        {"verificationUri", "javascript:alert(1)"},
        {"verificationUriComplete", "https://user@sign-in.test/"},
    };
    for (const auto& [key, value] : bad_values) {
        Json reply = device_start_reply();
        reply[key] = value;
        invalid.push_back(reply);
    }
    for (const auto& reply : invalid) {
        answer(reply);
        EXPECT_EQ(backend_failure([&] { auth.start_device_login("Kiosk"); }), (ErrorFields{INVALID_DEVICE}))
            << reply;
    }
}

// A text of `length` code points: `start`, then `padding` over and over.
std::string padded(std::string text, std::size_t length, const std::string& padding) {
    for (std::size_t count = code_point_count(text); count < length; ++count) {
        text += padding;
    }
    return text;
}

// Shown texts fit the panel; the code sent back and the addresses opened or loaded may be long.
TEST_F(AuthenticationTest, DeviceStartTextsAreBoundByWhetherTheyAreShown) {
    struct Bound {
        const char* key;
        std::string start;
        std::string padding;
        std::size_t max_length;
    };
    const Bound bounds[] = {
        {"deviceCode", "dev-", "\u00e9", MAX_UNSHOWN_TEXT_LENGTH},
        {"userCode", "ABCD-", "\u00e9", MAX_BACKEND_MESSAGE_LENGTH},
        {"verificationUri", "https://sign-in.test/", "x", MAX_BACKEND_MESSAGE_LENGTH},
        {"verificationUriComplete", "https://sign-in.test/device?code=", "x", MAX_UNSHOWN_TEXT_LENGTH},
        {"qrCodeUrl", "https://sign-in.test/qr?data=", "x", MAX_UNSHOWN_TEXT_LENGTH},
    };
    for (const auto& bound : bounds) {
        Json reply = device_start_reply();
        reply[bound.key] = padded(bound.start, bound.max_length, bound.padding);
        answer(reply);
        EXPECT_EQ(auth.start_device_login(), reply) << bound.key;
        // One code point past the limit, with the other fields untouched, so the refusal can only
        // come from this length.
        reply[bound.key] = padded(bound.start, bound.max_length + 1, bound.padding);
        answer(reply);
        EXPECT_EQ(backend_failure([&] { auth.start_device_login(); }), (ErrorFields{INVALID_DEVICE})) << bound.key;
    }
}

TEST_F(AuthenticationTest, DevicePollsFollowTheCodesStatus) {
    answer({{"status", "pending"}});
    EXPECT_EQ(auth.poll_device_login("dev-1"), std::nullopt);
    EXPECT_EQ(transport->last().body, R"({"deviceCode":"dev-1"})");
    // A pending poll must not touch the store: nothing is deleted and nothing is saved.
    EXPECT_EQ(store->deletions(), 0);
    EXPECT_FALSE(store->secret());
    // Both states mean that the code can no longer be used, so they share one message asking for a
    // new one.
    for (const char* status : {"expired", "consumed"}) {
        answer({{"status", status}});
        EXPECT_EQ(backend_failure([&] { auth.poll_device_login("dev-1"); }),
                  (ErrorFields{"This sign-in code expired. Generate a new QR code."}));
    }
    Json approved = login_reply("2099-05-05T05:05:05.5Z");
    // A poll reply is accepted without "ok", which a password sign-in reply must have. Here the
    // status plays that part.
    approved.erase("ok");
    approved["status"] = "approved";
    answer(approved);
    EXPECT_EQ(auth.poll_device_login("dev-1"), parse_iso_datetime("2099-05-05T05:05:05.5Z")->instant());
    EXPECT_EQ(client->token_store.get_access_token()->value, "issued");
}

TEST_F(AuthenticationTest, InvalidDevicePollsStoreNothing) {
    Json approved = login_reply();
    approved.erase("ok");
    approved["status"] = "approved";
    Json no_token = approved;
    no_token.erase("accessToken");
    // The reply still has a usable token and expiry, so this checks that only a known status lets
    // the token be stored.
    Json other_status = approved;
    other_status["status"] = "granted";
    Json no_status = approved;
    no_status.erase("status");
    for (const Json& reply : {no_token, other_status, no_status, Json::array(), Json(7)}) {
        answer(reply);
        EXPECT_EQ(backend_failure([&] { auth.poll_device_login("dev-1"); }).message, INVALID_DEVICE) << reply;
    }
    EXPECT_FALSE(store->secret());
}

TEST_F(AuthenticationTest, LogoutClearsLocallyWithoutARequest) {
    sign_in();
    auth.logout_locally();
    EXPECT_FALSE(auth.signed_in());
    // Signing out twice must be harmless, as the second call finds no token.
    EXPECT_NO_THROW(auth.logout_locally());
    EXPECT_TRUE(transport->sent().empty());
}

TEST_F(AuthenticationTest, ASignOutDuringASignInLeavesTheLearnerSignedOut) {
    // The two promises fix the order: the worker reports that its request is in flight, the main
    // thread signs out, then the worker may go on. Without them the sign-out could come before the
    // sign-in began or after its token was stored.
    std::promise<void> in_flight;
    std::promise<void> signed_out;
    transport->during_transfer([&] {
        in_flight.set_value();
        signed_out.get_future().wait();
    });
    answer(login_reply());
    auto sign_in = std::async(std::launch::async, [&] { auth.login("a@b.c", "p"); });
    in_flight.get_future().wait();
    // A second AuthenticationClient over the same rest client signs out, so the cancellation has
    // to reach sign-ins begun through another instance.
    AuthenticationClient(client).logout_locally();
    signed_out.set_value();
    // get() rethrows what the worker threw. The reply itself was valid, so only the sign-out can
    // have stopped the token from being stored.
    EXPECT_THROW(sign_in.get(), RequestCancelled);
    EXPECT_FALSE(auth.signed_in());

    // The old hook must go before the next request: setting the same promise a second time would
    // throw.
    transport->during_transfer({});
    answer(login_reply());
    auth.login("a@b.c", "p");
    EXPECT_TRUE(auth.signed_in()) << "a sign-in started after the sign-out stores its token";
}

TEST_F(AuthenticationTest, ACancelledDeviceSignInStoresNothing) {
    Json approved = login_reply();
    approved.erase("ok");
    approved["status"] = "approved";
    // The hook runs on the calling thread inside the transfer, so the cancellation lands after the
    // poll was sent and before its reply is read. No second thread is needed.
    transport->during_transfer([this] { AuthenticationClient(client).cancel_pending_sign_ins(); });
    answer(approved);
    EXPECT_THROW(auth.poll_device_login("dev-1"), RequestCancelled);
    EXPECT_FALSE(store->secret());
}

TEST_F(AuthenticationTest, TokenStoreFailuresPassThrough) {
    // The reply is valid and the failure comes from saving the token. It must surface as a
    // PersistenceError, not as an invalid login.
    store->fail_writes("locked");
    answer(login_reply());
    EXPECT_THROW(auth.login("a@b.c", "p"), PersistenceError);
    store->fail_reads("locked");
    EXPECT_THROW(auth.signed_in(), PersistenceError);
}

}  // namespace
}  // namespace cantaro::backend
