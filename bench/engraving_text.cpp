// Making the text the engraving library is given from a score file: what is
// done to the file before the bounds apply (reading it, the words' markup
// written as styles, the measures rewritten for the library) is linear in
// its size. One words element holds an exporter's markup repeated (escaped
// as a file writes it) up to 160,000 times, 3.5 MB: styled runs, closing
// tags of symbols never opened, tags with attributes never closed. The time
// per repetition must stay flat.
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "../tests/support/temporary_directory.hpp"
#include "foundation/exceptions.hpp"
#include "score/verovio_service.hpp"

namespace {

std::string score_with_words(const std::string& words) {
    const std::string note = "<note><pitch><step>C</step><octave>5</octave></pitch><duration>4</duration>"
                             "<type>whole</type></note>";
    return "<score-partwise><part-list><score-part id=\"P1\"><part-name>Piano</part-name></score-part>"
           "</part-list><part id=\"P1\"><measure number=\"1\"><attributes><divisions>1</divisions></attributes>"
           "<direction><direction-type><words>" + words + "</words></direction-type></direction>" + note +
           "</measure></part></score-partwise>";
}

void BM_EngravingTextOfMarkedWords(benchmark::State& state, const char* repeated) {
    const cantaro::test_support::TemporaryDirectory directory;
    const auto repetitions = static_cast<std::size_t>(state.range(0));
    std::string words;
    for (std::size_t index = 0; index < repetitions; ++index) {
        words += repeated;
    }
    const auto path = directory.write("words.musicxml", score_with_words(words));
    for (auto _ : state) {
        // Past what the bounds let one measure hold, the text is refused
        // once it is made: the time is what it took to get there.
        try {
            benchmark::DoNotOptimize(
                cantaro::score::VerovioScoreService::_musicxml_with_page_breaks(path, std::nullopt));
        } catch (const cantaro::ResourceError&) {
        }
    }
    state.SetComplexityN(static_cast<std::int64_t>(repetitions));
    state.counters["seconds_per_repetition"] = benchmark::Counter(
        static_cast<double>(repetitions), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
#define MARKED_WORDS_BENCHMARK(name, repeated)                                   \
    BENCHMARK_CAPTURE(BM_EngravingTextOfMarkedWords, name, repeated)             \
        ->ArgName("repetitions")                                                 \
        ->Arg(20000)                                                             \
        ->Arg(40000)                                                             \
        ->Arg(80000)                                                             \
        ->Arg(160000)                                                            \
        ->Unit(benchmark::kMillisecond)                                          \
        ->Complexity(benchmark::oN)

MARKED_WORDS_BENCHMARK(styled_runs, "&lt;i&gt;a&lt;/i&gt;b");
MARKED_WORDS_BENCHMARK(symbols_never_opened, "&lt;/sym&gt;a");
MARKED_WORDS_BENCHMARK(tags_never_closed, "&lt;font a");

}  // namespace
