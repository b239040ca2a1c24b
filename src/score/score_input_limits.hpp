#pragma once

#include <cstddef>
#include <filesystem>

#include <pugixml.hpp>

namespace cantaro::score {

// Chords of more notes than this are refused for engraving (a piano chord
// holds a handful); the engraving library takes minutes over a huge one.
inline constexpr std::size_t MAX_CHORD_NOTES = 64;

// Holds a score document to the limits the lesson reader keeps (parts,
// measures per part, notes, staves) and to MAX_CHORD_NOTES before it goes to
// the engraving library, which would otherwise be held up for minutes by a
// tiny hostile file. Repeat counts are bounded in place as the reader bounds
// them. Raises ResourceError naming `path` when a limit is passed.
void bound_for_engraving(const pugi::xml_node& root, const std::filesystem::path& path);

}  // namespace cantaro::score
