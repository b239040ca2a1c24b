#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace cantaro {

using Json = nlohmann::ordered_json;

enum class JsonCharacters { Unicode, AsciiEscaped };

// Containers nested deeper than this are refused when reading a stored file:
// ours nest a few levels, and deeper ones would exhaust the stack later on.
inline constexpr int MAX_JSON_NESTING_DEPTH = 64;

// The one JSON text form of persisted files: 2-space indentation and a final
// newline; with AsciiEscaped every non-ASCII character becomes \uXXXX.
std::string to_json_text(const Json& value, JsonCharacters characters = JsonCharacters::Unicode);

// Text of a stored JSON file that is not a document we read: not JSON, not
// UTF-8, led by a byte-order mark, nested too deeply or holding a number out
// of range. The library's own error, where there is one, is the nested cause.
class InvalidJsonText : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses the text of a stored JSON file by the one rule every such file is
// read by; raises InvalidJsonText.
Json parse_stored_json(std::string_view text);

}  // namespace cantaro
