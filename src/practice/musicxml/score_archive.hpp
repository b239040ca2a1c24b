#pragma once

#include <cstddef>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "practice/musicxml/zip_archive.hpp"

namespace cantaro::practice::musicxml {

// The member of a compressed MusicXML archive that names its score document.
inline constexpr std::string_view CONTAINER_MEMBER = "META-INF/container.xml";

// How many leading bytes tell a ZIP archive (looks_like_archive).
inline constexpr std::size_t ARCHIVE_SIGNATURE_BYTES = 4;

// How a compressed score's faults read to the learner, whichever reader
// meets them; `error` makes the reader's own kind of failure.
constexpr ZipWording score_archive_wording(std::exception_ptr (*error)(const std::string& message)) {
    return {
        "The compressed score is damaged: it cannot be opened ({reason}).",
        "The compressed score is damaged: the score it names ({member}) is not in it.",
        "The compressed score is damaged: its score {member} cannot be unpacked.",
        "The compressed score is larger than a score can be: its score {member} unpacks to more than {limit} "
        "bytes.",
        "The compressed score is damaged: its score {member} cannot be unpacked.",
        error,
    };
}

// A compressed file without a score member, whichever reader meets it.
inline constexpr const char* ARCHIVE_WITHOUT_SCORE = "The compressed file holds no score.";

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
