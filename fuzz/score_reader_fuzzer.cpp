// libFuzzer target: any byte string (plain MusicXML or a compressed archive)
// either reads into a score that unfolds and times cleanly, or is refused
// with a ResourceError.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/exceptions.hpp"
#include "practice/musicxml/score_reader.hpp"
#include "practice/musicxml/structure.hpp"
#include "practice/musicxml/timing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace cantaro::practice::musicxml;
    try {
        const auto written = read_score_from_bytes(std::string_view(reinterpret_cast<const char*>(data), size));
        const auto performed = expand_repeats(written);
        const ScoreTimeline timeline(*performed, NOTATION_LIBRARY.tempo);
        (void)timeline.seconds_at(performed->quarter_length());
        for (const auto& part : performed->parts()) {
            (void)beam_stem_directions(*part, "right");
        }
    } catch (const cantaro::ResourceError&) {
        // Refusing malformed input is the expected outcome.
    }
    return 0;
}
