#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace cantaro {

using Json = nlohmann::ordered_json;

enum class JsonCharacters { Unicode, AsciiEscaped };

// Containers nested deeper than this are refused when reading a stored file
// or a backend answer: ours nest a few levels, and deeper ones would exhaust
// the stack later on (dumps, copies and conversions recurse).
inline constexpr int MAX_JSON_NESTING_DEPTH = 64;

// The one JSON text form of persisted files: 2-space indentation and a final
// newline; with AsciiEscaped every non-ASCII character becomes \uXXXX.
std::string to_json_text(const Json& value, JsonCharacters characters = JsonCharacters::Unicode);

// JSON text that is not a document we read: not JSON, not UTF-8, nested too
// deeply, holding a number out of range or (a stored file) led by a
// byte-order mark. The library's own error, where there is one, is the nested cause.
class InvalidJsonText : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses JSON text that nests no deeper than MAX_JSON_NESTING_DEPTH; raises InvalidJsonText.
Json parse_bounded_json(std::string_view text);

// Parses the text of a stored JSON file by the one rule every such file is
// read by: bounded, and without a byte-order mark; raises InvalidJsonText.
Json parse_stored_json(std::string_view text);

// The value as an int when it is a whole number in int's range; none otherwise.
std::optional<int> json_int(const Json& value);

}  // namespace cantaro
