#include "backend/configuration.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "foundation/exceptions.hpp"
#include "foundation/scoped_environment.hpp"

namespace cantaro::backend {
namespace {

using test_support::ScopedEnvironment;

constexpr const char* MALFORMED = "CANTARO_BACKEND_URL is malformed.";
constexpr const char* HTTPS_REQUIRED = "CANTARO_BACKEND_URL must use HTTPS outside local development.";
// The setting the learner gave, by its name, as the address settings are named.
constexpr const char* NOT_POSITIVE = "CANTARO_BACKEND_TIMEOUT_SECONDS must be positive.";

std::string configuration_failure(const std::string& url, double timeout = 45.0, bool development = false) {
    try {
        BackendConfiguration::validate(url, timeout, development);
    } catch (const ConfigurationError& error) {
        return error.what();
    }
    return "accepted";
}

struct BackendEnvironment : ::testing::Test {
    BackendEnvironment() {
        environment.unset("CANTARO_BACKEND_URL");
        environment.unset("CANTARO_BACKEND_TIMEOUT_SECONDS");
        environment.unset("CANTARO_ENV");
    }
    ScopedEnvironment environment;
};

TEST_F(BackendEnvironment, DefaultsToTheBuiltInHttpsAddress) {
    const auto configuration = BackendConfiguration::from_environment();
    EXPECT_EQ(configuration.base_url, BUILT_IN_BACKEND_URL);
    EXPECT_EQ(configuration.request_timeout, 45.0);
    environment.set("CANTARO_BACKEND_URL", "http://localhost:8000");
    EXPECT_EQ(configuration_failure("http://localhost:8000"), HTTPS_REQUIRED);
    EXPECT_THROW(BackendConfiguration::from_environment(), ConfigurationError);
}

TEST_F(BackendEnvironment, AnEmptyUrlCountsAsSetAndIsMalformed) {
    environment.set("CANTARO_BACKEND_URL", "");
    try {
        BackendConfiguration::from_environment();
        FAIL() << "accepted";
    } catch (const ConfigurationError& error) {
        EXPECT_STREQ(error.what(), MALFORMED);
    }
}

TEST_F(BackendEnvironment, DevelopmentIsTheLowerCasedUntrimmedEnvironmentName) {
    environment.set("CANTARO_BACKEND_URL", "http://localhost:8000/");
    const std::pair<const char*, bool> cases[] = {{"Dev", true},         {"LOCAL", true},
                                                  {"development", true}, {" dev", false},
                                                  {"production", false}, {"", false}};
    for (const auto& [name, accepted] : cases) {
        environment.set("CANTARO_ENV", name);
        if (accepted) {
            EXPECT_EQ(BackendConfiguration::from_environment().base_url, "http://localhost:8000") << name;
        } else {
            EXPECT_THROW(BackendConfiguration::from_environment(), ConfigurationError) << name;
        }
    }
    environment.set("CANTARO_ENV", "dev");
    EXPECT_THROW(BackendConfiguration::from_environment(false), ConfigurationError);
    environment.set("CANTARO_ENV", "production");
    EXPECT_NO_THROW(BackendConfiguration::from_environment(true));
}

TEST_F(BackendEnvironment, TimeoutTextIsReadAsAFiniteNumberAboveZero) {
    environment.set("CANTARO_BACKEND_URL", "https://backend.test");
    const std::pair<const char*, double> accepted[] = {
        {" 30 ", 30.0}, {"2.5", 2.5}, {"+7", 7.0}, {"1e2", 100.0}};
    for (const auto& [text, seconds] : accepted) {
        environment.set("CANTARO_BACKEND_TIMEOUT_SECONDS", text);
        EXPECT_EQ(BackendConfiguration::from_environment().request_timeout, seconds) << text;
    }
    for (const char* text : {"0", "-5", "nan", "-inf"}) {
        environment.set("CANTARO_BACKEND_TIMEOUT_SECONDS", text);
        try {
            BackendConfiguration::from_environment();
            ADD_FAILURE() << text << " accepted";
        } catch (const ConfigurationError& error) {
            EXPECT_STREQ(error.what(), NOT_POSITIVE) << text;
        }
    }
    for (const char* text : {"inf", "3601"}) {
        environment.set("CANTARO_BACKEND_TIMEOUT_SECONDS", text);
        EXPECT_THROW(BackendConfiguration::from_environment(), ConfigurationError) << text;
    }
    for (const char* text : {"abc", "", "1,5", "5s", "+-5"}) {
        environment.set("CANTARO_BACKEND_TIMEOUT_SECONDS", text);
        try {
            BackendConfiguration::from_environment();
            ADD_FAILURE() << text << " accepted";
        } catch (const ConfigurationError&) {
            ADD_FAILURE() << text << " is no number, not a configuration error";
        } catch (const std::invalid_argument&) {
        }
    }
}

TEST_F(BackendEnvironment, ABadTimeoutTextHidesABadUrlAndAMalformedUrlHidesABadTimeout) {
    environment.set("CANTARO_BACKEND_URL", "ftp://backend.test");
    environment.set("CANTARO_BACKEND_TIMEOUT_SECONDS", "abc");
    try {
        BackendConfiguration::from_environment();
        FAIL() << "accepted";
    } catch (const ConfigurationError&) {
        FAIL() << "the URL was examined first";
    } catch (const std::invalid_argument&) {
    }
    environment.set("CANTARO_BACKEND_TIMEOUT_SECONDS", "0");
    EXPECT_EQ(configuration_failure("ftp://backend.test", 0.0), MALFORMED);
}

TEST(BackendConfigurationTest, ValidationTable) {
    struct Case {
        const char* url;
        bool development;
        const char* outcome;  // the message, or the normalised base URL
    };
    const Case cases[] = {
        {"  https://backend.test///  ", false, "https://backend.test"},
        {"https://Backend.Test/prefix/", false, "https://Backend.Test/prefix"},
        {"HTTPS://backend.test:8443", false, "HTTPS://backend.test:8443"},
        {"http://LOCALHOST:9000", true, "http://LOCALHOST:9000"},
        {"http://127.0.0.1:9000", true, "http://127.0.0.1:9000"},
        {"http://[::1]:9000", true, "http://[::1]:9000"},
        {"http://127.0.0.2:9000", true, HTTPS_REQUIRED},
        {"http://backend.test", true, HTTPS_REQUIRED},
        {"http://localhost:9000", false, HTTPS_REQUIRED},
        {"https://user@backend.test", false, MALFORMED},
        {"https://user:secret@backend.test", false, MALFORMED},
        {"https://@backend.test", false, MALFORMED},
        {"https://backend.test?x=1", false, MALFORMED},
        {"https://backend.test#top", false, MALFORMED},
        {"ftp://backend.test", false, MALFORMED},
        {"https:", false, MALFORMED},
        {"https://", false, MALFORMED},
        {"https://:8443", false, MALFORMED},
        {"backend.test", false, MALFORMED},
        {"https://back end.test", false, MALFORMED},
        {"https://backend.test/a\nb", false, MALFORMED},
    };
    for (const auto& [url, development, outcome] : cases) {
        try {
            EXPECT_EQ(BackendConfiguration::validate(url, 45.0, development).base_url, outcome) << url;
        } catch (const ConfigurationError& error) {
            EXPECT_STREQ(error.what(), outcome) << url;
        }
    }
}

TEST(BackendConfigurationTest, AnUnclosedIpv6BracketIsAPlainValueError) {
    try {
        BackendConfiguration::validate("https://[::1/path");
        FAIL() << "accepted";
    } catch (const ConfigurationError&) {
        FAIL() << "expected the splitter's own error";
    } catch (const std::invalid_argument&) {
    }
}

TEST(BackendConfigurationTest, EndpointJoinsThePathAfterThePrefix) {
    const auto configuration = BackendConfiguration::validate("https://backend.test/v2/");
    EXPECT_EQ(configuration.endpoint("/api/auth/login"), "https://backend.test/v2/api/auth/login");
    EXPECT_EQ(configuration.endpoint("api/auth/login"), "https://backend.test/v2/api/auth/login");
    EXPECT_EQ(configuration.endpoint("//api//x"), "https://backend.test/v2/api//x");
    EXPECT_EQ(configuration.endpoint(""), "https://backend.test/v2/");
}

}  // namespace
}  // namespace cantaro::backend
