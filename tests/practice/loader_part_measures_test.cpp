#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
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
    static const bool SHARP[] = {false, true,  false, true,  false, false,
                                 true,  false, true,  false, true,  false};
    return std::string("<pitch><step>") + STEPS[midi % 12] + "</step>" +
           (SHARP[midi % 12] ? "<alter>1</alter>" : "") + "<octave>" + std::to_string(midi / 12 - 1) +
           "</octave></pitch>";
}

std::string note_xml(int midi, int duration) {
    return "<note>" + pitch_xml(midi) + "<duration>" + std::to_string(duration) +
           "</duration><voice>1</voice></note>";
}

std::string measure_rest_xml(int duration) {
    return "<note><rest measure=\"yes\"/><duration>" + std::to_string(duration) +
           "</duration><voice>1</voice></note>";
}

std::string forward_xml(int duration) {
    return "<forward><duration>" + std::to_string(duration) + "</duration></forward>";
}

std::string head_xml(const char* clef, int beats, bool with_tempo) {
    return "<attributes><divisions>" + std::to_string(DIVISIONS) + "</divisions><time><beats>" +
           std::to_string(beats) + "</beats><beat-type>4</beat-type></time><clef><sign>" + clef +
           "</sign></clef></attributes>" +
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
            body +=
                "<measure number=\"" + std::to_string(index + 1) + "\">" + parts[part][index] + "</measure>";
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
    EXPECT_EQ(lesson.measure_spans,
              (std::map<int, TimeSpan>{{0, {0.0, 4.0}}, {1, {4.0, 9.99}}, {2, {9.99, 13.99}}}));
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

// A seeded score of two or three staves in parts of one staff or two (a
// one-staff part beside a two-staff one, as a piano writes a third staff),
// whose measures hold on each staff a line shorter than the bar, as long or
// longer, a forward to the bar, a whole-measure rest or nothing, in 4/4 or
// 3/4; each staff's notes in its own range of 16 keys.
class UnequalMeasuresScore {
public:
    static constexpr int MEASURES = 6;
    static constexpr int KEYS = 16;
    static constexpr int LOWEST = 40;

    explicit UnequalMeasuresScore(std::mt19937& random) : random_(random) {
        staves_per_part_ = chance(0.5)   ? std::vector<int>{1, 1}
                           : chance(0.5) ? std::vector<int>{1, 1, 1}
                           : chance(0.5) ? std::vector<int>{1, 2}
                                         : std::vector<int>{2, 1};
        for (const int staves : staves_per_part_) {
            staves_ += staves;
        }
        for (int index = 0; index < MEASURES; ++index) {
            bars_.push_back((chance(0.3) ? 3 : 4) * DIVISIONS);
        }
        written_.resize(static_cast<std::size_t>(staves_));
        for (auto& staff : written_) {
            for (int index = 0; index < MEASURES; ++index) {
                staff.push_back(random_measure(index == 0));
            }
        }
    }

    // Where each measure starts: after the longest that a part writes the one before.
    std::vector<double> measure_starts() const {
        std::vector<double> starts{0.0};
        for (std::size_t index = 0; index < bars_.size(); ++index) {
            std::optional<int> longest;
            for (const auto& staff : written_) {
                if (const auto length = staff[index].length(bars_[index])) {
                    longest = std::max(longest.value_or(0), *length);
                }
            }
            starts.push_back(starts.back() + static_cast<double>(longest.value_or(bars_[index])) / DIVISIONS);
        }
        return starts;
    }

    // Staff (from the top, counted over the parts), pitch and onset of every note written.
    using Onsets = std::multiset<std::tuple<int, int, double>>;
    Onsets onsets() const {
        const auto starts = measure_starts();
        Onsets onsets;
        for (int staff = 0; staff < staves_; ++staff) {
            int step = 0;
            for (std::size_t index = 0; index < bars_.size(); ++index) {
                int position = 0;
                for (const int duration : written_[static_cast<std::size_t>(staff)][index].durations) {
                    onsets.emplace(staff, lowest(staff) + step++ % KEYS,
                                   starts[index] + static_cast<double>(position) / DIVISIONS);
                    position += duration;
                }
            }
        }
        return onsets;
    }

    // The staff a note of `pitch` stands on.
    int staff_of(int pitch) const { return staves_ - 1 - (pitch - LOWEST) / KEYS; }

    std::vector<std::vector<std::string>> parts() const {
        std::vector<std::vector<std::string>> parts;
        int first_staff = 0;
        for (std::size_t part = 0; part < staves_per_part_.size(); ++part) {
            std::vector<std::string> measures;
            std::vector<int> steps(static_cast<std::size_t>(staves_per_part_[part]), 0);
            for (std::size_t index = 0; index < bars_.size(); ++index) {
                std::string content = head(part, index);
                for (int staff = 0; staff < staves_per_part_[part]; ++staff) {
                    content += staff_music(first_staff + staff, staff + 1, index,
                                           steps[static_cast<std::size_t>(staff)]);
                }
                measures.push_back(content);
            }
            parts.push_back(measures);
            first_staff += staves_per_part_[part];
        }
        return parts;
    }

private:
    bool chance(double probability) { return std::bernoulli_distribution(probability)(random_); }
    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    int lowest(int staff) const { return LOWEST + KEYS * (staves_ - 1 - staff); }

    // The first measure of every staff writes something, so that its clef
    // and the tempo have a measure to stand in.
    WrittenMeasure random_measure(bool first) {
        WrittenMeasure measure;
        const int pick = between(0, 9);
        measure.kind = pick < 6            ? WrittenMeasure::Kind::NOTES
                       : pick < 8          ? WrittenMeasure::Kind::NOTES_TO_THE_BAR
                       : pick < 9 || first ? WrittenMeasure::Kind::MEASURE_REST
                                           : WrittenMeasure::Kind::NOTHING;
        if (measure.kind == WrittenMeasure::Kind::NOTES ||
            measure.kind == WrittenMeasure::Kind::NOTES_TO_THE_BAR) {
            for (int note = between(1, 7); note > 0; --note) {
                measure.durations.push_back(between(1, 12) * DIVISIONS / 4);
            }
        }
        return measure;
    }

    std::string head(std::size_t part, std::size_t index) const {
        const int bar = bars_[index];
        std::string head;
        if (index == 0 || bar != bars_[index - 1]) {
            head += "<attributes>";
            if (index == 0) {
                head += "<divisions>" + std::to_string(DIVISIONS) + "</divisions>";
            }
            head +=
                "<time><beats>" + std::to_string(bar / DIVISIONS) + "</beats><beat-type>4</beat-type></time>";
            if (index == 0) {
                head += "<staves>" + std::to_string(staves_per_part_[part]) + "</staves>";
            }
            head += "</attributes>";
        }
        if (index == 0 && part == 0) {
            head += "<sound tempo=\"" + std::to_string(TEMPO) + "\"/>";
        }
        return head;
    }

    // One staff's measure, written behind a backup to the measure's start on
    // a part's second staff.
    std::string staff_music(int staff, int number, std::size_t index, int& step) const {
        const WrittenMeasure& measure = written_[static_cast<std::size_t>(staff)][index];
        const int bar = bars_[index];
        const std::string on_staff = "<staff>" + std::to_string(number) + "</staff></note>";
        const auto placed = [&](std::string note) { return note.replace(note.size() - 7, 7, on_staff); };
        std::string music;
        int position = 0;
        for (const int duration : measure.durations) {
            music += placed(note_xml(lowest(staff) + step++ % KEYS, duration));
            position += duration;
        }
        if (measure.kind == WrittenMeasure::Kind::NOTES_TO_THE_BAR && position < bar) {
            music += forward_xml(bar - position);
            position = bar;
        } else if (measure.kind == WrittenMeasure::Kind::MEASURE_REST) {
            music += placed(measure_rest_xml(bar));
            position = bar;
        }
        if (number > 1) {
            // Back from wherever the first staff's music ended.
            music = "<backup><duration>" + std::to_string(first_staff_end(staff - 1, index)) +
                    "</duration></backup>" + music;
        }
        return music;
    }

    int first_staff_end(int staff, std::size_t index) const {
        const WrittenMeasure& measure = written_[static_cast<std::size_t>(staff)][index];
        int position = 0;
        for (const int duration : measure.durations) {
            position += duration;
        }
        const bool to_bar =
            measure.kind == WrittenMeasure::Kind::MEASURE_REST ||
            (measure.kind == WrittenMeasure::Kind::NOTES_TO_THE_BAR && position < bars_[index]);
        return to_bar ? bars_[index] : position;
    }

    std::mt19937& random_;
    std::vector<int> staves_per_part_;
    int staves_ = 0;
    std::vector<int> bars_;
    std::vector<std::vector<WrittenMeasure>> written_;  // by staff from the top, then measure
};

// Neighbours of the finale's shape on the real reader: every part's measure
// k starts at one time (the end of the longest part's measure k - 1), the
// spans follow one another, and every note starts where its staff writes it
// in its measure: the hands never drift apart.
TEST_F(PartMeasuresTest, EveryPartsMeasureStartsAtOneTimeWhateverThePartsHold) {
    constexpr unsigned SEED = 20260562;
    constexpr int TRIES = 80;
    std::mt19937 random(SEED);
    for (int attempt = 0; attempt < TRIES; ++attempt) {
        const UnequalMeasuresScore score(random);
        const MidiLesson lesson = load(parts_score(score.parts()));
        const std::string what = "attempt " + std::to_string(attempt);
        const auto starts = score.measure_starts();
        ASSERT_EQ(lesson.measure_spans.size(), static_cast<std::size_t>(UnequalMeasuresScore::MEASURES))
            << what;
        for (const auto& [index, span] : lesson.measure_spans) {
            EXPECT_NEAR(span.first, starts[static_cast<std::size_t>(index)], 1e-9)
                << what << ", measure index " << index;
        }
        expect_spans_follow_one_another(lesson, what);
        UnequalMeasuresScore::Onsets played;
        for (const NoteEvent& note : lesson.notes) {
            played.emplace(score.staff_of(note.pitch), note.pitch, note.started_at);
        }
        const auto expected = score.onsets();
        ASSERT_EQ(played.size(), expected.size()) << what;
        for (auto want = expected.begin(), got = played.begin(); want != expected.end(); ++want, ++got) {
            EXPECT_EQ(std::get<1>(*got), std::get<1>(*want)) << what;
            EXPECT_NEAR(std::get<2>(*got), std::get<2>(*want), 1e-9)
                << what << ", pitch " << std::get<1>(*want);
        }
    }
}

}  // namespace
}  // namespace cantaro::practice
