/*
 * Opens a ZIP archive from a file or from bytes in memory and inflates single members into strings
 * under a byte cap, by way of libzip. Both ways of opening fill one owned handle, which the
 * lookups and reads then go through. Reading by name finds the index first and then reads by
 * index. Failures to open or read end in one throwing function, which fills the caller's pattern
 * and raises the exception built by the caller's factory.
 */
#include "practice/musicxml/zip_archive.hpp"

#include <fmt/format.h>

#include <utility>

#include "foundation/exceptions.hpp"
#include "foundation/paths.hpp"

namespace cantaro::practice::musicxml {
namespace {

constexpr std::size_t READ_CHUNK_BYTES = 64U * 1024U;

std::string error_text(zip_error_t& error) {
    // The text belongs to the error, so it is copied before zip_error_fini releases it.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

}  // namespace

std::exception_ptr resource_error(const std::string& message) {
    return std::make_exception_ptr(ResourceError(message));
}

ZipArchive ZipArchive::open_file(const std::filesystem::path& path, const ZipWording& wording) {
    ZipArchive result(shown_file_name(path), wording);
    int code = 0;
    result.archive_.reset(zip_open(path.c_str(), ZIP_RDONLY, &code));
    if (!result.archive_) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        result.fail(wording.unopenable, "", error_text(error));
    }
    return result;
}

ZipArchive ZipArchive::open_bytes(std::string_view bytes, const ZipWording& wording, std::string name) {
    ZipArchive result(std::move(name), wording);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    // Once opened, the archive owns the source. After a failure it is still ours, so the branch
    // below frees it.
    result.archive_.reset(source == nullptr ? nullptr : zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!result.archive_) {
        zip_source_free(source);
        result.fail(wording.unopenable, "", error_text(error));
    }
    zip_error_fini(&error);
    return result;
}

void ZipArchive::fail(std::string_view pattern, std::string_view member, std::string_view reason,
                      std::uint64_t limit) const {
    // The named arguments let a pattern use whichever of them it needs.
    std::rethrow_exception(wording_.error(fmt::format(fmt::runtime(pattern), fmt::arg("archive", source_),
                                                      fmt::arg("member", member), fmt::arg("reason", reason),
                                                      fmt::arg("limit", limit))));
}

std::vector<std::string> ZipArchive::member_names() const {
    std::vector<std::string> names;
    const zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        // An entry without a name is skipped, so a position in this list need not be the entry's
        // index.
        if (const char* name = zip_get_name(archive_.get(), static_cast<zip_uint64_t>(index), 0)) {
            names.emplace_back(name);
        }
    }
    return names;
}

std::optional<std::uint64_t> ZipArchive::locate(std::string_view name) const {
    const zip_int64_t index = zip_name_locate(archive_.get(), std::string(name).c_str(), 0);
    if (index < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(index);
}

std::string ZipArchive::read(std::string_view name, std::uint64_t max_bytes) const {
    const auto index = locate(name);
    if (!index) {
        fail(wording_.missing_member, name, "");
    }
    return read(*index, max_bytes);
}

std::string ZipArchive::read(std::uint64_t index, std::uint64_t max_bytes) const {
    const char* raw_name = zip_get_name(archive_.get(), index, 0);
    const std::string name = raw_name != nullptr ? raw_name : "?";
    zip_stat_t stat;
    zip_stat_init(&stat);
    // An early refusal that spares the inflating; the loop below counts again, whatever size was
    // declared.
    if (zip_stat_index(archive_.get(), index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0 &&
        stat.size > max_bytes) {
        fail(wording_.oversized_member, name, "", max_bytes);
    }
    const std::unique_ptr<zip_file_t, decltype(&zip_fclose)> member(zip_fopen_index(archive_.get(), index, 0),
                                                                    &zip_fclose);
    if (!member) {
        fail(wording_.unreadable_member, name, zip_strerror(archive_.get()));
    }
    std::string content;
    std::string chunk(READ_CHUNK_BYTES, '\0');
    zip_int64_t count = 0;
    while ((count = zip_fread(member.get(), chunk.data(), chunk.size())) > 0) {
        // Checked before appending, so the content never grows past the cap. With a cap of
        // 100,000, a first chunk of 65,536 bytes is kept, and a second full one would make 131,072
        // and is refused.
        if (content.size() + static_cast<std::uint64_t>(count) > max_bytes) {
            fail(wording_.oversized_member, name, "", max_bytes);
        }
        content.append(chunk.data(), static_cast<std::size_t>(count));
    }
    // Zero ends the loop at the member's end; a negative count is a read error, and what was read
    // so far is dropped.
    if (count < 0) {
        fail(wording_.damaged_member, name, zip_file_strerror(member.get()));
    }
    return content;
}

}  // namespace cantaro::practice::musicxml
