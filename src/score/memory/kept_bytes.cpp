/*
 * Estimates the bytes a string or a JSON value takes: the object itself, then its heap blocks,
 * each with a fixed overhead. The JSON overload recurses into nested members, so the result covers
 * the whole tree.
 */
#include "score/memory/kept_bytes.hpp"

namespace cantaro::score {

std::size_t kept_bytes(const std::string& text) {
    // A short text lives inside the string itself.
    static const std::size_t inline_capacity = std::string().capacity();
    if (text.capacity() <= inline_capacity) {
        return sizeof(text);
    }
    // Capacity counts, not length, since the whole block is held; the extra byte is the
    // terminating null, which capacity leaves out.
    return sizeof(text) + HEAP_BLOCK_OVERHEAD_BYTES + text.capacity() + 1;
}

std::size_t kept_bytes(const nlohmann::ordered_json& value) {
    using Json = nlohmann::ordered_json;
    std::size_t bytes = sizeof(Json);
    switch (value.type()) {
        case Json::value_t::object: {
            const auto& object = value.get_ref<const Json::object_t&>();
            bytes += HEAP_BLOCK_OVERHEAD_BYTES + sizeof(object);
            if (object.capacity() > 0) {
                bytes += HEAP_BLOCK_OVERHEAD_BYTES + object.capacity() * sizeof(Json::object_t::value_type);
            }
            for (const auto& [key, member] : object) {
                // The block counted above already holds the key and member objects, so only what
                // they own beyond that is added.
                bytes += owned_bytes(key) + owned_bytes(member);
            }
            break;
        }
        case Json::value_t::array:
            bytes += HEAP_BLOCK_OVERHEAD_BYTES + kept_bytes(value.get_ref<const Json::array_t&>());
            break;
        case Json::value_t::string:
            bytes += HEAP_BLOCK_OVERHEAD_BYTES + kept_bytes(value.get_ref<const Json::string_t&>());
            break;
        default:
            break;
    }
    return bytes;
}

}  // namespace cantaro::score
