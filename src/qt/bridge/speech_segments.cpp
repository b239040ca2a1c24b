#include "qt/bridge/speech_segments.hpp"

#include <QStringList>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "backend/coaching.hpp"
#include "foundation/exceptions.hpp"
#include "qt/bridge/catalog_text.hpp"

namespace cantaro::qt {
namespace {

// The spelled measure numbers, from 1.
constexpr std::array<const char*, 20> NUMBER_WORDS{
    "one",     "two",     "three",     "four",     "five",    "six",     "seven",
    "eight",   "nine",    "ten",       "eleven",   "twelve",  "thirteen", "fourteen",
    "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty"};
// Words that point at a place in the piece: a sentence holding one speaks of every focus measure.
constexpr std::array<const char*, 5> LOCATION_WORDS{"measure", "passage", "section", "drill", "loop"};

std::optional<int> in_int_range(double value) {
    if (!std::isfinite(value) || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

// An integer, a number cut toward zero, or text holding a whole decimal number.
std::optional<int> whole_measure(const Json& value) {
    if (value.is_number_integer()) {
        return in_int_range(value.get<double>());
    }
    if (value.is_number_float()) {
        return in_int_range(std::trunc(value.get<double>()));
    }
    if (!value.is_string()) {
        return std::nullopt;
    }
    const std::string text = value.get<std::string>();
    const auto digits = QString::fromStdString(text).trimmed().toStdString();
    const char* begin = digits.data() + (digits.starts_with('+') ? 1 : 0);
    const char* end = digits.data() + digits.size();
    int number = 0;
    const auto [stop, error] = std::from_chars(begin, end, number);
    if (error != std::errc() || stop != end || begin == end) {
        return std::nullopt;
    }
    return number;
}

// Every element as a whole measure number; none when one of them is not.
std::optional<std::vector<int>> whole_measures(const Json& values) {
    std::vector<int> measures;
    for (const auto& value : values) {
        const auto measure = whole_measure(value);
        if (!measure) {
            return std::nullopt;
        }
        measures.push_back(*measure);
    }
    return measures;
}

// The reply's own spoken segments that carry text and readable measures.
std::vector<SpeechSegment> reply_segments(const Json& coaching) {
    std::vector<SpeechSegment> segments;
    const auto listed = coaching.find("speech_segments");
    if (listed == coaching.end() || !listed->is_array()) {
        return segments;
    }
    for (const auto& entry : *listed) {
        if (!entry.is_object()) {
            continue;
        }
        const auto spoken = entry.find("text_to_speech");
        const QString text = spoken != entry.end() && spoken->is_string()
                                 ? QString::fromStdString(spoken->get<std::string>()).trimmed()
                                 : QString();
        const auto named = entry.find("measures");
        const Json measures = named == entry.end() ? Json::array() : *named;
        if (text.isEmpty() || !measures.is_array()) {
            continue;
        }
        if (auto numbers = whole_measures(measures)) {
            segments.push_back({text, std::move(*numbers)});
        }
    }
    return segments;
}

// A coaching text that is absent, null or empty reads as empty; any other non-text fails.
QString optional_text(const Json& coaching, const char* key) {
    const auto found = coaching.find(key);
    if (found == coaching.end() || found->is_null()) {
        return {};
    }
    if (!found->is_string()) {
        throw ValidationError(std::string("The coaching reply's ") + key + " is not text.");
    }
    return QString::fromStdString(found->get<std::string>());
}

QString spoken_source(const Json& coaching) {
    const auto message = coaching.find("teacher_message");
    if (message != coaching.end() && message->is_string() && !message->get<std::string>().empty()) {
        return QString::fromStdString(message->get<std::string>()).trimmed();
    }
    QStringList parts;
    for (const char* key : {"summary", "recommendation"}) {
        if (const auto text = optional_text(coaching, key); !text.isEmpty()) {
            parts.append(text);
        }
    }
    return parts.join(QLatin1Char(' ')).trimmed();
}

bool ends_sentence(QChar character) {
    return character == QLatin1Char('.') || character == QLatin1Char('!') || character == QLatin1Char('?');
}

// Splits at each run of white space that follows a full stop, exclamation or question mark.
QStringList sentences_of(const QString& text) {
    QStringList sentences;
    qsizetype start = 0;
    for (qsizetype at = 1; at < text.size(); ++at) {
        if (!text[at].isSpace() || !ends_sentence(text[at - 1])) {
            continue;
        }
        sentences.append(text.mid(start, at - start).trimmed());
        while (at < text.size() && text[at].isSpace()) {
            ++at;
        }
        start = at;
    }
    sentences.append(text.mid(start).trimmed());
    sentences.removeAll(QString());
    return sentences.isEmpty() ? QStringList{text} : sentences;
}

bool is_word_character(const QString& text, qsizetype at) {
    return at >= 0 && at < text.size() && (text[at].isLetterOrNumber() || text[at] == QLatin1Char('_'));
}

bool has_whole_word(const QString& text, const QString& word) {
    for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
        if (!is_word_character(text, at - 1) && !is_word_character(text, at + word.size())) {
            return true;
        }
    }
    return false;
}

bool mentions(const QString& lowered, int measure) {
    if (has_whole_word(lowered, QString::number(measure))) {
        return true;
    }
    return measure >= 1 && measure <= static_cast<int>(NUMBER_WORDS.size()) &&
           has_whole_word(lowered, QLatin1String(NUMBER_WORDS[static_cast<std::size_t>(measure - 1)]));
}

bool names_a_place(const QString& lowered) {
    for (const char* word : LOCATION_WORDS) {
        if (lowered.contains(QLatin1String(word))) {
            return true;
        }
    }
    return false;
}

std::vector<int> focus_measures(const Json& coaching) {
    const auto focus = coaching.find("focus_measures");
    if (focus == coaching.end() || focus->is_null()) {
        return {};
    }
    auto measures = focus->is_array() ? whole_measures(*focus) : std::nullopt;
    if (!measures) {
        throw ValidationError("The coaching reply's focus measures are not whole numbers.");
    }
    return std::move(*measures);
}

std::vector<SpeechSegment> sentence_segments(const Json& coaching) {
    const QStringList sentences = sentences_of(spoken_source(coaching));
    const std::vector<int> focus = focus_measures(coaching);
    std::vector<SpeechSegment> segments;
    for (const QString& sentence : sentences) {
        const QString lowered = fold_case(sentence);
        std::vector<int> measures;
        for (const int measure : focus) {
            if (mentions(lowered, measure)) {
                measures.push_back(measure);
            }
        }
        if (measures.empty() && names_a_place(lowered)) {
            measures = focus;
        }
        segments.push_back({sentence, std::move(measures)});
    }
    return segments;
}

}  // namespace

std::vector<SpeechSegment> feedback_speech_segments(const Json& coaching) {
    if (!coaching.is_object()) {
        throw ValidationError("The coaching reply is not a map.");
    }
    auto segments = reply_segments(coaching);
    if (segments.empty()) {
        segments = sentence_segments(coaching);
    }
    if (segments.size() > backend::MAX_SPEECH_SEGMENTS) {
        segments.resize(backend::MAX_SPEECH_SEGMENTS);
    }
    return segments;
}

}  // namespace cantaro::qt
