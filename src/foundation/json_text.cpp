#include "foundation/json_text.hpp"

namespace cantaro {

namespace {
constexpr int JSON_INDENT = 2;
}

std::string to_json_text(const Json& value, JsonCharacters characters) {
    return value.dump(JSON_INDENT, ' ', characters == JsonCharacters::AsciiEscaped,
                      Json::error_handler_t::replace) +
           "\n";
}

}  // namespace cantaro
