#include "foundation/json_text.hpp"

#include <cstdint>
#include <exception>
#include <limits>

namespace cantaro {

namespace {
constexpr int JSON_INDENT = 2;
// The library would skip a byte-order mark silently; stored files carry none.
constexpr std::string_view UTF8_BYTE_ORDER_MARK = "\xEF\xBB\xBF";
}  // namespace

std::string to_json_text(const Json& value, JsonCharacters characters) {
    return value.dump(JSON_INDENT, ' ', characters == JsonCharacters::AsciiEscaped,
                      Json::error_handler_t::replace) +
           "\n";
}

Json parse_bounded_json(std::string_view text) {
    const auto bounded = [](int depth, Json::parse_event_t event, Json& /*parsed*/) {
        const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        if (opens && depth >= MAX_JSON_NESTING_DEPTH) {
            throw InvalidJsonText("The text nests deeper than " + std::to_string(MAX_JSON_NESTING_DEPTH) +
                                  " levels.");
        }
        return true;
    };
    try {
        return Json::parse(text, bounded);
    } catch (const Json::exception& error) {
        std::throw_with_nested(InvalidJsonText(std::string("The text is not valid JSON: ") + error.what()));
    }
}

Json parse_stored_json(std::string_view text) {
    if (text.starts_with(UTF8_BYTE_ORDER_MARK)) {
        throw InvalidJsonText("The text starts with a byte-order mark.");
    }
    return parse_bounded_json(text);
}

std::optional<int> json_int(const Json& value) {
    // is_number_integer() holds for unsigned numbers too.
    if (!value.is_number_integer()) {
        return std::nullopt;
    }
    const bool fits =
        value.is_number_unsigned()
            ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())
            : value.get<std::int64_t>() >= std::numeric_limits<int>::min() &&
                  value.get<std::int64_t>() <= std::numeric_limits<int>::max();
    return fits ? std::optional<int>(value.get<int>()) : std::nullopt;
}

}  // namespace cantaro
