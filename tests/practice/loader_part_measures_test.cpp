#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "practice/loaders/musicxml.hpp"
#include "support/temporary_directory.hpp"

namespace cantaro::practice {
namespace {

// Parts that write one measure at different lengths, as exporters leave a
// run written past the bar beside a whole-measure rest. At 60 quarters a
// minute a quarter lasts a second.
constexpr int DIVISIONS = 100;
constexpr int TEMPO = 60;

std::string pitch_xml(int midi) {
    static const char* const STEPS[] = {"C", "C", "D", "D", "E", "F", "F", "G", "G", "A", "A", "B"};
    static const bool SHARP[] = {false, true, false, true, false, false, true, false, true, false, true, false};
    return std::string("<pitch><step>") + STEPS[midi % 12] + "</step>" + (SHARP[midi % 12] ? "<alter>1</alter>" : "") +
           "<octave>" + std::to_string(midi / 12 - 1) + "</octave></pitch>";
}

std::string note_xml(int midi, int duration) {
    return "<note>" + pitch_xml(midi) + "<duration>" + std::to_string(duration) + "</duration><voice>1</voice></note>";
}

std::string measure_rest_xml(int duration) {
    return "<note><rest measure=\"yes\"/><duration>" + std::to_string(duration) + "</duration><voice>1</voice></note>";
}

std::string forward_xml(int duration) {
    return "<forward><duration>" + std::to_string(duration) + "</duration></forward>";
}

std::string head_xml(const char* clef, int beats, bool with_tempo) {
    return "<attributes><divisions>" + std::to_string(DIVISIONS) + "</divisions><time><beats>" + std::to_string(beats) +
           "</beats><beat-type>4</beat-type></time><clef><sign>" + clef + "</sign></clef></attributes>" +
           (with_tempo ? "<sound tempo=\"" + std::to_string(TEMPO) + "\"/>" : "");
}

// A score of one-staff parts named "Piano", each written as its measures' contents.
std::string parts_score(const std::vector<std::vector<std::string>>& parts) {
    std::string list;
    std::string body;
    for (std::size_t part = 0; part < parts.size(); ++part) {
        const std::string id = "P" + std::to_string(part + 1);
        list += "<score-part id=\"" + id + "\"><part-name>Piano</part-name></score-part>";
        body += "<part id=\"" + id + "\">";
        for (std::size_t index = 0; index < parts[part].size(); ++index) {
            body += "<measure number=\"" + std::to_string(index + 1) + "\">" + parts[part][index] + "</measure>";
        }
        body += "</part>";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><score-partwise version=\"3.1\"><part-list>" + list +
           "</part-list>" + body + "</score-partwise>";
}

class PartMeasuresTest : public ::testing::Test {
protected:
    MidiLesson load(const std::string& xml) {
        return MusicXmlLessonLoader().load(directory_.write("parts.musicxml", xml), 4);
    }

    test_support::TemporaryDirectory directory_;
};

// Each measure begins where the one before it ends.
void expect_spans_follow_one_another(const MidiLesson& lesson, const std::string& what) {
    double end = 0.0;
    for (const auto& [index, span] : lesson.measure_spans) {
        EXPECT_DOUBLE_EQ(span.first, end) << what << ", measure index " << index;
        EXPECT_LT(span.first, span.second) << what << ", measure index " << index;
        end = span.second;
    }
}

// A finale's right hand writes an eleven-note run of 5.99 quarters in a 4/4
// measure, its left hand a whole-measure rest: the measure lasts the run,
// the rest waits for it, and the next measure starts in both hands at once.
TEST_F(PartMeasuresTest, AMeasureLastsAsLongAsTheLongestPartWritesIt) {
    std::string run;
    for (int note = 0; note < 11; ++note) {
        run += note_xml(72 + note, note < 10 ? 54 : 59);
    }
    const std::string whole = std::to_string(4 * DIVISIONS);
    const std::vector<std::vector<std::string>> parts = {
        {head_xml("G", 4, true) + note_xml(84, 4 * DIVISIONS), run, note_xml(86, 4 * DIVISIONS)},
        {head_xml("F", 4, false) + note_xml(48, 4 * DIVISIONS), measure_rest_xml(4 * DIVISIONS),
         note_xml(50, 4 * DIVISIONS)},
    };
    const MidiLesson lesson = load(parts_score(parts));
    EXPECT_EQ(lesson.measure_spans, (std::map<int, TimeSpan>{{0, {0.0, 4.0}}, {1, {4.0, 9.99}}, {2, {9.99, 13.99}}}));
    std::map<int, std::vector<std::pair<std::string, double>>> third;
    for (const NoteEvent& note : lesson.notes) {
        if (note.measure == 3) {
            third[note.pitch].emplace_back(*note.hand, note.started_at);
        }
    }
    ASSERT_EQ(third.size(), 2U);
    EXPECT_DOUBLE_EQ(third[86].front().second, 9.99);
    EXPECT_DOUBLE_EQ(third[50].front().second, 9.99);
    expect_spans_follow_one_another(lesson, "finale");
}

// What one part writes in one measure: a line of notes (`durations`),
// perhaps carried to the bar by a forward, a whole-measure rest, or
// nothing at all.
struct WrittenMeasure {
    enum class Kind { NOTES, NOTES_TO_THE_BAR, MEASURE_REST, NOTHING } kind = Kind::NOTHING;
    std::vector<int> durations;

    // How long the part makes the measure; none when it writes nothing.
    std::optional<int> length(int bar) const {
        int notes = 0;
        for (const int duration : durations) {
            notes += duration;
        }
        switch (kind) {
            case Kind::NOTES:
                return notes;
            case Kind::NOTES_TO_THE_BAR:
                return std::max(notes, bar);
            case Kind::MEASURE_REST:
                return bar;
            case Kind::NOTHING:
                break;
        }
        return std::nullopt;
    }
};

// Neighbours of the finale's shape: two or three parts whose measures hold
// lines shorter than the bar, as long or longer, forwards to the bar,
// whole-measure rests or nothing, in 4/4 or 3/4. Every part's measure k
// starts at one time (the end of the longest part's measure k - 1), the
// spans follow one another, and every note starts where its part writes it
// in its measure: the hands never drift apart.
TEST_F(PartMeasuresTest, EveryPartsMeasureStartsAtOneTimeWhateverThePartsHold) {
    constexpr unsigned SEED = 20260562;
    constexpr int TRIES = 60;
    constexpr int MEASURES = 6;
    std::mt19937 random(SEED);
    const auto chance = [&](double probability) { return std::bernoulli_distribution(probability)(random); };
    const auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    for (int attempt = 0; attempt < TRIES; ++attempt) {
        const int part_count = between(2, 2);
        std::vector<std::vector<WrittenMeasure>> written(static_cast<std::size_t>(part_count));
        std::vector<int> bars;
        for (int index = 0; index < MEASURES; ++index) {
            bars.push_back((chance(0.3) ? 3 : 4) * DIVISIONS);
            for (auto& part : written) {
                WrittenMeasure measure;
                const int pick = between(0, 9);
                measure.kind = pick < 6   ? WrittenMeasure::Kind::NOTES
                               : pick < 8 ? WrittenMeasure::Kind::NOTES_TO_THE_BAR
                               : pick < 9 ? WrittenMeasure::Kind::MEASURE_REST
                                          : WrittenMeasure::Kind::NOTHING;
                if (measure.kind == WrittenMeasure::Kind::NOTES || measure.kind == WrittenMeasure::Kind::NOTES_TO_THE_BAR) {
                    for (int note = between(1, 7); note > 0; --note) {
                        measure.durations.push_back(between(1, 12) * DIVISIONS / 4);
                    }
                }
                part.push_back(measure);
            }
        }
        // The first measure of every part writes something, so that each
        // part's first clef and the tempo have a measure to stand in.
        for (auto& part : written) {
            if (part.front().kind == WrittenMeasure::Kind::NOTHING) {
                part.front().kind = WrittenMeasure::Kind::MEASURE_REST;
            }
        }
        std::vector<double> starts{0.0};
        for (int index = 0; index < MEASURES; ++index) {
            std::optional<int> longest;
            for (const auto& part : written) {
                if (const auto length = part[static_cast<std::size_t>(index)].length(bars[static_cast<std::size_t>(index)])) {
                    longest = std::max(longest.value_or(0), *length);
                }
            }
            starts.push_back(starts.back() + static_cast<double>(longest.value_or(bars[static_cast<std::size_t>(index)])) / DIVISIONS);
        }
        std::vector<std::vector<std::string>> parts;
        std::multiset<std::tuple<int, int, double>> expected;  // part, pitch, onset
        for (std::size_t part = 0; part < written.size(); ++part) {
            std::vector<std::string> measures;
            const int lowest = 40 + 16 * static_cast<int>(written.size() - 1 - part);
            int step = 0;
            for (std::size_t index = 0; index < written[part].size(); ++index) {
                const WrittenMeasure& measure = written[part][index];
                const int bar = bars[index];
                std::string content;
                if (index == 0 || bar != bars[index - 1]) {
                    content += "<attributes>" + std::string(index == 0 ? "<divisions>" + std::to_string(DIVISIONS) + "</divisions>" : "") +
                               "<time><beats>" + std::to_string(bar / DIVISIONS) + "</beats><beat-type>4</beat-type></time>" +
                               (index == 0 ? std::string("<clef><sign>") + (part + 1 == written.size() ? "F" : "G") + "</sign></clef>" : "") +
                               "</attributes>";
                }
                if (index == 0 && part == 0) {
                    content += "<sound tempo=\"" + std::to_string(TEMPO) + "\"/>";
                }
                int position = 0;
                for (const int duration : measure.durations) {
                    const int pitch = lowest + step++ % 16;
                    content += note_xml(pitch, duration);
                    expected.emplace(static_cast<int>(part), pitch, starts[index] + static_cast<double>(position) / DIVISIONS);
                    position += duration;
                }
                if (measure.kind == WrittenMeasure::Kind::NOTES_TO_THE_BAR && position < bar) {
                    content += forward_xml(bar - position);
                } else if (measure.kind == WrittenMeasure::Kind::MEASURE_REST) {
                    content += measure_rest_xml(bar);
                }
                measures.push_back(content);
            }
            parts.push_back(measures);
        }
        const MidiLesson lesson = load(parts_score(parts));
        const std::string what = "attempt " + std::to_string(attempt);
        ASSERT_EQ(lesson.measure_spans.size(), static_cast<std::size_t>(MEASURES)) << what;
        for (const auto& [index, span] : lesson.measure_spans) {
            EXPECT_NEAR(span.first, starts[static_cast<std::size_t>(index)], 1e-9) << what << ", measure index " << index;
        }
        expect_spans_follow_one_another(lesson, what);
        // The parts are told apart by their pitches' ranges of 16 keys.
        std::multiset<std::tuple<int, int, double>> played;
        for (const NoteEvent& note : lesson.notes) {
            const int part = static_cast<int>(written.size()) - 1 - (note.pitch - 40) / 16;
            played.emplace(part, note.pitch, note.started_at);
        }
        ASSERT_EQ(played.size(), expected.size()) << what;
        for (auto want = expected.begin(), got = played.begin(); want != expected.end(); ++want, ++got) {
            EXPECT_EQ(std::get<0>(*got), std::get<0>(*want)) << what;
            EXPECT_EQ(std::get<1>(*got), std::get<1>(*want)) << what;
            EXPECT_NEAR(std::get<2>(*got), std::get<2>(*want), 1e-9) << what << ", pitch " << std::get<1>(*want);
        }
    }
}

}  // namespace
}  // namespace cantaro::practice
