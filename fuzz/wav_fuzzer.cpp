// libFuzzer target: spoken feedback audio as it arrives, read for its length
// and scaled to the volume; a WAV that cannot be read is refused with a
// WavFormatError, or comes back unchanged from scaling.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "qt/bridge/speech_audio.hpp"

namespace {

constexpr double HALF_VOLUME = 0.5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        (void)cantaro::qt::write_wav(cantaro::qt::read_wav(bytes));
    } catch (const cantaro::qt::WavFormatError&) {
        // A refused WAV is the expected outcome.
    }
    (void)cantaro::qt::wav_duration_ms(bytes);
    (void)cantaro::qt::scale_wav_volume(bytes, HALF_VOLUME);
    return 0;
}
