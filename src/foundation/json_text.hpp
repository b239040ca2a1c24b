#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace cantaro {

using Json = nlohmann::ordered_json;

enum class JsonCharacters { Unicode, AsciiEscaped };

// The one JSON text form of persisted files: 2-space indentation and a final
// newline; with AsciiEscaped every non-ASCII character becomes \uXXXX.
std::string to_json_text(const Json& value, JsonCharacters characters = JsonCharacters::Unicode);

}  // namespace cantaro
