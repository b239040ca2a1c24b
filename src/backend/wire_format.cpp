/*
 * Turns JSON values into request text and reads values out of answers. Writing checks the whole
 * tree before it serialises, while the reading helpers work on a parsed value and treat a missing
 * member as a null pointer, so that a lookup can be passed straight on to the text conversion.
 */
#include "backend/wire_format.hpp"

#include <cmath>
#include <stdexcept>

namespace cantaro::backend {
namespace {

void require_finite_numbers(const Json& value) {
    if (value.is_number_float() && !std::isfinite(value.get<double>())) {
        throw std::invalid_argument("Out of range float values are not JSON compliant.");
    }
    if (value.is_structured()) {
        // Iterating an object visits its member values, so nested numbers are reached at any
        // depth.
        for (const auto& element : value) {
            require_finite_numbers(element);
        }
    }
}

}  // namespace

std::string compact_json(const Json& value) {
    // This must come before the dump, which would write NaN and infinities as null instead of
    // failing.
    require_finite_numbers(value);
    try {
        return value.dump(-1, ' ', true);
    } catch (const Json::type_error& error) {
        throw std::invalid_argument(error.what());
    }
}

Json decode_answer(std::string_view body) {
    return body.empty() ? Json::object() : parse_bounded_json(body);
}

bool is_set(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return false;
        case Json::value_t::boolean:
            return value.get<bool>();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return value.get<double>() != 0.0;
        case Json::value_t::string:
            // Only the length counts, so the texts "0" and "false" are set.
            return !value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object:
            return !value.empty();
        default:
            return true;
    }
}

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    // The pointer leads into the given object and is valid only as long as that object keeps the
    // member.
    return found == object.end() ? nullptr : &*found;
}

std::string log_text(const std::optional<std::string>& value) {
    return value.value_or("none");
}

std::optional<std::string> optional_text(const Json* value) {
    if (value == nullptr || value->is_null()) {
        return std::nullopt;
    }
    // A string comes back without quotes; dumping it would add them. The number 5 becomes "5".
    return value->is_string() ? value->get<std::string>() : value->dump();
}

}  // namespace cantaro::backend
