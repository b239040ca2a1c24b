// Spelling an exporter's symbol markup changes only the score's text: every
// real score that holds the markup is engraved with its notes and measures
// at the same times as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "foundation/utf8.hpp"
#include "practice/musicxml/score_archive.hpp"
#include "practice/musicxml/score_text.hpp"
#include "practice/musicxml/text_markup.hpp"
#include "score/input/musicxml_source.hpp"
#include "score/host/verovio_host.hpp"
#include "score/verovio_service.hpp"
#include "score/xml/xml_tree.hpp"
#include "support/scripted_host.hpp"

namespace cantaro::score {
namespace {

namespace fs = std::filesystem;

const fs::path CORPUS = CANTARO_CORPUS_DIR;

std::string score_text(const fs::path& file) {
    return practice::musicxml::lower_text(file.extension().string()) == ".mxl"
               ? VerovioScoreService::_read_compressed_musicxml(file)
               : read_file_bytes(file);
}

bool holds_markup(const std::string& text) {
    return text.find("&lt;sym&gt;") != std::string::npos || practice::musicxml::holds_markup(text);
}

// The scores of the corpus whose text holds the markup, escaped or in CDATA.
std::vector<fs::path> marked_scores() {
    std::vector<fs::path> marked;
    for (const char* folder : {"piano-scores", "musicxml-testsuite"}) {
        for (const auto& entry : fs::recursive_directory_iterator(CORPUS / folder)) {
            const fs::path& file = entry.path();
            if (entry.is_regular_file() &&
                practice::musicxml::has_score_extension(file.filename().string()) &&
                holds_markup(score_text(file))) {
                marked.push_back(file);
            }
        }
    }
    return marked;
}

// The timemap of the text, its notes and measures named by the order in
// which they first come: every load names its elements anew.
Json engraved_times(VerovioHostToolkit& toolkit, const std::string& text) {
    EXPECT_TRUE(toolkit.loadData(text));
    Json timemap = toolkit.renderToTimemap(Json{{"includeMeasures", true}});
    std::map<std::string, std::size_t> order;
    const auto ordinal = [&](Json& id) {
        id = order.try_emplace(id.get<std::string>(), order.size()).first->second;
    };
    for (Json& entry : timemap) {
        for (const char* key : {"on", "off"}) {
            if (const auto ids = entry.find(key); ids != entry.end()) {
                for (Json& id : *ids) {
                    ordinal(id);
                }
            }
        }
        if (const auto measure = entry.find("measureOn"); measure != entry.end()) {
            ordinal(*measure);
        }
    }
    return timemap;
}

TEST(SymbolMarkupCorpus, SpelledScoresKeepTheirEngravedTimes) {
    if (!fs::is_directory(CORPUS / "piano-scores") || !fs::is_directory(CORPUS / "musicxml-testsuite")) {
        GTEST_SKIP() << "The score corpus is not present at " << CORPUS;
    }
    const std::vector<fs::path> marked = marked_scores();
    if (marked.empty()) {
        GTEST_SKIP() << "No score of the corpus holds symbol markup";
    }
    VerovioHostToolkit toolkit(test_support::engraving_host_launch());
    toolkit.setOptions(VerovioScoreService::DEFAULT_OPTIONS);
    for (const fs::path& file : marked) {
        SCOPED_TRACE(file.string());
        // As the engraving got the score before the markup was spelled.
        const std::string written =
            with_valid_utf8(serialize_xml(*parse_xml(score_text(file), pugi::encoding_auto)));
        const std::string spelled = VerovioScoreService::_musicxml_with_page_breaks(file, std::nullopt);
        EXPECT_NE(spelled, written);
        EXPECT_EQ(engraved_times(toolkit, spelled), engraved_times(toolkit, written));
        std::cout << "Symbol markup spelled in " << fs::relative(file, CORPUS).string() << std::endl;
    }
}

}  // namespace
}  // namespace cantaro::score
