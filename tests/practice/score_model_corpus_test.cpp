/*
 * Runs a directory of MusicXML files through reading, repeat expansion and timing. One test is
 * broad and accepts any result as long as a failure is a ControllerError with a message; the other
 * compares the exact order of measures for a fixed list of files. Both skip themselves when the
 * directory is absent, so a checkout without the corpus still passes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/exceptions.hpp"
#include "practice/musicxml/repeat_unfolding.hpp"
#include "practice/musicxml/score_reader.hpp"
#include "practice/musicxml/structure.hpp"
#include "practice/musicxml/timing.hpp"

namespace cantaro::practice::musicxml {
namespace {

const std::filesystem::path SUITE = std::filesystem::path(CANTARO_CORPUS_DIR) / "musicxml-testsuite";

std::vector<std::filesystem::path> suite_files() {
    std::vector<std::filesystem::path> files;
    // Looks at the top level only and throws if the directory is missing, which is why the tests
    // check for it first. The extension match is case-sensitive.
    for (const auto& entry : std::filesystem::directory_iterator(SUITE)) {
        const auto extension = entry.path().extension();
        if (extension == ".xml" || extension == ".mxl" || extension == ".musicxml") {
            files.push_back(entry.path());
        }
    }
    // Directory iteration has no specified order; sorting keeps runs comparable.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(ScoreModelCorpus, EveryFileLoadsOrFailsWithAControllerError) {
    if (!std::filesystem::is_directory(SUITE)) {
        GTEST_SKIP() << "corpus not present";
    }
    for (const auto& file : suite_files()) {
        SCOPED_TRACE(file.filename().string());
        // The try sits inside the loop so that one refused file does not stop the rest. An
        // exception of another type is not caught here and fails the test.
        try {
            const auto written = read_score(file);
            const auto performed = expand_repeats(written);
            const ScoreTimeline timeline(*performed, NOTATION_LIBRARY.tempo);
            // Asks for the time at the very end of the performed score, which makes the timeline
            // cover its full length; 0.0 is allowed for an empty score.
            EXPECT_GE(timeline.seconds_at(performed->quarter_length()), 0.0);
            for (const auto& part : performed->parts()) {
                (void)beam_stem_directions(*part, hand_from_part(*part, false).value_or("right"));
            }
        } catch (const ControllerError& error) {
            EXPECT_FALSE(error.message().empty());
        }
    }
}

// Returns the measure numbers of the first part in playing order. They stay text because a number
// need not be an integer, such as X1 in the 45h file. Load errors are not caught, so a file listed
// below must be readable.
std::vector<std::string> performed_number_texts(const std::string& file) {
    const auto performed = unfold_repeats(*read_score(SUITE / file));
    std::vector<std::string> numbers;
    for (const auto& measure : performed->parts().front()->measures()) {
        numbers.push_back(measure->number_text());
    }
    return numbers;
}

std::vector<std::string> texts(std::initializer_list<int> numbers) {
    std::vector<std::string> result;
    for (const int number : numbers) {
        result.push_back(std::to_string(number));
    }
    return result;
}

TEST(ScoreModelCorpus, RepeatFilesUnfoldToThePerformedOrder) {
    if (!std::filesystem::is_directory(SUITE)) {
        GTEST_SKIP() << "corpus not present";
    }
    // Each list names the printed measures as they are heard. In 45b, 1 2 1 3 4 means measure 2 is
    // heard on the first pass and 3 takes its place on the second; in 45c, measures 2 and 3 are
    // played five times before 4.
    const std::map<std::string, std::vector<std::string>> expected = {
        {"45a-SimpleRepeat.xml", texts({1, 1, 1, 1, 1, 2})},
        {"45b-RepeatWithAlternatives.xml", texts({1, 2, 1, 3, 4})},
        {"45c-SimpleRepeat-Nested.xml", texts({1, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 4, 5, 6, 7, 8})},
        {"45d-Repeats-MultipleEndings.xml",
         texts({1, 2, 1, 3, 4, 5, 1, 6, 7, 8, 9, 1, 10, 1, 6, 7, 8, 9, 1, 10, 1, 6, 7, 8, 9, 1, 11, 12})},
        {"45e-Repeats-Combination.xml", texts({1, 2, 1, 3, 4, 5, 5, 6, 7, 6, 8, 9, 8, 9, 10})},
        // Deliberately inconsistent brackets: a repeat without brackets goes back to
        // the start, and each bracket is played on the pass it names.
        {"45f-Repeats-InvalidEndings.xml", texts({1, 2, 4, 1, 2, 3, 4, 5, 6, 7, 8, 6, 8, 9, 10, 11, 12, 13, 14})},
        {"45g-Repeats-NotEnded.xml", texts({1, 2})},
        {"45h-Repeats-Partial.xml", {"0", "1", "2", "0", "1", "2", "X1", "3"}},
        {"45i-Repeats-Nested.xml", texts({1, 2, 3, 3, 4, 1, 5, 5, 6, 7})},
        {"45j-SimpleRepeat-Start.xml", texts({1, 1, 2})},
        {"45k-Repeats-Chords-FiguredBass.xml", texts({1, 2, 1, 3, 4})},
    };
    for (const auto& [file, order] : expected) {
        EXPECT_EQ(performed_number_texts(file), order) << file;
    }
}

}  // namespace
}  // namespace cantaro::practice::musicxml
