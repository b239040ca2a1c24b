// The seeded mixes the engraving benchmark opens: each seed draws the same
// mix, each mix is fitted to the edge of the bounds (accepted as drawn,
// refused with one more repetition of its pattern), and the real engraving
// library engraves every note of the MusicXML it is given (of the staves the
// lesson plays, where a part is written on more).
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "foundation/exceptions.hpp"
#include "score/host/verovio_host.hpp"
#include "score/verovio_service.hpp"
#include "support/mixed_scores.hpp"
#include "support/scripted_host.hpp"
#include "support/temporary_directory.hpp"

namespace cantaro::test_support {
namespace {

constexpr std::uint64_t FIRST_SEED = 7;
constexpr std::uint64_t SEEDS = 8;
// Mixes engraved by the real host, in few repetitions (as the bounds allow)
// so that they stay quick; the timemap starts each of their notes, grace
// and tied notes too.
constexpr std::uint64_t ENGRAVED_SEEDS = 3;
constexpr std::size_t ENGRAVED_REPETITIONS = 2;

bool accepted(const std::filesystem::path& path) {
    try {
        score::VerovioScoreService::_musicxml_with_page_breaks(path, std::nullopt);
        return true;
    } catch (const ResourceError&) {
        return false;
    }
}

std::string text_of(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// Every note element, the ids the program gives them included.
std::size_t written_notes(const std::string& text) { return occurrences(text, "<note>") + occurrences(text, "<note "); }

std::size_t engraved_onsets(const score::ScoreTimemap& timemap) {
    std::set<std::string> notes;
    for (const auto& entry : timemap.note_events) {
        for (const auto& id : entry.at("on")) {
            notes.insert(id.get<std::string>());
        }
    }
    return notes.size();
}

TEST(MixedScores, EachSeedDrawsOneMixFittedToTheEdgeOfTheBounds) {
    const TemporaryDirectory directory;
    for (std::uint64_t seed = FIRST_SEED; seed < FIRST_SEED + SEEDS; ++seed) {
        EXPECT_EQ(draw_mixed_shape(seed), draw_mixed_shape(seed)) << seed;
        const FittedMix mix = fitted_mix(seed, directory.path());
        ASSERT_GE(mix.fit.repetitions, 1U) << mix.describe();
        const MixedScore inside(mix.shape, mix.fit.repetitions, directory.path() / "inside.musicxml");
        const MixedScore past(mix.shape, mix.fit.repetitions + 1, directory.path() / "past.musicxml");
        EXPECT_TRUE(accepted(inside.path())) << mix.describe();
        EXPECT_FALSE(accepted(past.path())) << mix.describe();
        EXPECT_NE(mix.fit.refusal.find("it has "), std::string::npos) << mix.describe();
        const MixedScore again(mix.shape, mix.fit.repetitions, directory.path() / "again.musicxml");
        EXPECT_EQ(text_of(inside.path()), text_of(again.path())) << mix.describe();
    }
    EXPECT_NE(draw_mixed_shape(FIRST_SEED), draw_mixed_shape(FIRST_SEED + 1));
}

TEST(MixedScores, TheEngravingLibraryEngravesEveryNoteOfAMix) {
    const TemporaryDirectory directory;
    score::VerovioScoreService service(std::make_shared<score::VerovioHostToolkit>(engraving_host_launch()));
    for (std::uint64_t seed = FIRST_SEED; seed < FIRST_SEED + ENGRAVED_SEEDS; ++seed) {
        const FittedMix mix = fitted_mix(seed, directory.path());
        const MixedShape& shape = mix.shape;
        const MixedScore score(shape, std::min(ENGRAVED_REPETITIONS, mix.fit.repetitions),
                               directory.path() / "mixed.musicxml");
        EXPECT_GE(service.load(score.path()), 1) << shape.describe();
        EXPECT_EQ(engraved_onsets(service.score_timemap()),
                  written_notes(score::VerovioScoreService::_musicxml_with_page_breaks(score.path(), std::nullopt)))
            << shape.describe();
        EXPECT_NO_THROW(service.render_page(1)) << shape.describe();
    }
}

}  // namespace
}  // namespace cantaro::test_support
