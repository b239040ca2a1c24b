#pragma once

namespace cantaro {

// The second to fourth bytes of a UTF-8 character: a text cut before one of
// them would split a character.
inline bool is_utf8_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U;
}

}  // namespace cantaro
