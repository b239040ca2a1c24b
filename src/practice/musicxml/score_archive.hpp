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

class ZipArchive;

// Which member of a compressed score is the score, one rule for every reader
// of it (the lesson's score, the ornament scan, the engraving text): the
// rootfile its container (META-INF/container.xml) names, when the container
// is there, well-formed and names one; else the first member, in the
// archive's order, whose name ends in ".xml" or ".musicxml" in any letter
// case and that is not in the META-INF folder (where the container and
// other metadata belong). None when neither gives one. The container is
// read no further than MAX_ARCHIVE_MEMBER_BYTES, with the archive's own
// wording of a failure.
std::optional<std::string> score_member_name(const ZipArchive& archive);

// The score document inside a compressed MusicXML archive (score_member_name).
// Members larger than MAX_ARCHIVE_MEMBER_BYTES are refused. Raises ResourceError.
std::string score_document_from_archive(std::string_view archive_bytes);

}  // namespace cantaro::practice::musicxml
