// libFuzzer target: any byte string either parses into a MIDI file whose
// tracks merge cleanly, or is refused with a ResourceError.
#include <cstddef>
#include <cstdint>
#include <span>

#include "foundation/exceptions.hpp"
#include "practice/midi_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto file = cantaro::practice::parse_midi_file(
            std::as_bytes(std::span<const std::uint8_t>(data, size)));
        cantaro::practice::merge_tracks(file.tracks);
    } catch (const cantaro::ResourceError&) {
        // Refusing malformed input is the expected outcome.
    }
    return 0;
}
