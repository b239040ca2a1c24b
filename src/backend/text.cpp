/*
 * Text helpers that work on UTF-8 bytes without converting the whole string. The white space
 * functions step through the text one decoded code point at a time, and a byte that decodes to
 * nothing counts as one unit of ordinary text. Counting and cutting need no decoding: they look at
 * which bytes are continuation bytes.
 */
#include "backend/text.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "foundation/utf8.hpp"

namespace cantaro::backend {
namespace {

constexpr std::array<char32_t, 29> WHITE_SPACE{
    U'\t',     U'\n',     U'\v',     U'\f',     U'\r',     U'\x1c',   U'\x1d',   U'\x1e',
    U'\x1f',   U' ',      U'\x85',   U'\xa0',   U'\u1680', U'\u2000', U'\u2001', U'\u2002',
    U'\u2003', U'\u2004', U'\u2005', U'\u2006', U'\u2007', U'\u2008', U'\u2009', U'\u200a',
    U'\u2028', U'\u2029', U'\u202f', U'\u205f', U'\u3000'};

constexpr std::string_view ELLIPSIS = "\u2026";
constexpr unsigned char FIRST_PRINTABLE_ASCII = 0x20;
constexpr unsigned char ASCII_DELETE = 0x7F;

struct CodePoint {
    std::optional<char32_t> value;  // nullopt for a byte that starts no UTF-8 sequence
    // At least 1 even for an undecodable byte, so loops that step by it move forward and end.
    std::size_t length = 1;
};

// `position` must lie inside `text`. The lead byte gives the length and the top bits, and each
// continuation byte adds six more: E3 80 80 starts with 3, becomes 0xC0, then 0x3000, the
// ideographic space.
CodePoint decode_at(std::string_view text, std::size_t position) {
    const auto lead = static_cast<unsigned char>(text[position]);
    std::size_t length = 0;
    char32_t value = 0;
    if (lead < 0x80U) {
        return {lead, 1};
    }
    if ((lead & 0xE0U) == 0xC0U) {
        length = 2;
        value = lead & 0x1FU;
    } else if ((lead & 0xF0U) == 0xE0U) {
        length = 3;
        value = lead & 0x0FU;
    } else if ((lead & 0xF8U) == 0xF0U) {
        length = 4;
        value = lead & 0x07U;
    } else {
        return {};
    }
    // A sequence cut off by the end of the text; its lead byte alone is then taken as undecodable.
    if (position + length > text.size()) {
        return {};
    }
    for (std::size_t offset = 1; offset < length; ++offset) {
        const char byte = text[position + offset];
        if (!is_utf8_continuation(byte)) {
            return {};
        }
        value = (value << 6U) | (static_cast<unsigned char>(byte) & 0x3FU);
    }
    return {value, length};
}

// `length` is set whatever the answer, because callers use it to reach the next code point.
bool space_at(std::string_view text, std::size_t position, std::size_t& length) {
    const CodePoint point = decode_at(text, position);
    length = point.length;
    return point.value && is_white_space(*point.value);
}

}  // namespace

bool is_white_space(char32_t character) {
    return std::find(WHITE_SPACE.begin(), WHITE_SPACE.end(), character) != WHITE_SPACE.end();
}

std::string trimmed(std::string_view text) {
    std::size_t begin = 0;
    std::size_t length = 0;
    while (begin < text.size() && space_at(text, begin, length)) {
        begin += length;
    }
    // Starting at `begin` makes text of nothing but white space come out empty.
    std::size_t end = begin;
    for (std::size_t position = begin; position < text.size(); position += length) {
        if (!space_at(text, position, length)) {
            // Moves past each code point that is not white space, so inner gaps stay and the last
            // run is dropped: for "  a b " `begin` is 2, `end` becomes 3 and then 5, and the
            // result is "a b".
            end = position + length;
        }
    }
    return std::string(text.substr(begin, end - begin));
}

bool is_blank(std::string_view text) {
    return trimmed(text).empty();
}

bool has_white_space(std::string_view text) {
    std::size_t length = 0;
    for (std::size_t position = 0; position < text.size(); position += length) {
        if (space_at(text, position, length)) {
            return true;
        }
    }
    return false;
}

std::size_t code_point_count(std::string_view text) {
    // Each code point has exactly one byte that is not a continuation byte, so "é" (C3 A9) counts
    // as 1.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char byte) {
        return !is_utf8_continuation(byte);
    }));
}

std::string truncated(std::string_view text, std::size_t max_code_points) {
    if (code_point_count(text) <= max_code_points) {
        return std::string(text);
    }
    std::size_t kept = 0;
    std::size_t end = 0;
    for (; end < text.size(); ++end) {
        // Stops at the first byte of the code point that the ellipsis replaces, so no sequence is
        // split. With "abcde" and a limit of 3, `kept` is 2 at "c", `end` is 2 and the result is
        // "ab…". A limit of 0 would make the subtraction wrap around.
        if (!is_utf8_continuation(text[end]) && kept++ == max_code_points - 1) {
            break;
        }
    }
    return std::string(text.substr(0, end)).append(ELLIPSIS);
}

bool is_header_text(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char byte) {
        // Where char is signed, bytes from 0x80 up are negative and would fall below 0x20; the
        // cast lets non-ASCII text pass.
        const auto value = static_cast<unsigned char>(byte);
        return value < FIRST_PRINTABLE_ASCII || value == ASCII_DELETE;
    });
}

std::string lower_ascii(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](char character) {
        // Changes A to Z and nothing else, whatever the locale, so the bytes of longer UTF-8
        // sequences stay intact.
        return character >= 'A' && character <= 'Z' ? static_cast<char>(character - 'A' + 'a') : character;
    });
    return lowered;
}

std::string without_trailing_slashes(std::string text) {
    // Text made up of slashes alone becomes empty.
    while (text.ends_with('/')) {
        text.pop_back();
    }
    return text;
}

}  // namespace cantaro::backend
