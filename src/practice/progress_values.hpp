#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/json_text.hpp"

namespace cantaro::practice {

// A number's integer value, truncated toward zero; a non-finite number counts as 0.
std::int64_t truncated(double value);

// The integer value of a stored value: numbers truncated toward zero, text that
// holds a whole number as that number, anything else (hand-edited files) 0.
std::int64_t integer_value(const Json& value);

// The object's text member under `key`, or empty text when it is missing or no text.
std::string text_of(const Json& object, const char* key);

// `text` cut to at most `max_bytes` bytes, before a character that would not fit whole.
std::string cut_text(const std::string& text, std::size_t max_bytes);

// A duration in whole seconds, halves to even, never below 0; a non-finite one counts as 0.
std::int64_t whole_seconds(double seconds);

}  // namespace cantaro::practice
