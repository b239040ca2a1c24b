#include "score/input/musicxml_source.hpp"

#include <charconv>
#include <system_error>

#include "foundation/atomic_file.hpp"
#include "foundation/paths.hpp"
#include "practice/musicxml/score_archive.hpp"
#include "practice/musicxml/score_reader.hpp"

namespace cantaro::score {

std::optional<std::int64_t> printed_measure_number(std::string_view text) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        ++digits;
    }
    std::int64_t number = 0;
    const auto result = std::from_chars(text.data(), text.data() + digits, number);
    if (digits == 0 || result.ec != std::errc{}) {
        return std::nullopt;
    }
    return number;
}

std::string read_file_bytes(const std::filesystem::path& path) {
    try {
        return read_file(path, practice::musicxml::MAX_SCORE_FILE_BYTES);
    } catch (const std::system_error& error) {
        throw std::filesystem::filesystem_error("Cannot read file", path, error.code());
    }
}

namespace {

std::exception_ptr zip_archive_error(const std::string& message) {
    return std::make_exception_ptr(ZipArchiveError(message));
}

constexpr practice::musicxml::ZipWording ZIP_WORDING =
    practice::musicxml::score_archive_wording(zip_archive_error);

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence that starts the text, 0 when it
// starts with none (the ranges of the Unicode standard's table of
// well-formed byte sequences: no overlong forms, surrogates or values past
// U+10FFFF).
std::size_t utf8_sequence_length(std::string_view text) {
    const auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        second_low = lead == 0xE0 ? 0xA0 : second_low;
        second_high = lead == 0xED ? 0x9F : second_high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        second_low = lead == 0xF0 ? 0x90 : second_low;
        second_high = lead == 0xF4 ? 0x8F : second_high;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < second_low || byte(1) > second_high) {
        return 0;
    }
    for (std::size_t index = 2; index < length; ++index) {
        if (byte(index) < 0x80 || byte(index) > 0xBF) {
            return 0;
        }
    }
    return length;
}

}  // namespace

practice::musicxml::ZipArchive open_zip_archive(std::string_view bytes, const std::filesystem::path& path) {
    return practice::musicxml::ZipArchive::open_bytes(bytes, ZIP_WORDING, shown_file_name(path));
}

std::string with_valid_utf8(std::string_view text) {
    std::string valid;
    valid.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = utf8_sequence_length(text);
        if (length == 0) {
            valid += REPLACEMENT_CHARACTER;
            text.remove_prefix(1);
        } else {
            valid += text.substr(0, length);
            text.remove_prefix(length);
        }
    }
    return valid;
}

}  // namespace cantaro::score
