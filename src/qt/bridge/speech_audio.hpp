#pragma once

#include <QByteArray>

#include <cstdint>

#include "foundation/exceptions.hpp"

namespace cantaro::qt {

// Spoken feedback arrives as complete RIFF/WAVE files held in memory.

// A WAV that cannot be read or written: not RIFF/WAVE, a format other than
// integer PCM, or a header that ends early.
class WavFormatError : public ValidationError {
public:
    using ValidationError::ValidationError;
};

// The integer PCM content of a WAV file.
struct WavAudio {
    int channels = 0;
    // Bytes per sample: 1 is unsigned around 128, 2 to 4 are signed around 0.
    int sample_width = 0;
    std::uint32_t frame_rate = 0;
    // What the "data" chunk declares, whether or not that many bytes are present.
    std::uint64_t frame_count = 0;
    // The whole frames that are present, interleaved, little-endian.
    QByteArray frames;
};

// Reads plain PCM and the extensible format with the PCM sub-format; other
// chunks are skipped.
WavAudio read_wav(const QByteArray& bytes);

// A plain PCM file: a 44-byte header, the frames, and a pad byte after an
// odd number of bytes. Refuses a frame rate of 0 and a sample width outside
// 1 to 4 bytes.
QByteArray write_wav(const WavAudio& audio);

// The WAV with every sample multiplied by `volume`, held to 0.0-1.0 (not a
// number counts as 1.0). At full volume the input comes back unread; a WAV
// that cannot be scaled comes back unchanged, with a warning in the log.
QByteArray scale_wav_volume(const QByteArray& audio, double volume);

// The declared length in whole milliseconds; 0 for no readable WAV or a frame rate of 0.
int wav_duration_ms(const QByteArray& audio);

}  // namespace cantaro::qt
