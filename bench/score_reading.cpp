// Reading and repeat-unfolding a generated two-staff piano score: the cost per
// written measure must stay flat as the score grows (linear reading).
#include <string>

#include <benchmark/benchmark.h>

#include "practice/musicxml/repeat_unfolding.hpp"
#include "practice/musicxml/score_reader.hpp"

namespace {

constexpr int REPEAT_SPAN = 8;
const char* const STEPS[] = {"C", "D", "E", "F", "G", "A", "B"};

std::string pitch(int index, int octave) {
    return std::string("<pitch><step>") + STEPS[index % 7] + "</step><octave>" + std::to_string(octave) +
           "</octave></pitch>";
}

std::string right_hand(int measure) {
    std::string xml;
    for (int i = 0; i < 8; ++i) {
        const char* beam = i % 4 == 0 ? "begin" : (i % 4 == 3 ? "end" : "continue");
        xml += "<note>" + pitch(measure + i, 5) + "<duration>1</duration><voice>1</voice><type>eighth</type>"
               "<stem>up</stem><staff>1</staff><beam number=\"1\">" + beam + "</beam>" +
               (i == 0 ? "<notations><slur type=\"start\"/></notations>" : "") +
               (i == 7 ? "<notations><slur type=\"stop\"/></notations>" : "") + "</note>";
    }
    return xml;
}

std::string left_hand(int measure) {
    std::string xml = "<backup><duration>8</duration></backup>"
                      "<direction><direction-type><pedal type=\"change\"/></direction-type><staff>2</staff>"
                      "</direction>";
    for (int beat = 0; beat < 4; ++beat) {
        for (int tone = 0; tone < 3; ++tone) {
            xml += std::string("<note>") + (tone > 0 ? "<chord/>" : "") + pitch(measure + beat + 2 * tone, 3) +
                   "<duration>2</duration><voice>5</voice><type>quarter</type><staff>2</staff></note>";
        }
    }
    return xml;
}

std::string generated_score(int measures) {
    std::string xml = "<score-partwise><part-list><score-part id=\"P1\"><part-name>Piano</part-name></score-part>"
                      "</part-list><part id=\"P1\">";
    for (int m = 1; m <= measures; ++m) {
        xml += "<measure number=\"" + std::to_string(m) + "\">";
        if (m == 1) {
            xml += "<attributes><divisions>2</divisions><key><fifths>1</fifths></key><time><beats>4</beats>"
                   "<beat-type>4</beat-type></time><staves>2</staves></attributes>"
                   "<direction><direction-type><metronome><beat-unit>quarter</beat-unit><per-minute>96"
                   "</per-minute></metronome></direction-type></direction>";
        }
        if (m % REPEAT_SPAN == 1) {
            xml += "<barline location=\"left\"><repeat direction=\"forward\"/></barline>"
                   "<direction><direction-type><dynamics><mf/></dynamics></direction-type></direction>";
        }
        xml += right_hand(m) + left_hand(m);
        if (m % REPEAT_SPAN == 0) {
            xml += "<barline location=\"right\"><repeat direction=\"backward\"/></barline>";
        }
        xml += "</measure>";
    }
    return xml + "</part></score-partwise>";
}

void BM_ReadAndUnfoldScore(benchmark::State& state) {
    const int measures = static_cast<int>(state.range(0));
    const std::string xml = generated_score(measures);
    for (auto _ : state) {
        const auto written = cantaro::practice::musicxml::read_score_from_bytes(xml);
        const auto performed = cantaro::practice::musicxml::unfold_repeats(*written);
        benchmark::DoNotOptimize(performed);
    }
    state.SetComplexityN(measures);
    state.counters["measures_per_second"] = benchmark::Counter(measures, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["seconds_per_measure"] = benchmark::Counter(
        measures, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_ReadAndUnfoldScore)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond)->Complexity(
    benchmark::oN);

}  // namespace
