/*
 * Reads score files and opens compressed ones, turning failures into the error types callers
 * expect, and parses printed measure numbers.
 */
#include "score/input/musicxml_source.hpp"

#include <charconv>
#include <system_error>

#include "foundation/atomic_file.hpp"
#include "foundation/paths.hpp"
#include "practice/musicxml/score_archive.hpp"
#include "practice/musicxml/score_reader.hpp"

namespace cantaro::score {

std::optional<std::int64_t> printed_measure_number(std::string_view text) {
    std::size_t digits = 0;
    // Counting the digits first keeps out a minus sign, which from_chars would accept.
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        ++digits;
    }
    std::int64_t number = 0;
    const auto result = std::from_chars(text.data(), text.data() + digits, number);
    // Digits too large for 64 bits give no number either.
    if (digits == 0 || result.ec != std::errc{}) {
        return std::nullopt;
    }
    return number;
}

std::string read_file_bytes(const std::filesystem::path& path) {
    try {
        return read_file(path, practice::musicxml::MAX_SCORE_FILE_BYTES);
    } catch (const std::system_error& error) {
        // Rethrown with the path and the same error code.
        throw std::filesystem::filesystem_error("Cannot read file", path, error.code());
    }
}

namespace {

// Passed to the wording as a function, so that the archive code can raise this namespace's error
// type.
std::exception_ptr zip_archive_error(const std::string& message) {
    return std::make_exception_ptr(ZipArchiveError(message));
}

constexpr practice::musicxml::ZipWording ZIP_WORDING =
    practice::musicxml::score_archive_wording(zip_archive_error);

}  // namespace

practice::musicxml::ZipArchive open_zip_archive(std::string_view bytes, const std::filesystem::path& path) {
    return practice::musicxml::ZipArchive::open_bytes(bytes, ZIP_WORDING, shown_file_name(path));
}

}  // namespace cantaro::score
