// Lesson loading end to end (file to MidiLesson): the largest bundled lesson,
// generated two-staff scores whose cost per measure must stay flat as they grow,
// and a score of about 3 MB loaded side by side with a bare XML parse of it:
// its "load_to_parse" counter should stay at or below 1.5.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <string>

#include "practice/loaders/musicxml.hpp"

namespace {

std::filesystem::path largest_bundled_lesson() {
    std::filesystem::path largest;
    std::uintmax_t largest_size = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(CANTARO_SOURCE_DIR) / "lessons")) {
        if (entry.is_regular_file() && entry.file_size() > largest_size) {
            largest = entry.path();
            largest_size = entry.file_size();
        }
    }
    return largest;
}

std::string pitched(const char* step, int octave, int duration, int staff, const std::string& extra = "") {
    return "<note><pitch><step>" + std::string(step) + "</step><octave>" + std::to_string(octave) +
           "</octave></pitch><duration>" + std::to_string(duration) + "</duration><voice>" + (staff == 1 ? "1" : "5") +
           "</voice><staff>" + std::to_string(staff) + "</staff>" + extra + "</note>";
}

// Eighth notes over half-note chords, with a dynamic, a slur and a pedal mark per measure.
std::string generated_measure(int number) {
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
    for (int i = 0; i < 8; ++i) {
        const std::string slur = i == 0 ? "<notations><slur type=\"start\"/></notations>"
                                 : i == 7 ? "<notations><slur type=\"stop\"/></notations>"
                                          : "";
        xml += pitched(STEPS[(number + i) % 7], 5, 1, 1, slur);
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

std::filesystem::path generated_score(int measures) {
    const auto path =
        std::filesystem::temp_directory_path() / ("cantaro-bench-" + std::to_string(measures) + "-measures.musicxml");
    std::ofstream out(path);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><score-partwise version=\"4.0\"><part-list>"
           "<score-part id=\"P1\"><part-name>Piano</part-name></score-part></part-list><part id=\"P1\">";
    for (int number = 1; number <= measures; ++number) {
        out << generated_measure(number);
    }
    out << "</part></score-partwise>";
    return path;
}

void load_repeatedly(benchmark::State& state, const std::filesystem::path& path) {
    const cantaro::practice::MusicXmlLessonLoader loader;
    std::size_t notes = 0;
    for (auto _ : state) {
        const auto lesson = loader.load(path);
        notes = lesson.notes.size();
        benchmark::DoNotOptimize(notes);
    }
    state.counters["notes"] = static_cast<double>(notes);
}

void BM_LoadLargestBundledLesson(benchmark::State& state) { load_repeatedly(state, largest_bundled_lesson()); }
BENCHMARK(BM_LoadLargestBundledLesson)->Unit(benchmark::kMillisecond);

void BM_LoadGeneratedScore(benchmark::State& state) {
    const int measures = static_cast<int>(state.range(0));
    const auto path = generated_score(measures);
    load_repeatedly(state, path);
    std::filesystem::remove(path);
    state.SetComplexityN(measures);
    state.counters["seconds_per_measure"] = benchmark::Counter(
        measures, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LoadGeneratedScore)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->Complexity(
    benchmark::oN);

// About 3 MB of generated score.
constexpr int THREE_MEGABYTE_MEASURES = 1500;

using Seconds = std::chrono::duration<double>;

template <typename Step>
Seconds timed(Step step) {
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::steady_clock::now() - start;
}

void BM_LoadToBareParseRatio(benchmark::State& state) {
    const auto path = generated_score(THREE_MEGABYTE_MEASURES);
    const cantaro::practice::MusicXmlLessonLoader loader;
    Seconds parsing{};
    Seconds loading{};
    for (auto _ : state) {
        parsing += timed([&] {
            pugi::xml_document document;
            benchmark::DoNotOptimize(document.load_file(path.c_str()));
        });
        loading += timed([&] { benchmark::DoNotOptimize(loader.load(path).notes.size()); });
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["megabytes"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    state.counters["parse_ms"] = parsing.count() * 1000.0 / iterations;
    state.counters["load_ms"] = loading.count() * 1000.0 / iterations;
    state.counters["load_to_parse"] = loading / parsing;
    std::filesystem::remove(path);
}
BENCHMARK(BM_LoadToBareParseRatio)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
