#pragma once

#include <string>
#include <string_view>

namespace cantaro {

// The second to fourth bytes of a UTF-8 character: a text cut before one of
// them would split a character.
inline bool is_utf8_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U;
}

// The text with every byte that does not belong to a well-formed UTF-8
// sequence replaced by U+FFFD: a score's text as it can travel as JSON and be
// shown to the learner.
std::string with_valid_utf8(std::string_view text);

}  // namespace cantaro
