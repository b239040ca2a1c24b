#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cantaro::backend {

// Unicode white space, as the backend's own checks count it.
bool is_white_space(char32_t character);

// `text` without white space at both ends; bytes that are not UTF-8 count as text.
std::string trimmed(std::string_view text);
bool is_blank(std::string_view text);
bool has_white_space(std::string_view text);

// Length in Unicode code points.
std::size_t code_point_count(std::string_view text);

// `text` with at most `max_code_points` code points: a longer text is cut,
// its last kept code point an ellipsis. `max_code_points` is at least 1.
std::string truncated(std::string_view text, std::size_t max_code_points);

// True when no byte of `text` is a control character (line breaks, NUL and
// DEL included), so it can stand in a request header's value.
bool is_header_text(std::string_view text);

std::string lower_ascii(std::string_view text);

// `text` without every trailing "/".
std::string without_trailing_slashes(std::string text);

}  // namespace cantaro::backend
