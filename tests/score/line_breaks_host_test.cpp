// Where the bounds take the engraving library to be unable to end a line,
// the real library agrees where it matters: every score it lays out on
// lines it cannot end (texts running on past their barlines), the bounds
// take as such. Seeded measures of one or two voices, each of notes of one
// value, with texts of every kind (words of any length and letters,
// dynamics, a tempo, a rehearsal mark, marks that span notes) before any of
// a voice's notes, after its last, or moved on by an offset.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "foundation/exceptions.hpp"
#include "score/host/verovio_host.hpp"
#include "score/verovio_service.hpp"
#include "support/engraved_lines.hpp"
#include "support/scripted_host.hpp"
#include "support/score_text.hpp"
#include "support/temporary_directory.hpp"

namespace cantaro::score {
namespace {

using test_support::longest_line;
using test_support::repeated_text;

constexpr std::uint64_t FIRST_SEED = 1;
constexpr std::uint64_t SEEDS = 24;
// The measures engraved: a line the library cannot end holds nearly all of
// them, where lines it ends hold at most a third of them at the view's width.
constexpr std::size_t ENGRAVED_MEASURES = 64;
constexpr std::size_t UNENDED_LINE_MEASURES = 48;
// The measures the bounds read: as many as make any run of them too heavy
// to stay on one line.
constexpr std::size_t BOUNDED_MEASURES = 600;
constexpr double VIEW_LAYOUT_WIDTH = 2400.0;
constexpr int MEASURE_DIVISIONS = 128;

struct Value {
    const char* type;
    int divisions;
};
constexpr std::array<Value, 5> VALUES = {{{"16th", 8}, {"eighth", 16}, {"quarter", 32}, {"half", 64}, {"whole", 128}}};
constexpr std::array<const char*, 10> TEXTS = {
    "<words>W</words>",
    "<words>WW</words>",
    "<words>dolce</words>",
    "<words>cresc. poco a poco</words>",
    "<dynamics><mf/></dynamics>",
    "<dynamics><p/></dynamics>",
    "<metronome><beat-unit>quarter</beat-unit><per-minute>60</per-minute></metronome>",
    "<rehearsal>A</rehearsal>",
    "<pedal type=\"start\"/>",
    "<wedge type=\"crescendo\"/>",
};

// One measure drawn from `seed`: its voices' notes with the texts among them.
std::string drawn_measure(std::uint64_t seed) {
    std::mt19937_64 random(seed);
    const auto pick = [&](std::size_t low, std::size_t high) {
        return std::uniform_int_distribution<std::size_t>(low, high)(random);
    };
    const std::size_t voices = pick(1, 2);
    std::string xml;
    for (std::size_t voice = 1; voice <= voices; ++voice) {
        const Value value = VALUES[pick(0, VALUES.size() - 1)];
        const std::size_t notes = pick(1, static_cast<std::size_t>(MEASURE_DIVISIONS / value.divisions));
        const std::size_t text_at = pick(0, notes);
        const bool moved_on = pick(0, 4) == 0;
        const std::string text = "<direction><direction-type>" + std::string(TEXTS[pick(0, TEXTS.size() - 1)]) +
                                 "</direction-type>" +
                                 (moved_on ? "<offset>" + std::to_string(value.divisions) + "</offset>" : "") +
                                 "</direction>";
        if (voice > 1) {
            xml += "<backup><duration>" + std::to_string(MEASURE_DIVISIONS) + "</duration></backup>";
        }
        for (std::size_t note = 0; note <= notes; ++note) {
            xml += note == text_at ? text : "";
            if (note < notes) {
                xml += std::string("<note><pitch><step>") + "CDEFGAB"[pick(0, 6)] + "</step><octave>" +
                       std::to_string(3 + voice) + "</octave></pitch><duration>" + std::to_string(value.divisions) +
                       "</duration><voice>" + std::to_string(voice) + "</voice><type>" + value.type + "</type></note>";
            }
        }
    }
    return xml;
}

std::string score_of(const std::string& measure, std::size_t measures) {
    const std::string attributes = "<attributes><divisions>" + std::to_string(MEASURE_DIVISIONS / 4) +
                                   "</divisions><time><beats>4</beats><beat-type>4</beat-type></time><clef><sign>G"
                                   "</sign><line>2</line></clef></attributes>";
    return test_support::piano_part_score(static_cast<int>(measures), attributes,
                                          [&](int) { return measure; });
}

bool taken_as_unended(const std::filesystem::path& path) {
    try {
        VerovioScoreService::_musicxml_with_page_breaks(path, std::nullopt);
        return false;
    } catch (const ResourceError& error) {
        return error.message().find("texts that run on past the barlines") != std::string::npos;
    }
}

TEST(LineBreaksOnTheRealHost, EveryLineTheLibraryCannotEndTheBoundsTakeAsSuch) {
    const test_support::TemporaryDirectory directory;
    VerovioScoreService service(std::make_shared<VerovioHostToolkit>(test_support::engraving_host_launch()));
    service.set_continuous_layout(VIEW_LAYOUT_WIDTH);
    std::size_t unended = 0;
    std::size_t taken_as_ended = 0;
    for (std::uint64_t seed = FIRST_SEED; seed < FIRST_SEED + SEEDS; ++seed) {
        const std::string measure = drawn_measure(seed);
        SCOPED_TRACE(measure);
        const auto engraved = directory.write("engraved.musicxml", score_of(measure, ENGRAVED_MEASURES));
        const auto bounded = directory.write("bounded.musicxml", score_of(measure, BOUNDED_MEASURES));
        service.load(engraved);
        const bool library_unended = longest_line(service) >= UNENDED_LINE_MEASURES;
        const bool bounds_unended = taken_as_unended(bounded);
        EXPECT_TRUE(bounds_unended || !library_unended) << "seed " << seed;
        unended += library_unended ? 1 : 0;
        taken_as_ended += bounds_unended ? 0 : 1;
    }
    // The seeds reach both sides: lines the library cannot end, and texts
    // the bounds let through.
    EXPECT_GT(unended, 0U);
    EXPECT_GT(taken_as_ended, 0U);
}

}  // namespace
}  // namespace cantaro::score
