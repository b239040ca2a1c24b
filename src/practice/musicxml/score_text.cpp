/*
 * Cleans and parses the short strings met in a score, and words the refusals shown when a score
 * can't be used. The parsers answer text without a usable value with nullopt instead of throwing.
 * The strict parse_integer does the conversion for parse_leading_integer, while find_number and
 * find_plain_number share one scan and differ only over exponents. Messages are layered too: a
 * subject is worded first and then set into a whole sentence, so the same kind of fault reads
 * alike for a named file and for bytes in memory.
 */
#include "practice/musicxml/score_text.hpp"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <utility>

#include "foundation/atomic_file.hpp"
#include "foundation/paths.hpp"
#include "practice/musicxml/score_reader.hpp"

namespace cantaro::practice::musicxml {
namespace {

// The cast matters here and below: the C character functions are undefined for negative values,
// which bytes above 127 become where char is signed.
bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::string_view trim_text(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string collapse_blanks(std::string_view text) {
    std::string collapsed;
    bool pending_blank = false;
    for (const char c : trim_text(text)) {
        if (is_blank(c)) {
            pending_blank = true;
            continue;
        }
        // A blank is written only once a visible character follows it, so a run of any length
        // leaves one: "a \n b" becomes "a b".
        if (pending_blank) {
            collapsed.push_back(' ');
            pending_blank = false;
        }
        collapsed.push_back(c);
    }
    return collapsed;
}

std::string lower_text(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        // Folding goes byte by byte, so a letter that UTF-8 spreads over several bytes is not
        // folded as one character.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lowered;
}

std::optional<long long> parse_integer(std::string_view text) {
    text = trim_text(text);
    // std::from_chars accepts a leading minus but no plus, so the plus has to go first.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    long long value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    // Stopping short of the end means something other than digits followed, so "12a" is refused
    // here; a number too big for long long is refused through the error code.
    if (error != std::errc() || ptr != end || text.empty()) {
        return std::nullopt;
    }
    return value;
}

std::optional<int> parse_leading_integer(std::string_view text) {
    text = trim_text(text);
    std::size_t length = (!text.empty() && (text.front() == '-' || text.front() == '+')) ? 1 : 0;
    // Kept so that a sign without digits can be told from a number: for "+" both lengths are 1 and
    // there is no value.
    const std::size_t sign_length = length;
    while (length < text.size() && is_digit(text[length])) {
        ++length;
    }
    if (length == sign_length) {
        return std::nullopt;
    }
    const auto value = parse_integer(text.substr(0, length));
    // The digits may fit long long and still not int; such a number gives no value rather than a
    // truncated one.
    if (!value || *value > std::numeric_limits<int>::max() || *value < std::numeric_limits<int>::min()) {
        return std::nullopt;
    }
    return static_cast<int>(*value);
}

namespace {

// The first decimal number of the text, with where its digits end.
std::optional<std::pair<double, std::size_t>> first_number(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!is_digit(text[i])) {
            continue;
        }
        std::size_t end = i;
        // The run takes in every dot. For "1.2.3" the conversion stops at the second dot and gives
        // 1.2, while the end reported lies after the final 3.
        while (end < text.size() && (is_digit(text[end]) || text[end] == '.')) {
            ++end;
        }
        // A minus counts only directly before the first digit: "-5" is negative, "- 5" is not.
        const bool negative = i > 0 && text[i - 1] == '-';
        // strtod needs a terminated string, which a view doesn't promise. Cutting the copy at the
        // run's end also keeps strtod from reading an exponent, so "1e3" gives 1 here and the
        // caller can look at what follows.
        const std::string digits(text.substr(i, end - i));
        const double value = std::strtod(digits.c_str(), nullptr);
        return std::pair{negative ? -value : value, end};
    }
    return std::nullopt;
}

}  // namespace

std::optional<double> find_number(std::string_view text) {
    const auto found = first_number(text);
    return found ? std::optional(found->first) : std::nullopt;
}

std::optional<double> find_plain_number(std::string_view text) {
    const auto found = first_number(text);
    if (!found) {
        return std::nullopt;
    }
    const std::string_view after = text.substr(found->second);
    // An "e" counts as an exponent only with a digit or sign after it: "1e3" and "1e-3" are
    // refused, but "2em" still gives 2.
    const bool exponent = !after.empty() && (after[0] == 'e' || after[0] == 'E') && after.size() > 1 &&
                          (is_digit(after[1]) || after[1] == '+' || after[1] == '-');
    return exponent ? std::nullopt : std::optional(found->first);
}

std::string score_subject(const std::filesystem::path& file) {
    return file.empty() ? std::string("The score") : "The score " + shown_file_name(file);
}

std::string file_subject(const std::filesystem::path& file) {
    return file.empty() ? std::string("The file") : "The file " + shown_file_name(file);
}

std::string damaged_score_refusal(std::string_view subject, std::string_view fault, std::string_view reason) {
    return reason.empty() ? fmt::format("{} is damaged: {}.", subject, fault)
                          : fmt::format("{} is damaged: {} ({}).", subject, fault, reason);
}

std::string damaged_measure_refusal(std::string_view measure_number, std::string_view reason) {
    // No file is known at this point, so the subject is the bare "The score" and the measure alone
    // tells where the fault lies.
    const std::string measure =
        measure_number.empty() ? std::string("a measure") : fmt::format("measure {}", measure_number);
    return damaged_score_refusal(score_subject({}), measure + " cannot be read", reason);
}

std::string malformed_score_refusal(const std::filesystem::path& file, std::string_view description,
                                    std::ptrdiff_t offset) {
    return damaged_score_refusal(score_subject(file), "its text is not well-formed",
                                 fmt::format("{} at byte {}", description, offset));
}

std::string too_large_refusal(std::string_view subject, std::string_view what) {
    return fmt::format("{} is too large for Cantaro to show: it has {}. Choose a shorter or simpler score.",
                       subject, what);
}

std::string unreadable_score_file(const std::filesystem::path& file, const std::error_code& error) {
    constexpr std::uintmax_t BYTES_PER_MEGABYTE = 1024U * 1024U;
    const std::string subject = file_subject(file);
    if (error == not_a_regular_file()) {
        return subject + " is no ordinary file, so no score can be read from it.";
    }
    // Comparing with std::errc goes by the meaning of the error, so a system's own code for the
    // same failure matches as well.
    if (error == std::errc::is_a_directory) {
        return subject + " is a folder, not a score.";
    }
    if (error == std::errc::no_such_file_or_directory) {
        return subject + " is no longer in the lessons folder.";
    }
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
        return subject + " may not be read: its permissions keep Cantaro out.";
    }
    if (error == std::errc::file_too_large) {
        // Derived from the reader's limit so that message and limit stay in step: 64 * 1024 * 1024
        // bytes shows as 64 MB.
        return subject + " is larger than a score file can be (" +
               std::to_string(MAX_SCORE_FILE_BYTES / BYTES_PER_MEGABYTE) + " MB at most).";
    }
    // Errors without a wording of their own fall through to the system's text.
    return subject + " could not be read (" + error.message() + ").";
}

}  // namespace cantaro::practice::musicxml
