#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/json_text.hpp"

namespace cantaro::backend {

// Compact JSON in ASCII: no blanks, non-ASCII as \u escapes of UTF-16 code
// units. std::invalid_argument for a non-finite number or text that is not UTF-8.
std::string compact_json(const Json& value);

// An answer body as JSON: an empty body stands for an empty object; any other
// is read by the nesting bound of every JSON text from outside. InvalidJsonText otherwise.
Json decode_answer(std::string_view body);

// A reply value counts as set unless it is null, false, zero, "", [] or {}.
bool is_set(const Json& value);

// The member `key` of an object, or nullptr.
const Json* member(const Json& object, std::string_view key);

// How a log line writes a value: "none" when absent.
std::string log_text(const std::optional<std::string>& value);

// A wire value as text: nullopt when missing or null, other non-text values in their JSON form.
std::optional<std::string> optional_text(const Json* value);

}  // namespace cantaro::backend
