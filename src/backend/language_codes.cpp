/*
 * Maps a locale or language tag to a supported speech code in three steps: the exact tag, then the
 * default for its language, then a fixed fallback. Both tables are searched in order and hold few
 * entries, so a plain scan does.
 */
#include "backend/language_codes.hpp"

#include <algorithm>

#include "backend/text.hpp"

namespace cantaro::backend {
namespace {

constexpr std::string_view FALLBACK_LANGUAGE_CODE = "en-US";

}  // namespace

const std::array<std::string_view, 30> SUPPORTED_LANGUAGE_CODES{
    "ar-XA", "bn-IN", "cmn-CN", "de-DE", "en-AU", "en-GB", "en-IN", "en-US", "es-ES", "es-US",
    "fr-CA", "fr-FR", "gu-IN",  "hi-IN", "id-ID", "it-IT", "ja-JP", "kn-IN", "ko-KR", "ml-IN",
    "mr-IN", "nl-NL", "pl-PL",  "pt-BR", "ru-RU", "ta-IN", "te-IN", "th-TH", "tr-TR", "vi-VN"};

// Keys must be lower case, since they are compared with folded text, and each value must also
// appear in SUPPORTED_LANGUAGE_CODES, as it is returned unchecked.
const std::array<std::pair<std::string_view, std::string_view>, 26> LANGUAGE_DEFAULTS{{
    {"de", "de-DE"}, {"en", "en-US"}, {"es", "es-ES"}, {"fr", "fr-FR"},  {"hi", "hi-IN"},   {"pt", "pt-BR"},
    {"ar", "ar-XA"}, {"id", "id-ID"}, {"it", "it-IT"}, {"ja", "ja-JP"},  {"tr", "tr-TR"},   {"vi", "vi-VN"},
    {"bn", "bn-IN"}, {"gu", "gu-IN"}, {"kn", "kn-IN"}, {"ml", "ml-IN"},  {"mr", "mr-IN"},   {"ta", "ta-IN"},
    {"te", "te-IN"}, {"nl", "nl-NL"}, {"ko", "ko-KR"}, {"zh", "cmn-CN"}, {"cmn", "cmn-CN"}, {"pl", "pl-PL"},
    {"ru", "ru-RU"}, {"th", "th-TH"},
}};

// The codes and the language keys are ASCII, so folding ASCII letters finds every match.
std::string language_code_for_locale(const std::optional<std::string>& locale) {
    // A missing locale becomes empty text, matches neither table and ends at the fallback.
    std::string normalized = locale.value_or("");
    std::replace(normalized.begin(), normalized.end(), '_', '-');
    const std::string folded = lower_ascii(normalized);
    const auto exact = std::find_if(SUPPORTED_LANGUAGE_CODES.begin(), SUPPORTED_LANGUAGE_CODES.end(),
                                    [&folded](std::string_view code) { return lower_ascii(code) == folded; });
    if (exact != SUPPORTED_LANGUAGE_CODES.end()) {
        // Returns the table's spelling, so "EN_gb" gives "en-GB".
        return std::string(*exact);
    }
    // Without a "-" the whole text is the language. "pt_PT" has no exact match, is cut to "pt" and
    // gives "pt-BR".
    const std::string language = folded.substr(0, folded.find('-'));
    const auto fallback = std::find_if(LANGUAGE_DEFAULTS.begin(), LANGUAGE_DEFAULTS.end(),
                                       [&language](const auto& entry) { return entry.first == language; });
    return std::string(fallback != LANGUAGE_DEFAULTS.end() ? fallback->second : FALLBACK_LANGUAGE_CODE);
}

}  // namespace cantaro::backend
