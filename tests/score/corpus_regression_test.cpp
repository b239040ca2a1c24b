// Real pieces with the real engraving host, two or three of each collection
// of the real-score corpus: the cursor stays on the notes the lesson plays,
// and the text the library gets is rewritten only where it must be.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "score_report.hpp"

namespace cantaro::score {
namespace {

const std::filesystem::path PIECES = std::filesystem::path(CANTARO_CORPUS_DIR) / "piano-scores";

// The first piece of each collection that opens as a lesson, and pieces of
// the shapes that went wrong: a da capo the engraving does not take, gaps
// the library cannot time (one left by tuplets written in whole divisions),
// a part on four staves, grace notes before long notes and runs of them.
const std::vector<std::string> SAMPLE = {
    "chopin_mazurkas/BI16-1.musicxml",      "mozart_piano_sonatas/K279-2.musicxml",
    "mozart_piano_sonatas/K457-2.musicxml",
    "bartok_bagatelles/op06n02.musicxml",   "dvorak_silhouettes/op08n01.musicxml",
    "grieg_lyric_pieces/op12n01.musicxml",  "jc_bach_sonatas/wa01op05no1a_Allegretto.musicxml",
    "medtner_tales/op08n01.musicxml",       "poulenc_mouvements_perpetuels/01_assez_modere.musicxml",
    "scarlatti_sonatas/K001.musicxml",      "schumann_kinderszenen/n01.musicxml",
    "tchaikovsky_seasons/op37a01.musicxml", "jc_bach_sonatas/wa02op05no2d_Minore.musicxml",
    "dvorak_silhouettes/op08n08.musicxml",  "grieg_lyric_pieces/op43n06.musicxml",
    "medtner_tales/op26n01.musicxml",
};

// At its onset the cursor stands beside the engraved note of at most this
// share of the lesson's notes, and of a single piece's.
constexpr double MOST_NOTES_OFF = 0.005;
constexpr double MOST_NOTES_OFF_IN_A_PIECE = 0.02;

// A report without an engraving has nothing to read in it.
void expect_engraving(const corpus::Json& report, const std::string& piece) {
    ASSERT_TRUE(report.contains("engraving") && !report["engraving"].contains("error"))
        << piece << ": " << report.dump().substr(0, 400);
}

class CorpusRegression : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::is_directory(PIECES)) {
            GTEST_SKIP() << "real-score corpus not present at " << PIECES;
        }
    }
};

TEST_F(CorpusRegression, TheCursorStaysOnTheNotesOfRealPieces) {
    long checked = 0;
    long off = 0;
    for (const std::string& piece : SAMPLE) {
        const corpus::Json report = corpus::report_score(PIECES / piece, {});
        ASSERT_NO_FATAL_FAILURE(expect_engraving(report, piece));
        ASSERT_TRUE(report.contains("cursor")) << piece << ": " << report.dump().substr(0, 400);
        const corpus::Json& cursor = report["cursor"];
        EXPECT_LE(cursor["share"].get<double>(), MOST_NOTES_OFF_IN_A_PIECE) << piece;
        checked += cursor["checked"].get<long>();
        off += cursor["off"].get<long>();
    }
    EXPECT_LE(static_cast<double>(off), MOST_NOTES_OFF * static_cast<double>(checked));
}

TEST_F(CorpusRegression, NoMeasureIsRewrittenForTheLibraryUnlessItMustBe) {
    std::size_t rewritten = 0;
    for (const std::string& piece : SAMPLE) {
        const corpus::Json report = corpus::report_score(PIECES / piece, {});
        ASSERT_NO_FATAL_FAILURE(expect_engraving(report, piece));
        const corpus::Json& measures = report["engraving"]["rewritten"];
        if (measures.empty()) {
            continue;
        }
        const std::set<int> must = corpus::measures_to_rewrite(PIECES / piece);
        for (const corpus::Json& measure : measures) {
            EXPECT_TRUE(must.contains(measure[0].get<int>())) << piece << ", measure " << measure[1];
            ++rewritten;
        }
    }
    EXPECT_GT(rewritten, 0U);
}

}  // namespace
}  // namespace cantaro::score
