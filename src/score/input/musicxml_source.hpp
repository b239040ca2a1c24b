#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "practice/musicxml/zip_archive.hpp"

namespace cantaro::score {

// A ZIP archive that cannot be opened or read.
class ZipArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The leading run of decimal digits of a measure's number ("12a" is 12);
// none when the text does not begin with a digit.
std::optional<std::int64_t> printed_measure_number(std::string_view text);

// The whole bytes of a regular file of at most MAX_SCORE_FILE_BYTES; a
// missing, unreadable, oversized or other kind of file (a FIFO, a device) is
// a filesystem error, raised without reading it.
std::string read_file_bytes(const std::filesystem::path& path);

// Members of a compressed score larger than this are refused.
inline constexpr std::uint64_t MAX_ZIP_MEMBER_BYTES = 64U * 1024U * 1024U;

// Opens the bytes of the ZIP archive read from `path`, which must outlive
// it; its failures are ZipArchiveError, worded for the learner as the
// lesson words them (score_archive_wording).
practice::musicxml::ZipArchive open_zip_archive(std::string_view bytes, const std::filesystem::path& path);

}  // namespace cantaro::score
