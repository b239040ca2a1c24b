/*
 * Walks the chunk structure of a SoundFont 2 file down to its preset headers and decodes them.
 * read_preset_headers checks the file's identity, then searches the outer chunk for the preset
 * list and that list for the header chunk, and read_records turns the latter into records.
 * RiffReader does the file access: it seeks before every read, so nested lookups cannot disturb
 * each other's position. Offsets are absolute file positions, and any damage found ends the
 * reading with an exception.
 */
#include "audio/soundfont_preset_reader.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace cantaro::audio {
namespace {

constexpr std::uint64_t CHUNK_HEADER_SIZE = 8;
constexpr std::uint64_t FOURCC_SIZE = 4;
// A record holds the 20-byte name, two bytes of preset number, two bytes of bank and 14 further
// bytes that are not used here.
constexpr std::uint64_t PRESET_HEADER_SIZE = 38;
constexpr std::size_t PRESET_NAME_SIZE = 20;
constexpr unsigned char FIRST_NON_ASCII = 0x80;

using FourCc = std::array<char, FOURCC_SIZE>;

bool fourcc_is(const FourCc& code, std::string_view name) { return std::string_view(code.data(), code.size()) == name; }

// body_start is an absolute file offset and size excludes both header and padding. The 64-bit
// fields let a 32-bit chunk size be added to an offset without wrapping around.
struct ChunkHeader {
    FourCc id{};
    std::uint64_t body_start = 0;
    std::uint64_t size = 0;

    bool is(std::string_view name) const { return fourcc_is(id, name); }
    // RIFF pads every odd-sized chunk body to an even length.
    std::uint64_t end_with_padding() const { return body_start + size + (size % 2); }
};

// The casts come before the shifts because a byte would otherwise be promoted to int, whose sign
// bit a shift by 24 can reach. The bytes 26 01 00 00 (hex) give 0x126, or 294.
std::uint32_t little_endian_u32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8U) |
           (static_cast<std::uint32_t>(bytes[2]) << 16U) | (static_cast<std::uint32_t>(bytes[3]) << 24U);
}

int little_endian_u16(const unsigned char* bytes) {
    return static_cast<int>(bytes[0]) | (static_cast<int>(bytes[1]) << 8U);
}

// Latin-1 codes equal Unicode code points, so a byte from 0x80 up needs exactly two UTF-8 bytes:
// 0xE9 becomes 0xC3 0xA9. The length limit matters for a name that fills its field without a zero
// byte.
std::string latin1_to_utf8(const unsigned char* bytes, std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length && bytes[i] != 0; ++i) {
        const unsigned char byte = bytes[i];
        if (byte < FIRST_NON_ASCII) {
            text += static_cast<char>(byte);
        } else {
            text += static_cast<char>(0xC0U | (byte >> 6U));
            text += static_cast<char>(0x80U | (byte & 0x3FU));
        }
    }
    return text;
}

// Reads chunk structure from one file, refusing any size that reaches past
// the bytes of the chunk that contains it.
class RiffReader {
public:
    // The size is taken before the stream opens, following the member order. A missing file
    // therefore already fails in file_size, with a filesystem_error, which is a std::system_error.
    explicit RiffReader(const std::filesystem::path& path)
        : file_size_(std::filesystem::file_size(path)), stream_(path, std::ios::binary) {
        if (!stream_) {
            throw std::system_error(errno, std::generic_category(), "cannot open the file");
        }
    }

    std::uint64_t file_size() const { return file_size_; }

    void read_at(std::uint64_t offset, unsigned char* buffer, std::uint64_t length) {
        stream_.seekg(static_cast<std::streamoff>(offset));
        stream_.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(length));
        // A short read sets the stream's fail state, so a partly filled buffer is never handed on.
        if (!stream_) {
            throw std::runtime_error(fmt::format("the file ends before byte {}", offset + length));
        }
    }

    FourCc fourcc_at(std::uint64_t offset) {
        FourCc code{};
        read_at(offset, reinterpret_cast<unsigned char*>(code.data()), code.size());
        return code;
    }

    ChunkHeader chunk_at(std::uint64_t offset, std::uint64_t container_end) {
        // All eight header bytes must fit: with a container ending at 100, a header at 96 would
        // reach 104 and is refused.
        if (offset + CHUNK_HEADER_SIZE > container_end) {
            throw std::runtime_error(fmt::format("a chunk header at byte {} is cut off", offset));
        }
        std::array<unsigned char, CHUNK_HEADER_SIZE> bytes{};
        read_at(offset, bytes.data(), bytes.size());
        ChunkHeader header;
        std::copy_n(bytes.begin(), FOURCC_SIZE, reinterpret_cast<unsigned char*>(header.id.data()));
        header.body_start = offset + CHUNK_HEADER_SIZE;
        header.size = little_endian_u32(bytes.data() + FOURCC_SIZE);
        // Padding is left out of this check, so a last chunk of odd size is accepted without its
        // padding byte.
        if (header.body_start + header.size > container_end) {
            throw std::runtime_error(fmt::format("the '{}' chunk at byte {} is larger than its container",
                                                 std::string_view(header.id.data(), header.id.size()), offset));
        }
        return header;
    }

    // The first sub-chunk satisfying `wanted` between `begin` and `end`.
    template <typename Predicate>
    std::optional<ChunkHeader> find_chunk(std::uint64_t begin, std::uint64_t end, Predicate wanted) {
        for (std::uint64_t offset = begin; offset < end;) {
            const ChunkHeader chunk = chunk_at(offset, end);
            if (wanted(chunk)) {
                return chunk;
            }
            // Each step advances by at least the eight header bytes, so even empty chunks cannot
            // stall the loop. A chunk at 12 with size 5 has its body from 20 to 25 and the next
            // header at 26. Padding may carry the offset one past the end, which the loop's
            // comparison also ends on.
            offset = chunk.end_with_padding();
        }
        return std::nullopt;
    }

private:
    std::uint64_t file_size_;
    std::ifstream stream_;
};

std::vector<PresetHeader> read_records(RiffReader& reader, const ChunkHeader& phdr) {
    // Whole records only: 76 bytes are two records, 80 are refused, and an empty chunk yields an
    // empty list.
    if (phdr.size % PRESET_HEADER_SIZE != 0) {
        throw std::runtime_error(fmt::format("the preset header chunk size {} is not a multiple of {}", phdr.size,
                                             PRESET_HEADER_SIZE));
    }
    std::vector<PresetHeader> headers;
    std::array<unsigned char, PRESET_HEADER_SIZE> record{};
    for (std::uint64_t offset = phdr.body_start; offset < phdr.body_start + phdr.size; offset += PRESET_HEADER_SIZE) {
        reader.read_at(offset, record.data(), record.size());
        // The file stores the preset number at offset 20 and the bank at 22, while PresetHeader
        // takes the bank first.
        headers.push_back(PresetHeader{little_endian_u16(record.data() + PRESET_NAME_SIZE + 2),
                                       little_endian_u16(record.data() + PRESET_NAME_SIZE),
                                       latin1_to_utf8(record.data(), PRESET_NAME_SIZE)});
    }
    return headers;
}

}  // namespace

std::vector<PresetHeader> read_preset_headers(const std::filesystem::path& path) {
    RiffReader reader(path);
    // The size test comes first so that both identifier reads, which together cover the first 12
    // bytes, stay inside the file.
    if (reader.file_size() < CHUNK_HEADER_SIZE + FOURCC_SIZE || !fourcc_is(reader.fourcc_at(0), "RIFF") ||
        !fourcc_is(reader.fourcc_at(CHUNK_HEADER_SIZE), "sfbk")) {
        throw std::runtime_error("not a SoundFont 2 file");
    }
    // The search is bounded by the size the outer chunk declares, so bytes after it are ignored.
    const ChunkHeader riff = reader.chunk_at(0, reader.file_size());
    const std::uint64_t riff_end = riff.body_start + riff.size;
    // The search starts four bytes into the body, past the form type. A LIST chunk must be at
    // least as long as its own type code before that code is read, or the read would reach into
    // the next chunk.
    const auto pdta = reader.find_chunk(riff.body_start + FOURCC_SIZE, riff_end, [&](const ChunkHeader& chunk) {
        return chunk.is("LIST") && chunk.size >= FOURCC_SIZE && fourcc_is(reader.fourcc_at(chunk.body_start), "pdta");
    });
    if (!pdta) {
        throw std::runtime_error("the file has no preset data list");
    }
    const auto phdr = reader.find_chunk(pdta->body_start + FOURCC_SIZE, pdta->body_start + pdta->size,
                                        [](const ChunkHeader& chunk) { return chunk.is("phdr"); });
    if (!phdr) {
        throw std::runtime_error("the file has no preset headers");
    }
    return read_records(reader, *phdr);
}

}  // namespace cantaro::audio
