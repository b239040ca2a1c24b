#pragma once

// Read ornament metadata directly from MusicXML: the score model does not carry
// the turns, inverted mordents and trills that playback realises as notes.

#include <cstdint>
#include <filesystem>
#include <pugixml.hpp>
#include <string>
#include <unordered_map>

#include "foundation/records.hpp"

namespace cantaro::practice {

// Members of a compressed MusicXML archive larger than this are refused.
inline constexpr std::uint64_t MAX_MXL_MEMBER_BYTES = 64U * 1024U * 1024U;
// Plain MusicXML files larger than this are refused.
inline constexpr std::uintmax_t MAX_MUSICXML_FILE_BYTES = 64U * 1024U * 1024U;

// A written note: its hand, printed measure number, MIDI number, and how many
// pitched notes of the same hand, measure number and MIDI number came before it.
struct OrnamentKey {
    std::string hand;
    int measure_number = 1;
    int midi = 0;
    int occurrence = 0;

    bool operator==(const OrnamentKey&) const = default;
};

}  // namespace cantaro::practice

template <>
struct std::hash<cantaro::practice::OrnamentKey> {
    std::size_t operator()(const cantaro::practice::OrnamentKey& key) const {
        return cantaro::hash_fields(key.hand, key.measure_number, key.midi, key.occurrence);
    }
};

namespace cantaro::practice {

// Ornament kinds: "chromatic_turn", "turn", "inverted_mordent", "long_trill", "trill".
using OrnamentMap = std::unordered_map<OrnamentKey, std::string>;

// Every recognised ornament of a MusicXML or compressed MusicXML file, told
// apart by content, not by file name. Raises ResourceError when the file cannot be read,
// is not well-formed, or holds a pitch that cannot be converted.
OrnamentMap musicxml_ornaments(const std::filesystem::path& path);

// The same from the root element of a score document already parsed.
OrnamentMap musicxml_ornaments(const pugi::xml_node& root);

}  // namespace cantaro::practice
