#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/records.hpp"

namespace cantaro::audio {

// One preset header of a SoundFont 2 file. The name is the 20-byte field up
// to its first zero byte, each byte decoded as Latin-1 into UTF-8 text.
struct PresetHeader {
    int bank = 0;
    int preset = 0;
    std::string name;

    bool operator==(const PresetHeader&) const = default;
};

// The preset headers of the "phdr" chunk (RIFF form "sfbk", list "pdta"), in
// file order, every record included. Every chunk size is checked against the
// bytes that hold it, as the path may name any file. Throws
// std::runtime_error describing the damage, or std::system_error when the
// file cannot be read.
std::vector<PresetHeader> read_preset_headers(const std::filesystem::path& path);

}  // namespace cantaro::audio

template <>
struct std::hash<cantaro::audio::PresetHeader> {
    std::size_t operator()(const cantaro::audio::PresetHeader& h) const {
        return cantaro::hash_fields(h.bank, h.preset, h.name);
    }
};
