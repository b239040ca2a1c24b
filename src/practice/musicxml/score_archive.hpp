#pragma once

#include <string>
#include <string_view>

namespace cantaro::practice::musicxml {

// True when the bytes start like a ZIP archive.
bool looks_like_archive(std::string_view bytes);

// The score document inside a compressed MusicXML archive: the rootfile named
// by META-INF/container.xml, else the first .xml or .musicxml member outside
// META-INF. Members larger than MAX_ARCHIVE_MEMBER_BYTES are refused.
// Raises ResourceError.
std::string score_document_from_archive(std::string_view archive_bytes);

}  // namespace cantaro::practice::musicxml
