#include "score/musicxml_source.hpp"

#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

#include <zip.h>

namespace cantaro::score {

std::optional<std::int64_t> printed_measure_number(std::string_view text) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        ++digits;
    }
    std::int64_t number = 0;
    const auto result = std::from_chars(text.data(), text.data() + digits, number);
    if (digits == 0 || result.ec != std::errc{}) {
        return std::nullopt;
    }
    return number;
}

std::string read_file_bytes(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        throw std::filesystem::filesystem_error("Cannot open file", path,
                                                std::make_error_code(std::errc::no_such_file_or_directory));
    }
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

ZipReader::ZipReader(const std::filesystem::path& path) : path_(path) {
    int error = 0;
    archive_ = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (archive_ == nullptr) {
        zip_error_t details;
        zip_error_init_with_code(&details, error);
        const std::string reason = zip_error_strerror(&details);
        zip_error_fini(&details);
        throw ZipArchiveError("Cannot open ZIP archive " + path.string() + ": " + reason);
    }
}

ZipReader::~ZipReader() { zip_discard(archive_); }

std::int64_t ZipReader::member_count() const { return zip_get_num_entries(archive_, 0); }

std::string ZipReader::member_name(std::int64_t index) const {
    const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW);
    return name ? name : "";
}

std::optional<std::string> ZipReader::read(const std::string& name) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat(archive_, name.c_str(), 0, &stat) != 0) {
        return std::nullopt;
    }
    zip_file_t* file = zip_fopen_index(archive_, stat.index, 0);
    if (file == nullptr) {
        throw ZipArchiveError("Cannot open " + name + " in " + path_.string());
    }
    std::string bytes(static_cast<std::size_t>(stat.size), '\0');
    const zip_int64_t got = zip_fread(file, bytes.data(), stat.size);
    zip_fclose(file);
    if (got < 0 || static_cast<zip_uint64_t>(got) != stat.size) {
        throw ZipArchiveError("Cannot read " + name + " in " + path_.string());
    }
    return bytes;
}

std::string ZipReader::read_existing(const std::string& name) const {
    std::optional<std::string> bytes = read(name);
    if (!bytes) {
        throw ZipArchiveError("There is no item named '" + name + "' in the archive " + path_.string());
    }
    return *std::move(bytes);
}

}  // namespace cantaro::score
