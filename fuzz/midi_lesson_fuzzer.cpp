// libFuzzer target: the whole opening of a MIDI lesson file, from the bytes
// to notes and practice sections; a file is loaded or refused with a
// ResourceError.
#include <cstddef>
#include <cstdint>

#include "foundation/exceptions.hpp"
#include "fuzz_support.hpp"
#include "practice/loaders/midi.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        (void)cantaro::practice::MidiLessonLoader().load(cantaro::fuzz::input_file(data, size, "lesson.mid"));
    } catch (const cantaro::ResourceError&) {
        // A refused lesson is the expected outcome.
    }
    return 0;
}
