/*
 * Draws 16 random bytes, overwrites the six bits that mark version and variant, and prints the
 * bytes as hexadecimal groups of 4, 2, 2, 2 and 6.
 */
#include "backend/uuid.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <random>

namespace cantaro::backend {

std::string random_uuid4() {
    std::random_device source;
    std::array<std::uint8_t, 16> bytes{};
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(source());
    }
    // The low four bits stay random: 0xAB becomes 0x4B, so the third group begins with '4'.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0FU) | 0x40U);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3FU) | 0x80U);  // RFC 4122 variant
    return fmt::format(
        "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:"
        "02x}",
        bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9],
        bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
}

}  // namespace cantaro::backend
