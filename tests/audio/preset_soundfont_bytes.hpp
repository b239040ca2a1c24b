#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temporary_directory.hpp"

namespace cantaro::audio::test_support {

// A preset header as stored: the raw 20-byte name field (shorter is zero-padded).
struct RawPresetHeader {
    std::string name;
    int preset = 0;
    int bank = 0;
};

inline std::string little_endian(std::uint32_t value, int bytes) {
    std::string text;
    for (int i = 0; i < bytes; ++i) {
        text += static_cast<char>((value >> (8 * i)) & 0xFFU);
    }
    return text;
}

inline std::string riff_chunk(const std::string& id, const std::string& body) {
    return id + little_endian(static_cast<std::uint32_t>(body.size()), 4) + body;
}

inline std::string phdr_body(const std::vector<RawPresetHeader>& headers) {
    std::string body;
    for (const auto& header : headers) {
        std::string name = header.name.substr(0, 20);
        name.resize(20, '\0');
        body += name + little_endian(header.preset, 2) + little_endian(header.bank, 2) + std::string(14, '\0');
    }
    return body;
}

// A minimal SoundFont 2 structure: an INFO list and a pdta list whose phdr
// chunk holds `phdr` as given. Enough for the header reader, not for FluidSynth.
inline std::string soundfont_with_phdr(const std::string& phdr) {
    const std::string info = riff_chunk("LIST", "INFO" + riff_chunk("ifil", little_endian(2, 2) + little_endian(1, 2)));
    const std::string pdta = riff_chunk("LIST", "pdta" + riff_chunk("phdr", phdr));
    return riff_chunk("RIFF", "sfbk" + info + pdta);
}

// The headers followed by the terminal "EOP" record.
inline std::string soundfont_bytes(std::vector<RawPresetHeader> headers) {
    headers.push_back({"EOP", 0, 0});
    return soundfont_with_phdr(phdr_body(headers));
}

using cantaro::test_support::TemporaryDirectory;

}  // namespace cantaro::audio::test_support
