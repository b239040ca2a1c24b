/*
 * Picks the score document out of a ZIP archive's bytes. score_document_from_archive opens the
 * archive, has score_member_name choose a member and unpacks that one. The choice tries the
 * container's XML first and then the member names, so a container that is absent, malformed or too
 * deeply nested is logged at debug level and does not end the reading.
 */
#include "practice/musicxml/score_archive.hpp"

#include "foundation/app_logging.hpp"
#include "foundation/exceptions.hpp"
#include "practice/musicxml/score_reader.hpp"
#include "practice/musicxml/score_text.hpp"
#include "practice/musicxml/xml_nesting.hpp"
#include "practice/musicxml/zip_archive.hpp"

namespace cantaro::practice::musicxml {
namespace {

// In lower case because it is compared with lowered names. The slash keeps the match to the
// folder: "META-INF/container.xml" is skipped, "meta-inf.xml" is not.
constexpr std::string_view METADATA_FOLDER = "meta-inf/";

std::string_view local_name(std::string_view name) {
    const auto colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::exception_ptr unreadable_score(const std::string& message) {
    return std::make_exception_ptr(UnreadableScoreError(message));
}

constexpr ZipWording ARCHIVE_WORDING = score_archive_wording(unreadable_score);

std::optional<std::string> container_rootfile(const ZipArchive& archive) {
    const auto index = archive.locate(CONTAINER_MEMBER);
    if (!index) {
        LOGGER->debug("Compressed MusicXML has no container metadata");
        return std::nullopt;
    }
    const std::string container = archive.read(*index, MAX_ARCHIVE_MEMBER_BYTES);
    pugi::xml_document document;
    if (!document.load_buffer(container.data(), container.size())) {
        LOGGER->debug("Compressed MusicXML container metadata is not well-formed XML");
        return std::nullopt;
    }
    if (nests_too_deeply(document)) {
        LOGGER->debug("Compressed MusicXML container metadata nests too deeply");
        return std::nullopt;
    }
    return rootfile_full_path(document);
}

std::optional<std::string> first_score_member(const ZipArchive& archive) {
    for (const auto& name : archive.member_names()) {
        if (has_score_extension(name) && !lower_text(name).starts_with(METADATA_FOLDER)) {
            return name;
        }
    }
    return std::nullopt;
}

}  // namespace

bool looks_like_archive(std::string_view bytes) {
    // The second signature is the end record, which comes first in an archive without members.
    return bytes.starts_with(std::string_view("PK\x03\x04", 4)) || bytes.starts_with(std::string_view("PK\x05\x06", 4));
}

std::optional<std::string> rootfile_full_path(const pugi::xml_node& scope) {
    const pugi::xml_node rootfile = scope.find_node([](const pugi::xml_node& node) {
        return node.type() == pugi::node_element && local_name(node.name()) == "rootfile";
    });
    // A search without a match gives a null node, whose attribute is null too, so one test covers
    // both cases. An empty attribute still yields an empty string.
    const pugi::xml_attribute full_path = rootfile.attribute("full-path");
    if (!full_path) {
        return std::nullopt;
    }
    return std::string(full_path.value());
}

bool has_score_extension(std::string_view name) {
    const std::string lowered = lower_text(name);
    return lowered.ends_with(".xml") || lowered.ends_with(".musicxml");
}

std::optional<std::string> score_member_name(const ZipArchive& archive) {
    auto member = container_rootfile(archive);
    // An empty path counts as none. A path that is not empty is not looked up here, so a wrong one
    // goes on to archive.read and not to the fallback.
    if (!member || member->empty()) {
        member = first_score_member(archive);
    }
    return member;
}

std::string score_document_from_archive(std::string_view archive_bytes) {
    const ZipArchive archive = ZipArchive::open_bytes(archive_bytes, ARCHIVE_WORDING);
    const std::optional<std::string> member = score_member_name(archive);
    if (!member) {
        throw UnreadableScoreError(ARCHIVE_WITHOUT_SCORE);
    }
    return archive.read(*member, MAX_ARCHIVE_MEMBER_BYTES);
}

}  // namespace cantaro::practice::musicxml
