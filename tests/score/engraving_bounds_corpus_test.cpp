// The engraving bounds refuse no real score: every piece of the piano corpus
// and every file of the MusicXML test suite that the engraving library
// engraves passes them. Only the bounds run here, without the library, but
// for the piece nearest the bounds on lines and on marks beside voices,
// which the library engraves.
#include <cstdio>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/exceptions.hpp"
#include "score/host/verovio_host.hpp"
#include "score/verovio_service.hpp"
#include "support/engraved_lines.hpp"
#include "support/score_files.hpp"
#include "support/scripted_host.hpp"

namespace cantaro::score {
namespace {

namespace fs = std::filesystem;

const fs::path CORPUS = fs::path(CANTARO_CORPUS_DIR);

std::vector<fs::path> scores_below(const fs::path& folder) {
    std::vector<fs::path> scores;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && test_support::is_score_file(entry.path())) {
            scores.push_back(entry.path());
        }
    }
    std::sort(scores.begin(), scores.end());
    return scores;
}

// The refusal of a score by the engraving bounds; none when they pass it or
// when it fails for another reason (a file that is no well-formed score).
std::optional<std::string> refusal(const fs::path& path) {
    try {
        VerovioScoreService::_musicxml_with_page_breaks(path, std::nullopt);
    } catch (const ResourceError& error) {
        if (error.message().find("too large for Cantaro to show") != std::string::npos) {
            return error.message();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "OTHER %s: %s\n", path.c_str(), e.what());
    }
    return std::nullopt;
}

void expect_none_refused(const fs::path& folder) {
    if (!fs::is_directory(folder)) {
        GTEST_SKIP() << "No corpus at " << folder;
    }
    const std::vector<fs::path> scores = scores_below(folder);
    EXPECT_FALSE(scores.empty()) << folder;
    std::fprintf(stderr, "COUNT %zu\n", scores.size());
    for (const fs::path& path : scores) {
        const std::optional<std::string> refused = refusal(path);
        EXPECT_FALSE(refused) << *refused;
    }
}

TEST(EngravingBoundsCorpus, EveryRealPianoPiecePassesTheBounds) { expect_none_refused(CORPUS / "piano-scores"); }

TEST(EngravingBoundsCorpus, EveryTestSuiteFilePassesTheBounds) { expect_none_refused(CORPUS / "musicxml-testsuite"); }

// The piece that weighs the most on both bounds (its texts take up to five
// measures in a row as running on, its staves hold the most marks beside
// their voices) is no line the library cannot end: laid out at the view's
// width, no line holds more measures than the real pieces' longest (15).
TEST(EngravingBoundsCorpus, ThePieceNearestTheLineBoundEngravesInShortLines) {
    constexpr std::size_t LONGEST_REAL_LINE = 15;
    const fs::path piece = CORPUS / "piano-scores" / "medtner_tales" / "op48n01.musicxml";
    if (!fs::exists(piece)) {
        GTEST_SKIP() << "No corpus at " << piece;
    }
    VerovioScoreService service(std::make_shared<VerovioHostToolkit>(test_support::engraving_host_launch()));
    service.set_continuous_layout(2400.0);
    service.load(piece);
    const std::size_t longest = test_support::longest_line(service);
    EXPECT_GT(longest, 0U);
    EXPECT_LE(longest, LONGEST_REAL_LINE);
}

}  // namespace
}  // namespace cantaro::score
