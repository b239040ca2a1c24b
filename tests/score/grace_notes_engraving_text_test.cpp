// Grace notes before and after notes, as chords and in both hands, leave
// the lesson read from the engraving library's text as the file gives it.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "support/engraving_text_lessons.hpp"
#include "support/grace_scores.hpp"
#include "support/temporary_directory.hpp"

namespace cantaro::test_support {
namespace {

constexpr std::uint64_t SEEDS = 40;

TEST(GraceNotesEngravingText, SeededGraceScoresKeepTheirLesson) {
    const TemporaryDirectory directory;
    for (std::uint64_t seed = 0; seed < SEEDS; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const auto file = directory.write("graces.musicxml", GraceScoreGenerator(seed).score().document());
        const auto lessons = engraving_text_lessons(file, directory.path() / "text");
        ASSERT_TRUE(lessons.has_value());
        EXPECT_EQ(lessons->from_file.notes, lessons->from_text.notes);
        EXPECT_TRUE(lessons->from_file == lessons->from_text);
    }
}

}  // namespace
}  // namespace cantaro::test_support
