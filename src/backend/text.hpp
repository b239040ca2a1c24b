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

std::string lower_ascii(std::string_view text);

// `text` without every trailing "/".
std::string without_trailing_slashes(std::string text);

}  // namespace cantaro::backend
