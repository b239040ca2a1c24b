#pragma once

#include <cstddef>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>

namespace cantaro::practice::musicxml {

// The member of a compressed MusicXML archive that names its score document.
inline constexpr std::string_view CONTAINER_MEMBER = "META-INF/container.xml";

// How many leading bytes tell a ZIP archive (looks_like_archive).
inline constexpr std::size_t ARCHIVE_SIGNATURE_BYTES = 4;

// True when the bytes start like a ZIP archive.
bool looks_like_archive(std::string_view bytes);

// The "full-path" of the first "rootfile" element below scope, in any or no
// namespace; none without such an element or attribute. Searched without
// recursion: the container is untrusted and may nest deeply.
std::optional<std::string> rootfile_full_path(const pugi::xml_node& scope);

// True when the name ends with ".xml" or ".musicxml" in any letter case.
bool has_score_extension(std::string_view name);

// The score document inside a compressed MusicXML archive: the rootfile named
// by META-INF/container.xml, else the first .xml or .musicxml member outside
// META-INF. Members larger than MAX_ARCHIVE_MEMBER_BYTES are refused.
// Raises ResourceError.
std::string score_document_from_archive(std::string_view archive_bytes);

}  // namespace cantaro::practice::musicxml
