#pragma once

// Scores the benchmarks read and engrave: the largest bundled lesson, a small
// one, the real piano pieces of the shared corpus, and generated two-staff
// piano scores of any length.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../tests/support/score_files.hpp"
#include "../tests/support/temporary_directory.hpp"

namespace cantaro::bench {

inline std::filesystem::path largest_bundled_lesson() {
    std::filesystem::path largest;
    std::uintmax_t largest_size = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(CANTARO_SOURCE_DIR) / "lessons")) {
        if (entry.is_regular_file() && test_support::is_score_file(entry.path()) &&
            entry.file_size() > largest_size) {
            largest = entry.path();
            largest_size = entry.file_size();
        }
    }
    return largest;
}

// A small bundled lesson, which opens at once.
inline std::filesystem::path small_lesson() {
    return std::filesystem::path(CANTARO_SOURCE_DIR) / "lessons" / "c-major-scale.musicxml";
}

// The real piano pieces of the shared corpus, the smallest file first; none
// when the corpus is not there.
inline std::vector<std::filesystem::path> corpus_piano_scores() {
    const std::filesystem::path corpus = std::filesystem::path(CANTARO_CORPUS_DIR) / "piano-scores";
    std::vector<std::pair<std::uintmax_t, std::filesystem::path>> sized;
    if (std::filesystem::is_directory(corpus)) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
            if (entry.is_regular_file() && test_support::is_score_file(entry.path())) {
                sized.emplace_back(entry.file_size(), entry.path());
            }
        }
    }
    std::sort(sized.begin(), sized.end());
    std::vector<std::filesystem::path> scores;
    for (auto& [size, path] : sized) {
        scores.push_back(std::move(path));
    }
    return scores;
}

// Which real piece of the corpus: the one of median size, or the largest.
enum class CorpusPiece { median, largest };

// None when the corpus is not there.
inline std::optional<std::filesystem::path> corpus_piano_score(CorpusPiece piece) {
    const std::vector<std::filesystem::path> scores = corpus_piano_scores();
    if (scores.empty()) {
        return std::nullopt;
    }
    return piece == CorpusPiece::median ? scores.at(scores.size() / 2) : scores.back();
}

inline std::string pitched(const char* step, int octave, int duration, int staff, const std::string& extra = "") {
    return "<note><pitch><step>" + std::string(step) + "</step><octave>" + std::to_string(octave) +
           "</octave></pitch><duration>" + std::to_string(duration) + "</duration><voice>" + (staff == 1 ? "1" : "5") +
           "</voice><staff>" + std::to_string(staff) + "</staff>" + extra + "</note>";
}

// How the right hand moves in a generated measure: eighths make twelve notes
// a measure, quarters eight (a lesson of 4,000 measures then stays inside the
// engraving's limit of 40,000 notes).
enum class RightHand { eighths, quarters };

// Right-hand notes over half-note chords, with a dynamic, a slur and a pedal mark per measure.
inline std::string generated_measure(int number, RightHand right_hand = RightHand::eighths) {
    static const char* const STEPS[] = {"C", "D", "E", "F", "G", "A", "B"};
    std::string xml = "<measure number=\"" + std::to_string(number) + "\">";
    if (number == 1) {
        xml += "<attributes><divisions>2</divisions><key><fifths>0</fifths></key><time><beats>4</beats>"
               "<beat-type>4</beat-type></time><staves>2</staves></attributes>"
               "<direction><direction-type><metronome><beat-unit>quarter</beat-unit><per-minute>96</per-minute>"
               "</metronome></direction-type><sound tempo=\"96\"/></direction>";
    }
    xml += "<direction><direction-type><dynamics><" + std::string(number % 2 == 0 ? "p" : "f") +
           "/></dynamics></direction-type><staff>1</staff></direction>";
    const int notes = right_hand == RightHand::eighths ? 8 : 4;
    for (int i = 0; i < notes; ++i) {
        const std::string slur = i == 0           ? "<notations><slur type=\"start\"/></notations>"
                                 : i == notes - 1 ? "<notations><slur type=\"stop\"/></notations>"
                                                  : "";
        xml += pitched(STEPS[(number + i) % 7], 5, 8 / notes, 1, slur);
    }
    xml += "<backup><duration>8</duration></backup>"
           "<direction><direction-type><pedal type=\"start\"/></direction-type><staff>2</staff></direction>";
    for (int half = 0; half < 2; ++half) {
        xml += pitched(STEPS[(number + 3 * half) % 7], 3, 4, 2);
        xml += "<note><chord/>" + pitched(STEPS[(number + 3 * half + 2) % 7], 3, 4, 2).substr(6);
    }
    xml += "<direction><direction-type><pedal type=\"stop\"/></direction-type><staff>2</staff></direction>";
    return xml + "</measure>";
}

// A generated score in a private temporary directory, removed with it.
class GeneratedScore {
public:
    explicit GeneratedScore(int measures, RightHand right_hand = RightHand::eighths)
        : path_(directory_.path() / (std::to_string(measures) + "-measures.musicxml")) {
        std::ofstream out(path_);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><score-partwise version=\"4.0\"><part-list>"
               "<score-part id=\"P1\"><part-name>Piano</part-name></score-part></part-list><part id=\"P1\">";
        for (int number = 1; number <= measures; ++number) {
            out << generated_measure(number, right_hand);
        }
        out << "</part></score-partwise>";
    }

    const std::filesystem::path& path() const { return path_; }

private:
    cantaro::test_support::TemporaryDirectory directory_;
    std::filesystem::path path_;
};

}  // namespace cantaro::bench
