/*
 * Reads score input: the leading digits of a measure number, whole files as bytes, and ZIP
 * archives opened with this module's own error texts and exception type.
 */
#include "score/musicxml_source.hpp"

#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

namespace cantaro::score {

std::optional<std::int64_t> printed_measure_number(std::string_view text) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        ++digits;
    }
    std::int64_t number = 0;
    const auto result = std::from_chars(text.data(), text.data() + digits, number);
    // A run of digits too long for 64 bits gives none rather than a wrapped number. A sign is no
    // digit, so "-3" gives none too.
    if (digits == 0 || result.ec != std::errc{}) {
        return std::nullopt;
    }
    return number;
}

std::string read_file_bytes(const std::filesystem::path& path) {
    // Binary mode keeps line ends as they are on disk.
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        throw std::filesystem::filesystem_error("Cannot open file", path,
                                                std::make_error_code(std::errc::no_such_file_or_directory));
    }
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

namespace {

std::exception_ptr zip_archive_error(const std::string& message) {
    return std::make_exception_ptr(ZipArchiveError(message));
}

// The entries are matched to ZipWording's fields by position, so their order must follow its
// declaration. The last one makes the exception for a message.
constexpr practice::musicxml::ZipWording ZIP_WORDING{
    "Cannot open ZIP archive {archive}: {reason}",
    "There is no item named '{member}' in the archive {archive}",
    "Cannot open {member} in {archive}",
    "Cannot read {member} in {archive}: it is larger than {limit} bytes",
    "Cannot read {member} in {archive}",
    zip_archive_error,
};

}  // namespace

practice::musicxml::ZipArchive open_zip_archive(const std::filesystem::path& path) {
    return practice::musicxml::ZipArchive::open_file(path, ZIP_WORDING);
}

}  // namespace cantaro::score
