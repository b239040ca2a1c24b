#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct zip;  // libzip's archive handle

namespace cantaro::score {

// A ZIP archive that cannot be opened or read.
class ZipArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The leading run of decimal digits of a measure's number ("12a" is 12);
// none when the text does not begin with a digit.
std::optional<std::int64_t> printed_measure_number(std::string_view text);

// The whole file's bytes; a missing or unreadable file is a filesystem error.
std::string read_file_bytes(const std::filesystem::path& path);

// Read access to the members of a ZIP archive; closed on destruction.
class ZipReader {
public:
    explicit ZipReader(const std::filesystem::path& path);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    std::optional<std::string> read(const std::string& name) const;
    std::string read_existing(const std::string& name) const;
    std::int64_t member_count() const;
    std::string member_name(std::int64_t index) const;

private:
    std::filesystem::path path_;
    ::zip* archive_ = nullptr;
};

}  // namespace cantaro::score
