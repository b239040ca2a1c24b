/*
 * Checks how the application learns of a newer release: mapping a system name to a platform,
 * fetching and validating the advertised version, and comparing versions. The fetch tests script
 * replies on a fake backend and reduce the outcome to one string, which tells a returned version,
 * a rejected version and other failures apart. The certificate test starts a second backend over
 * TLS instead.
 */
#include "backend/app_version.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/backend_environment.hpp"
#include "support/fake_backend.hpp"

namespace cantaro::backend {
namespace {

using test_support::BackendTestEnvironment;
using test_support::FakeBackend;
using test_support::ScriptedReply;

constexpr const char* LATEST = "/api/app/latest-version";
constexpr const char* INVALID_VERSION = "Latest-version API returned an invalid version";

// The whole name must match, ignoring case. "Windows NT" and " windows" fall back to linux, so
// neither a matching start nor surrounding blanks are forgiven.
TEST(UpdatePlatformTest, NamesMapToTheServicesIdentifiers) {
    const std::pair<const char*, const char*> cases[] = {
        {"Windows", "windows"}, {"WINDOWS", "windows"},  {"Darwin", "macos"},
        {"iPadOS", "ipados"},   {"Linux", "linux"},      {"FreeBSD", "linux"},
        {"iOS", "linux"},       {"Windows NT", "linux"}, {" windows", "linux"},
    };
    for (const auto& [system, platform] : cases) {
        EXPECT_EQ(update_platform(system), platform) << system;
    }
    EXPECT_EQ(update_platform(""), "linux");
    EXPECT_EQ(update_platform(), "linux");
}

struct LatestVersionTest : ::testing::Test {
    FakeBackend site;
    BackendTestEnvironment environment{site};

    void answer(std::string body) { site.script("GET", LATEST, ScriptedReply{.body = std::move(body)}); }
    // Reduces a fetch to text: "returned 1.2.3" on success, the bare message for
    // std::invalid_argument, and "other: " plus the message for the rest. The
    // std::invalid_argument handler must come first, as the std::exception one would catch it too.
    std::string failure() {
        try {
            return "returned " + fetch_latest_version();
        } catch (const std::invalid_argument& error) {
            return error.what();
        } catch (const std::exception& error) {
            return std::string("other: ") + error.what();
        }
    }
};

TEST_F(LatestVersionTest, AsksForThisPlatformAndNamesTheApplication) {
    site.set_latest_version("1.2.3");
    EXPECT_EQ(fetch_latest_version(), "1.2.3");
    const auto request = site.requests_to(LATEST).at(0);
    EXPECT_EQ(request.query.at("os"), "linux");
    EXPECT_EQ(request.header("User-Agent"), "Cantaro/1.0.0");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("Authorization"), std::nullopt);
    // A system name given by the caller goes through the same mapping, so "Darwin" is sent as
    // macos.
    fetch_latest_version("Darwin");
    EXPECT_EQ(site.requests_to(LATEST).at(1).query.at("os"), "macos");
}

TEST_F(LatestVersionTest, OnlyAcceptableVersionsAreReturned) {
    for (const char* version : {"1.2.3", "10.0.0-beta.1", "1.2.3+build.7", "001.2.3"}) {
        answer(Json{{"version", version}}.dump());
        EXPECT_EQ(failure(), std::string("returned ") + version);
    }
    // A suffix after "-" or after "+" passes above, but "1.2.3-rc+1" with both is refused. Nothing
    // is trimmed: a leading blank or a trailing line break is enough to fail.
    for (const char* version :
         {"1.2.3-rc+1", "1.2.3-", "1.2", "1.2.3.4", "v1.2.3", " 1.2.3", "1.2.3\n", ""}) {
        answer(Json{{"version", version}}.dump());
        EXPECT_EQ(failure(), INVALID_VERSION) << version;
    }
    // "1.2.3-" has 6 characters, so this text is exactly MAX_VERSION_LENGTH long. One more "a"
    // must tip it into refusal.
    const std::string longest = "1.2.3-" + std::string(MAX_VERSION_LENGTH - 6, 'a');
    answer(Json{{"version", longest}}.dump());
    EXPECT_EQ(failure(), "returned " + longest);
    for (const auto& version : {longest + "a", "1.2.3-" + std::string(16000, 'a')}) {
        answer(Json{{"version", version}}.dump());
        EXPECT_EQ(failure(), INVALID_VERSION) << version.size();
    }
    // Valid JSON of the wrong shape: an array, a bare string, an object without the key, and a
    // number as the version. These count as invalid versions, not as parse failures.
    for (const char* body : {"[]", "\"1.2.3\"", "{}", "{\"version\": 123}"}) {
        answer(body);
        EXPECT_EQ(failure(), INVALID_VERSION) << body;
    }
}

TEST_F(LatestVersionTest, OtherFailuresKeepTheirOwnKind) {
    // One body is no JSON at all, the other is balanced but nested 8000 arrays deep. Both must end
    // in an ordinary exception other than std::invalid_argument.
    for (const std::string& body : {std::string("<html>maintenance</html>"),
                                    std::string(8000, '[') + std::string(8000, ']')}) {
        answer(body);
        EXPECT_TRUE(failure().starts_with("other: ")) << failure().substr(0, 200);
    }
    for (const int status : {404, 500}) {
        // The body carries an acceptable version, so only the status can cause the failure.
        site.script("GET", LATEST, ScriptedReply::json(status, {{"version", "9.9.9"}}));
        EXPECT_TRUE(failure().starts_with("other: ")) << status;
    }
    site.script("GET", LATEST, ScriptedReply{.hang = true});
    EXPECT_THROW(fetch_latest_version(std::nullopt, 0.3), TransportError);
    // Blanks alone are no JSON and would give an "other: " failure if parsed. The invalid-version
    // message therefore shows that the size limit is applied first.
    answer(std::string(MAX_VERSION_RESPONSE_BYTES + 1, ' '));
    EXPECT_EQ(failure(), INVALID_VERSION);
}

TEST_F(LatestVersionTest, AnUntrustedCertificateFails) {
    FakeBackend secure(FakeBackend::Security::SELF_SIGNED_TLS);
    replace_latest_version_endpoint(secure.base_url() + LATEST);
    try {
        fetch_latest_version(std::nullopt, FakeBackend::TLS_CLIENT_TIMEOUT_SECONDS);
        FAIL() << "trusted a self-signed certificate";
    } catch (const TransportError& error) {
        // The kind is checked because a timeout is a TransportError as well and would otherwise
        // pass for a refused certificate.
        EXPECT_EQ(error.kind, TransportError::Kind::TLS_FAILURE);
    }
}

TEST(VersionOrderTest, OnlyNewerReleasesAreUpdates) {
    // Parts compare as numbers, so 1.10.0 is above 1.9.9. A prerelease ranks below its release,
    // build text does not count, and leading zeros are ignored. Unparsable text, or a part too
    // large for 64 bits, is never an update.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"1.0.1", "1.0.0", true},          {"1.10.0", "1.9.9", true},
        {"2.0.0", "10.0.0", false},        {"1.0.0", "1.0.0", false},
        {"0.9.9", "1.0.0", false},         {"1.0.0-beta", "1.0.0", false},
        {"1.0.0", "1.0.0-beta", true},     {"1.0.1-rc.1", "1.0.0", true},
        {"1.0.0+build.2", "1.0.0", false}, {"001.0.1", "1.0.0", true},
        {"garbage", "1.0.0", false},       {"99999999999999999999.0.0", "1.0.0", false},
    };
    for (const auto& [advertised, current, newer] : cases) {
        EXPECT_EQ(is_newer_version(advertised, current), newer) << advertised << " vs " << current;
    }
    EXPECT_FALSE(is_newer_version(APP_VERSION));
}

}  // namespace
}  // namespace cantaro::backend
