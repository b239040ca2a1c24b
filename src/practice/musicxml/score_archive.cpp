#include "practice/musicxml/score_archive.hpp"

#include <zip.h>

#include <memory>
#include <optional>
#include <pugixml.hpp>

#include "foundation/app_logging.hpp"
#include "foundation/exceptions.hpp"
#include "practice/musicxml/score_reader.hpp"
#include "practice/musicxml/score_text.hpp"

namespace cantaro::practice::musicxml {
namespace {

constexpr std::string_view CONTAINER_MEMBER = "META-INF/container.xml";
constexpr std::string_view METADATA_FOLDER = "meta-inf/";
constexpr std::size_t READ_CHUNK_BYTES = 64U * 1024U;

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct MemberCloser {
    void operator()(zip_file_t* member) const { zip_fclose(member); }
};
using ArchiveHandle = std::unique_ptr<zip_t, ArchiveCloser>;
using MemberHandle = std::unique_ptr<zip_file_t, MemberCloser>;

ArchiveHandle open_archive(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        zip_error_fini(&error);
        throw ResourceError("Compressed MusicXML file could not be opened.");
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (archive == nullptr) {
        zip_source_free(source);
        const std::string reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw ResourceError("Compressed MusicXML file is not a readable ZIP archive (" + reason + ").");
    }
    zip_error_fini(&error);
    return ArchiveHandle(archive);
}

std::optional<zip_uint64_t> member_index(zip_t* archive, std::string_view name) {
    const zip_int64_t index = zip_name_locate(archive, std::string(name).c_str(), 0);
    if (index < 0) {
        return std::nullopt;
    }
    return static_cast<zip_uint64_t>(index);
}

std::string read_member(zip_t* archive, zip_uint64_t index) {
    const char* raw_name = zip_get_name(archive, index, 0);
    const std::string name = raw_name != nullptr ? raw_name : "?";
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0 &&
        stat.size > MAX_ARCHIVE_MEMBER_BYTES) {
        throw ResourceError("Compressed MusicXML member '" + name + "' is too large to read.");
    }
    MemberHandle member(zip_fopen_index(archive, index, 0));
    if (!member) {
        throw ResourceError("Compressed MusicXML member '" + name + "' could not be read.");
    }
    std::string content;
    std::string chunk(READ_CHUNK_BYTES, '\0');
    while (true) {
        const zip_int64_t count = zip_fread(member.get(), chunk.data(), chunk.size());
        if (count < 0) {
            throw ResourceError("Compressed MusicXML member '" + name + "' is damaged.");
        }
        if (count == 0) {
            break;
        }
        // The declared size can lie; the cap holds for what is actually inflated.
        if (content.size() + static_cast<std::size_t>(count) > MAX_ARCHIVE_MEMBER_BYTES) {
            throw ResourceError("Compressed MusicXML member '" + name + "' is too large to read.");
        }
        content.append(chunk.data(), static_cast<std::size_t>(count));
    }
    return content;
}

std::string_view local_name(std::string_view name) {
    const auto colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Searched without recursion: the container is untrusted and may nest deeply.
pugi::xml_node find_rootfile(const pugi::xml_document& document) {
    return document.find_node([](const pugi::xml_node& node) {
        return node.type() == pugi::node_element && local_name(node.name()) == "rootfile";
    });
}

std::optional<std::string> container_rootfile(zip_t* archive) {
    const auto index = member_index(archive, CONTAINER_MEMBER);
    if (!index) {
        LOGGER->debug("Compressed MusicXML has no container metadata");
        return std::nullopt;
    }
    const std::string container = read_member(archive, *index);
    pugi::xml_document document;
    if (!document.load_buffer(container.data(), container.size())) {
        LOGGER->debug("Compressed MusicXML container metadata is not well-formed XML");
        return std::nullopt;
    }
    const std::string path = find_rootfile(document).attribute("full-path").as_string();
    if (path.empty()) {
        return std::nullopt;
    }
    return path;
}

std::optional<zip_uint64_t> first_score_member(zip_t* archive) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
        if (raw == nullptr) {
            continue;
        }
        const std::string name = lower_text(raw);
        const bool score_extension = name.ends_with(".xml") || name.ends_with(".musicxml");
        if (score_extension && !name.starts_with(METADATA_FOLDER) &&
            name.find("container.xml") == std::string::npos) {
            return static_cast<zip_uint64_t>(i);
        }
    }
    return std::nullopt;
}

}  // namespace

bool looks_like_archive(std::string_view bytes) {
    return bytes.starts_with(std::string_view("PK\x03\x04", 4)) || bytes.starts_with(std::string_view("PK\x05\x06", 4));
}

std::string score_document_from_archive(std::string_view archive_bytes) {
    const ArchiveHandle archive = open_archive(archive_bytes);
    if (const auto rootfile = container_rootfile(archive.get())) {
        const auto index = member_index(archive.get(), *rootfile);
        if (!index) {
            throw ResourceError("Compressed MusicXML names a score member '" + *rootfile + "' that it does not hold.");
        }
        return read_member(archive.get(), *index);
    }
    const auto index = first_score_member(archive.get());
    if (!index) {
        throw ResourceError("Compressed MusicXML file holds no score.");
    }
    return read_member(archive.get(), *index);
}

}  // namespace cantaro::practice::musicxml
