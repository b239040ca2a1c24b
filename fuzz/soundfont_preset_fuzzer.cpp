// libFuzzer target: the instrument list of a SoundFont file, read when the
// synthesizer starts: its presets are listed and the piano (or the first
// preset) is selected, or the file is refused with a PresetError.
#include <cstddef>
#include <cstdint>

#include "audio/preset_manager.hpp"
#include "audio/synth_recording_fake.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    cantaro::audio::test_support::RecordingSynthesizer synth;
    try {
        cantaro::audio::PresetManager presets(synth, cantaro::fuzz::input_file(data, size, "instrument.sf2"));
        presets.next_preset();
        presets.previous_preset();
    } catch (const cantaro::audio::PresetError&) {
        // A refused SoundFont is the expected outcome.
    }
    return 0;
}
