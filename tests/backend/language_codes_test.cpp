#include "backend/language_codes.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace cantaro::backend {
namespace {

TEST(LanguageCodesTest, LocalesMapToSupportedCodes) {
    const std::pair<std::optional<std::string>, const char*> cases[] = {
        {std::nullopt, "en-US"}, {"", "en-US"},
        {"de_DE", "de-DE"},      {"DE-de", "de-DE"},
        {"fr_ca", "fr-CA"},      {"EN-gb", "en-GB"},
        {"de-AT", "de-DE"},      {"de_CH", "de-DE"},
        {"pt-PT", "pt-BR"},      {"es-MX", "es-ES"},
        {"en", "en-US"},         {"EN", "en-US"},
        {"zh-TW", "cmn-CN"},     {"zh-Hant-HK", "cmn-CN"},
        {"cmn", "cmn-CN"},       {"ar-EG", "ar-XA"},
        {"sw-KE", "en-US"},      {"el", "en-US"},
        {" de-DE", "en-US"},     {"en-US-x-private", "en-US"},
        {"es_us", "es-US"},      {"en-IN", "en-IN"},
    };
    for (const auto& [locale, code] : cases) {
        EXPECT_EQ(language_code_for_locale(locale), code) << locale.value_or("(absent)");
    }
}

TEST(LanguageCodesTest, EveryDefaultIsASupportedCode) {
    for (const auto& [language, code] : LANGUAGE_DEFAULTS) {
        EXPECT_NE(std::find(SUPPORTED_LANGUAGE_CODES.begin(), SUPPORTED_LANGUAGE_CODES.end(), code),
                  SUPPORTED_LANGUAGE_CODES.end())
            << language;
    }
}

}  // namespace
}  // namespace cantaro::backend
