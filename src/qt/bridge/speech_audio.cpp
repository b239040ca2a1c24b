#include "qt/bridge/speech_audio.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "foundation/app_logging.hpp"
#include "foundation/numeric.hpp"

namespace cantaro::qt {
namespace {

constexpr std::uint16_t FORMAT_PCM = 1;
constexpr std::uint16_t FORMAT_EXTENSIBLE = 0xFFFE;
// The PCM sub-format of the extensible format: the tag 1 in the base GUID.
constexpr std::array<unsigned char, 16> PCM_SUBFORMAT{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                     0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr qsizetype RIFF_HEADER_BYTES = 12;
constexpr qsizetype CHUNK_HEADER_BYTES = 8;
constexpr qsizetype PCM_FORMAT_BYTES = 16;
// Format tag and size field of the extensible part, then valid bits, channel mask and sub-format.
constexpr qsizetype EXTENSIBLE_FORMAT_BYTES = 40;
constexpr qsizetype SUBFORMAT_OFFSET = 24;
constexpr int MIN_SAMPLE_WIDTH = 1;
constexpr int MAX_SAMPLE_WIDTH = 4;
constexpr int BITS_PER_BYTE = 8;
constexpr int UNSIGNED_ZERO_LEVEL = 128;
constexpr double MILLISECONDS_PER_SECOND = 1000.0;

std::uint32_t little_endian(const char* data, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = (value << BITS_PER_BYTE) | static_cast<unsigned char>(data[i]);
    }
    return value;
}

void append_little_endian(QByteArray& out, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) {
        out.append(static_cast<char>((value >> (BITS_PER_BYTE * i)) & 0xFFU));
    }
}

// Walks the bytes of one file; running past their end is an end-of-data failure.
class Reader {
public:
    explicit Reader(const QByteArray& bytes) : bytes_(bytes) {}

    bool at_end() const { return offset_ >= bytes_.size(); }
    qsizetype offset() const { return offset_; }
    qsizetype remaining() const { return bytes_.size() - offset_; }

    std::string_view tag() { return {take(4), 4}; }
    std::uint32_t u32() { return little_endian(take(4), 4); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(little_endian(take(2), 2)); }
    const char* take(qsizetype count) {
        if (count > remaining()) {
            throw WavFormatError("The WAV audio ends early.");
        }
        const char* data = bytes_.constData() + offset_;
        offset_ += count;
        return data;
    }
    // Past a chunk body and its pad byte; may leave the reader at the end.
    void skip(std::uint64_t count) {
        offset_ += static_cast<qsizetype>(std::min<std::uint64_t>(count, static_cast<std::uint64_t>(remaining())));
    }

private:
    const QByteArray& bytes_;
    qsizetype offset_ = 0;
};

struct Format {
    int channels = 0;
    int sample_width = 0;
    std::uint32_t frame_rate = 0;
};

Format read_format(Reader& reader, std::uint32_t chunk_size) {
    if (chunk_size < PCM_FORMAT_BYTES) {
        throw WavFormatError("The WAV format chunk is too short.");
    }
    const char* body = reader.take(std::min<qsizetype>(chunk_size, EXTENSIBLE_FORMAT_BYTES));
    const auto tag = static_cast<std::uint16_t>(little_endian(body, 2));
    const bool extensible = tag == FORMAT_EXTENSIBLE;
    if (extensible) {
        if (chunk_size < EXTENSIBLE_FORMAT_BYTES ||
            std::memcmp(body + SUBFORMAT_OFFSET, PCM_SUBFORMAT.data(), PCM_SUBFORMAT.size()) != 0) {
            throw WavFormatError("The WAV audio is not integer PCM.");
        }
    } else if (tag != FORMAT_PCM) {
        throw WavFormatError("The WAV audio is not integer PCM.");
    }
    Format format{static_cast<int>(little_endian(body + 2, 2)), 0, little_endian(body + 4, 4)};
    const auto bits = static_cast<int>(little_endian(body + 14, 2));
    format.sample_width = (bits + BITS_PER_BYTE - 1) / BITS_PER_BYTE;
    if (format.channels == 0 || format.sample_width == 0) {
        throw WavFormatError("The WAV audio has no channels or no sample width.");
    }
    reader.skip(chunk_size + (chunk_size % 2) - std::min<std::uint32_t>(chunk_size, EXTENSIBLE_FORMAT_BYTES));
    return format;
}

// The signed level of one sample relative to its zero level.
std::int64_t sample_level(const char* data, int width) {
    const std::uint32_t raw = little_endian(data, width);
    if (width == 1) {
        return static_cast<std::int64_t>(raw) - UNSIGNED_ZERO_LEVEL;
    }
    const int bits = BITS_PER_BYTE * width;
    const std::int64_t sign = std::int64_t{1} << (bits - 1);
    return static_cast<std::int64_t>(raw) - ((raw & static_cast<std::uint32_t>(sign)) != 0 ? 2 * sign : 0);
}

void store_sample(char* data, int width, std::int64_t level) {
    const int bits = BITS_PER_BYTE * width;
    const std::int64_t low = width == 1 ? -UNSIGNED_ZERO_LEVEL : -(std::int64_t{1} << (bits - 1));
    const std::int64_t high = width == 1 ? UNSIGNED_ZERO_LEVEL - 1 : (std::int64_t{1} << (bits - 1)) - 1;
    const std::int64_t held = std::clamp(level, low, high) + (width == 1 ? UNSIGNED_ZERO_LEVEL : 0);
    const auto raw = static_cast<std::uint32_t>(held);
    for (int i = 0; i < width; ++i) {
        data[i] = static_cast<char>((raw >> (BITS_PER_BYTE * i)) & 0xFFU);
    }
}

}  // namespace

WavAudio read_wav(const QByteArray& bytes) {
    Reader reader(bytes);
    if (reader.tag() != "RIFF") {
        throw WavFormatError("The audio is not a RIFF file.");
    }
    reader.u32();
    if (reader.tag() != "WAVE") {
        throw WavFormatError("The audio is not a WAVE file.");
    }
    std::optional<Format> format;
    while (reader.remaining() >= CHUNK_HEADER_BYTES) {
        const auto id = reader.tag();
        const std::uint32_t size = reader.u32();
        if (id == "fmt ") {
            format = read_format(reader, size);
        } else if (id == "data") {
            if (!format) {
                throw WavFormatError("The WAV data chunk comes before its format chunk.");
            }
            const auto frame_bytes = static_cast<std::uint64_t>(format->channels) * format->sample_width;
            const std::uint64_t frame_count = size / frame_bytes;
            const auto present = std::min<std::uint64_t>(frame_count, static_cast<std::uint64_t>(reader.remaining()) / frame_bytes);
            const auto present_bytes = static_cast<qsizetype>(present * frame_bytes);
            return {format->channels, format->sample_width, format->frame_rate, frame_count,
                    QByteArray(reader.take(present_bytes), present_bytes)};
        } else {
            reader.skip(static_cast<std::uint64_t>(size) + size % 2);
        }
    }
    throw WavFormatError("The WAV audio lacks its format or data chunk.");
}

QByteArray write_wav(const WavAudio& audio) {
    if (audio.frame_rate == 0) {
        throw WavFormatError("A WAV file needs a frame rate.");
    }
    if (audio.sample_width < MIN_SAMPLE_WIDTH || audio.sample_width > MAX_SAMPLE_WIDTH || audio.channels <= 0) {
        throw WavFormatError("A WAV file needs 1 to 4 bytes per sample and at least one channel.");
    }
    const auto data_bytes = static_cast<std::uint64_t>(audio.frames.size());
    const auto block_align = static_cast<std::uint64_t>(audio.channels) * audio.sample_width;
    const std::uint64_t byte_rate = block_align * audio.frame_rate;
    // An odd-sized chunk is followed by a pad byte. The RIFF size counts all
    // that follows the RIFF chunk's own header, the pad byte included.
    constexpr auto HEADER_BYTES = static_cast<std::uint64_t>(RIFF_HEADER_BYTES + CHUNK_HEADER_BYTES +
                                                             PCM_FORMAT_BYTES + CHUNK_HEADER_BYTES);
    const std::uint64_t pad_bytes = data_bytes % 2;
    const std::uint64_t file_bytes = HEADER_BYTES + data_bytes + pad_bytes;
    const std::uint64_t riff_bytes = file_bytes - static_cast<std::uint64_t>(CHUNK_HEADER_BYTES);
    constexpr auto LIMIT = std::numeric_limits<std::uint32_t>::max();
    if (riff_bytes > LIMIT || byte_rate > LIMIT || block_align > std::numeric_limits<std::uint16_t>::max()) {
        throw WavFormatError("The audio does not fit a WAV file.");
    }
    QByteArray out;
    out.reserve(static_cast<qsizetype>(file_bytes));
    out.append("RIFF");
    append_little_endian(out, static_cast<std::uint32_t>(riff_bytes), 4);
    out.append("WAVEfmt ");
    append_little_endian(out, PCM_FORMAT_BYTES, 4);
    append_little_endian(out, FORMAT_PCM, 2);
    append_little_endian(out, static_cast<std::uint32_t>(audio.channels), 2);
    append_little_endian(out, audio.frame_rate, 4);
    append_little_endian(out, static_cast<std::uint32_t>(byte_rate), 4);
    append_little_endian(out, static_cast<std::uint32_t>(block_align), 2);
    append_little_endian(out, static_cast<std::uint32_t>(BITS_PER_BYTE * audio.sample_width), 2);
    out.append("data");
    append_little_endian(out, static_cast<std::uint32_t>(data_bytes), 4);
    out.append(audio.frames);
    if (pad_bytes != 0) {
        out.append('\0');
    }
    return out;
}

QByteArray scale_wav_volume(const QByteArray& audio, double volume) {
    const double held = std::isnan(volume) ? 1.0 : std::clamp(volume, 0.0, 1.0);
    if (held >= 1.0) {
        return audio;
    }
    try {
        WavAudio wav = read_wav(audio);
        const int width = wav.sample_width;
        if (width > MAX_SAMPLE_WIDTH) {
            throw WavFormatError("The WAV samples are wider than 4 bytes.");
        }
        char* data = wav.frames.data();
        for (qsizetype offset = 0; offset < wav.frames.size(); offset += width) {
            const auto scaled = static_cast<double>(sample_level(data + offset, width)) * held;
            store_sample(data + offset, width, static_cast<std::int64_t>(scaled));
        }
        return write_wav(wav);
    } catch (const WavFormatError&) {
        LOGGER->warn("Could not scale speech WAV audio; using its original volume");
        return audio;
    }
}

int wav_duration_ms(const QByteArray& audio) {
    try {
        const WavAudio wav = read_wav(audio);
        if (wav.frame_rate == 0) {
            return 0;
        }
        const double seconds = static_cast<double>(wav.frame_count) / wav.frame_rate;
        return static_cast<int>(std::min<std::int64_t>(round_half_even_int(seconds * MILLISECONDS_PER_SECOND),
                                                       std::numeric_limits<int>::max()));
    } catch (const WavFormatError&) {
        return 0;
    }
}

}  // namespace cantaro::qt
