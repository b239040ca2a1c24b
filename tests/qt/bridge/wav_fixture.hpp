#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cantaro::test_support {

inline void append_le(QByteArray& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.append(static_cast<char>((value >> (8 * i)) & 0xFFU));
    }
}

// Little-endian samples of `width` bytes each.
inline QByteArray samples(int width, const std::vector<std::int64_t>& values) {
    QByteArray out;
    for (const auto value : values) {
        append_le(out, static_cast<std::uint64_t>(value), width);
    }
    return out;
}

// What a test WAV file is made of; every field can be bent to make a broken one.
struct WavShape {
    std::uint16_t format_tag = 1;
    bool extensible = false;
    int channels = 1;
    int bits = 16;
    std::uint32_t frame_rate = 22050;
    QByteArray data;
    // The size the "data" chunk claims; the data's own size when absent.
    std::optional<std::uint32_t> declared_data_bytes;
    // Chunks (id, body) placed between the format and the data chunk.
    std::vector<std::pair<std::string, QByteArray>> extra_chunks;
};

inline QByteArray chunk(const std::string& id, const QByteArray& body, std::optional<std::uint32_t> declared = {}) {
    QByteArray out(id.data(), static_cast<qsizetype>(id.size()));
    append_le(out, declared.value_or(static_cast<std::uint32_t>(body.size())), 4);
    out.append(body);
    if (body.size() % 2 != 0 && !declared) {
        out.append('\0');
    }
    return out;
}

inline QByteArray format_chunk(const WavShape& shape) {
    const int width = (shape.bits + 7) / 8;
    QByteArray body;
    append_le(body, shape.extensible ? 0xFFFE : shape.format_tag, 2);
    append_le(body, static_cast<std::uint64_t>(shape.channels), 2);
    append_le(body, shape.frame_rate, 4);
    append_le(body, static_cast<std::uint64_t>(shape.frame_rate) * shape.channels * width, 4);
    append_le(body, static_cast<std::uint64_t>(shape.channels * width), 2);
    append_le(body, static_cast<std::uint64_t>(shape.bits), 2);
    if (shape.extensible) {
        append_le(body, 22, 2);
        append_le(body, static_cast<std::uint64_t>(shape.bits), 2);
        append_le(body, 0x3, 4);
        append_le(body, shape.format_tag, 2);
        body.append(QByteArray::fromHex("000000001000800000aa00389b71"));
    }
    return chunk("fmt ", body);
}

inline QByteArray wav_file(const WavShape& shape) {
    QByteArray chunks = format_chunk(shape);
    for (const auto& [id, body] : shape.extra_chunks) {
        chunks.append(chunk(id, body));
    }
    chunks.append(chunk("data", shape.data, shape.declared_data_bytes));
    QByteArray out("RIFF");
    append_le(out, static_cast<std::uint64_t>(chunks.size() + 4), 4);
    out.append("WAVE");
    out.append(chunks);
    return out;
}

// Silence of a given length, as the speech services answer it.
inline QByteArray silent_wav(int frames, std::uint32_t frame_rate = 16000) {
    return wav_file({.frame_rate = frame_rate, .data = QByteArray(frames * 2, '\0')});
}

}  // namespace cantaro::test_support
