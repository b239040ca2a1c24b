// Every file of the MusicXML test suite either loads into a lesson or fails
// with one of the program's own errors; none may crash or escape otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/exceptions.hpp"
#include "practice/loaders/musicxml.hpp"

namespace cantaro::practice {
namespace {

const std::filesystem::path CORPUS = std::filesystem::path(CANTARO_CORPUS_DIR) / "musicxml-testsuite";

std::vector<std::filesystem::path> corpus_scores() {
    std::vector<std::filesystem::path> scores;
    for (const auto& entry : std::filesystem::directory_iterator(CORPUS)) {
        const auto extension = entry.path().extension();
        if (extension == ".xml" || extension == ".musicxml" || extension == ".mxl") {
            scores.push_back(entry.path());
        }
    }
    std::sort(scores.begin(), scores.end());
    return scores;
}

TEST(LoaderCorpusTest, EveryTestSuiteFileLoadsOrFailsWithAControllerError) {
    if (!std::filesystem::is_directory(CORPUS)) {
        GTEST_SKIP() << "MusicXML test suite not present at " << CORPUS;
    }
    const MusicXmlLessonLoader loader;
    for (const auto& path : corpus_scores()) {
        try {
            const MidiLesson lesson = loader.load(path);
            EXPECT_FALSE(lesson.notes.empty()) << path.filename();
        } catch (const std::exception& error) {
            EXPECT_NE(dynamic_cast<const ControllerError*>(&error), nullptr)
                << path.filename() << ": " << describe_exception(error);
        }
    }
}

}  // namespace
}  // namespace cantaro::practice
