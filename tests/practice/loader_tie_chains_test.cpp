// Tie chains as a loaded lesson holds them: written ties join notes that
// follow each other or reach over other notes of their voice into the next
// bar, and a tie left open never reaches a far-away note.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "practice/expressive_fixtures.hpp"
#include "practice/loader_musicxml_fixtures.hpp"
#include "practice/loaders/musicxml.hpp"
#include "support/temporary_directory.hpp"

namespace cantaro::practice {
namespace {

using namespace testing;  // NOLINT: the fixture vocabulary reads best unqualified
using test_support::TemporaryDirectory;

// MIDI note numbers, to match a lesson note's pitch in spans_of; G5 is G4 plus an octave, 67 + 12
// = 79.
constexpr int G4 = 67;
constexpr int E4 = 64;
constexpr int G5 = 79;
// At the default 120 quarter notes per minute a 4/4 bar lasts two seconds.
constexpr double BAR_SECONDS = 2.0;

const std::string FORWARD_REPEAT = "<barline location=\"left\"><repeat direction=\"forward\"/></barline>";
// Closes its bar, so it has to follow the left hand's notes. bar() takes extra markup at the head
// alone, which is why the repeat cases build their second bar with measure() directly.
const std::string BACKWARD_REPEAT = "<barline location=\"right\"><repeat direction=\"backward\"/></barline>";

// MusicXML writes a tie twice: <tie> for the sound and <tied> for the drawn curve. Both carry the
// same type here, so the two never disagree.
std::string tie(const std::string& type) {
    return "<tie type=\"" + type + "\"/><notations><tied type=\"" + type + "\"/></notations>";
}

// One bar: the right hand's notes (durations in the fixture's divisions) over a whole C3.
std::string bar(int number, const std::string& right, const std::string& head = "") {
    // The backup rewinds a whole bar so that the C3 starts on the first beat. That holds when the
    // right hand fills exactly 4 * QUARTER; a shorter or longer content would shift the C3 away
    // from the bar's start.
    return measure(number, head + right + backup(4 * QUARTER) + note("C3", 4 * QUARTER, 2));
}

std::string whole_e4(const std::string& tie_type = "") {
    // An empty type means an untied note. It must not reach tie(), which would write elements with
    // an empty type attribute.
    return note("E4", 4 * QUARTER, 1, tie_type.empty() ? "" : tie(tie_type));
}

std::string whole_g4() { return note("G4", 4 * QUARTER); }

// Bars 1.. from the given right-hand contents, in 4/4.
std::string score_of(const std::vector<std::string>& bars) {
    std::string measures;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        // The time signature stands in the first bar alone and stays in force for the later ones.
        // Index 0 becomes bar number 1.
        measures += bar(static_cast<int>(i) + 1, bars[i], i == 0 ? attributes("4/4") : "");
    }
    return piano_score(measures);
}

// Bar 1 at four divisions per quarter note, for sixteenths: the right hand's
// notes over a whole C3.
std::string sixteenths_bar(const std::string& right) {
    constexpr int whole = 16;
    // The second attributes element sets the divisions for the durations after it: a quarter note
    // is now 4 units, a sixteenth 1 and the bar 16. Contents must add up to 16, as in 4 + 4 + 1 +
    // 7, because the backup rewinds that far.
    return measure(1, attributes("4/4") + "<attributes><divisions>4</divisions></attributes>" + right +
                          backup(whole) + note("C3", whole, 2));
}

// Eighth notes, the tail (a tie) on the third.
std::string eighths(const std::vector<std::string>& names, const std::string& third_tail) {
    std::string xml;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // QUARTER / 2 is an integer division, so QUARTER has to be even. Eight names fill a 4/4
        // bar; with fewer than three the tail is dropped silently.
        xml += note(names[i], QUARTER / 2, 1, i == 2 ? third_tail : "");
    }
    return xml;
}

// A note of the right hand's staff written in its second voice.
std::string second_voice(const std::string& note_xml) {
    const std::string first = "<voice>1</voice>";
    std::string moved = note_xml;
    // Moves the first voice element it finds, so each note or rest needs a call of its own: in a
    // joined string the later notes would stay in voice 1. If there is no voice 1 element, find
    // gives npos and replace throws std::out_of_range.
    moved.replace(moved.find(first), first.size(), "<voice>2</voice>");
    return moved;
}

std::vector<std::pair<double, double>> spans_of(const MidiLesson& lesson, int pitch) {
    std::vector<std::pair<double, double>> spans;
    for (const auto& note : lesson.notes) {
        if (note.pitch == pitch) {
            // A note without an end becomes a span of zero length, which then fails the comparison
            // of ends instead of reading an empty optional. Spans keep the order of the lesson's
            // notes, and the expected lists rely on that order being by time.
            spans.emplace_back(note.started_at, note.ended_at.value_or(note.started_at));
        }
    }
    return spans;
}

class TieChainLoadingTest : public ::testing::Test {
protected:
    MidiLesson load(const std::string& xml) {
        // All cases of a test write to the same file name, one after the other. GoogleTest builds
        // a new fixture for each test, so two tests do not share the directory.
        return MusicXmlLessonLoader().load(directory_.write("ties.musicxml", xml));
    }

    TemporaryDirectory directory_;
};

TEST_F(TieChainLoadingTest, ChainsReachNearbyNotesAndStrayTiesStayInTheirBars) {
    struct Case {
        const char* name;
        std::string xml;
        std::vector<std::pair<double, double>> expected;
        // Stands last so that cases about E4 can leave it out; the others name the pitch their tie
        // is on.
        int pitch = E4;
    };
    // Expected times follow the played order, not the written one. With bars 1 and 2 repeated, the
    // bars played are 1, 2, 1, 2, 3, starting at 0, 2, 4, 6 and 8 s. A tie from bar 2 to bar 3
    // therefore gives 2 to 4 s on the first pass, where bar 1 follows, and 6 to 10 s on the
    // second. In the last case the first pass's quarter ends at 2.5 s although bar 1 opens with a
    // stop at 4 s.
    const Case cases[] = {
        {"a well-formed chain over three bars",
         score_of({whole_e4("start"), whole_e4("continue"), whole_e4("stop")}),
         {{0.0, 3 * BAR_SECONDS}}},
        {"a chain tied out of a repeat: each pass opens its own chain, the last one reaches past the repeat",
         piano_score(
             measure(1, FORWARD_REPEAT + attributes("4/4") + whole_g4() + backup(8) + note("C3", 8, 2)) +
             measure(2, whole_e4("start") + backup(8) + note("C3", 8, 2) + BACKWARD_REPEAT) +
             bar(3, whole_e4("stop"))),
         {{1 * BAR_SECONDS, 2 * BAR_SECONDS}, {3 * BAR_SECONDS, 5 * BAR_SECONDS}}},
        {"a stray start, untied notes, then bars later a stop of the same pitch and voice",
         score_of({whole_e4("start"), whole_g4(), whole_g4(), whole_e4("stop")}),
         {{0.0, BAR_SECONDS}, {3 * BAR_SECONDS, 4 * BAR_SECONDS}}},
        {"the same with a continue, which opens a chain of its own",
         score_of({whole_e4("start"), whole_g4(), whole_e4("continue"), whole_e4("stop")}),
         {{0.0, BAR_SECONDS}, {2 * BAR_SECONDS, 4 * BAR_SECONDS}}},
        {"a held note the score ties into a second voice of the hand sounds once",
         score_of({note("E4", 2 * QUARTER, 1, tie("start")) + rest(2 * QUARTER) + backup(4 * QUARTER) +
                   second_voice(rest(2 * QUARTER)) + second_voice(note("E4", 2 * QUARTER, 1, tie("stop")))}),
         {{0.0, BAR_SECONDS}}},
        {"a second voice striking the pitch after the tied note has ended strikes it again",
         score_of({note("E4", QUARTER, 1, tie("start")) + rest(3 * QUARTER) + backup(4 * QUARTER) +
                   second_voice(rest(2 * QUARTER)) + second_voice(note("E4", 2 * QUARTER, 1, tie("stop")))}),
         {{0.0, 0.25 * BAR_SECONDS}, {0.5 * BAR_SECONDS, BAR_SECONDS}}},
        {"a tie from a voice written later in the bar into the earlier voice sounds once",
         score_of({rest(2 * QUARTER) + note("E4", 2 * QUARTER, 1, tie("stop")) + backup(4 * QUARTER) +
                   second_voice(note("E4", 2 * QUARTER, 1, tie("start"))) + second_voice(rest(2 * QUARTER))}),
         {{0.0, BAR_SECONDS}}},
        {"a chain that a later voice starts and the earlier voice continues and ends sounds once",
         score_of({rest(QUARTER) + note("E4", QUARTER, 1, tie("continue")) +
                   note("E4", 2 * QUARTER, 1, tie("stop")) + backup(4 * QUARTER) +
                   second_voice(note("E4", QUARTER, 1, tie("start"))) + second_voice(rest(3 * QUARTER))}),
         {{0.0, BAR_SECONDS}}},
        {"a later voice's tie that ends before the earlier voice's tied note strikes both",
         score_of({rest(3 * QUARTER) + note("E4", QUARTER, 1, tie("stop")) + backup(4 * QUARTER) +
                   second_voice(note("E4", QUARTER, 1, tie("start"))) + second_voice(rest(3 * QUARTER))}),
         {{0.0, 0.25 * BAR_SECONDS}, {0.75 * BAR_SECONDS, BAR_SECONDS}}},
        {"a tie over a rest of its voice holds",
         score_of({note("E4", QUARTER, 1, tie("start")) + rest(QUARTER) +
                   note("E4", 2 * QUARTER, 1, tie("stop"))}),
         {{0.0, BAR_SECONDS}}},
        {"a tie over another note of its voice in the same bar",
         piano_score(sixteenths_bar(note("G5", 4, 1, tie("start")) + note("Ab5", 4) +
                                    note("G5", 1, 1, tie("stop")) + rest(7))),
         {{0.0, 1.125}},
         G5},
        {"a tie from an arpeggio's third note across the rest of the bar into the next one",
         score_of({eighths({"C4", "E4", "G4", "C5", "E5", "G5", "C6", "E5"}, tie("start")),
                   note("G4", 4 * QUARTER, 1, tie("stop"))}),
         {{0.5, 2 * BAR_SECONDS}},
         G4},
        {"a tie out of a repeat's last bar does not reach over the jump back to a stop in its first bar",
         piano_score(bar(1, note("E4", 2 * QUARTER, 1, tie("stop")) + note("G4", 2 * QUARTER),
                         FORWARD_REPEAT + attributes("4/4")) +
                     measure(2, note("E4", QUARTER, 1, tie("start")) + note("G4", 3 * QUARTER) + backup(8) +
                                    note("C3", 8, 2) + BACKWARD_REPEAT) +
                     bar(3, whole_e4("stop"))),
         {{0.0, 0.5 * BAR_SECONDS},
          {BAR_SECONDS, 1.25 * BAR_SECONDS},
          {2 * BAR_SECONDS, 2.5 * BAR_SECONDS},
          {3 * BAR_SECONDS, 5 * BAR_SECONDS}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto spans = spans_of(load(c.xml), c.pitch);
        // The sizes must agree before the loop indexes both lists. A mismatch ends the whole test,
        // so the later cases do not run.
        ASSERT_EQ(spans.size(), c.expected.size());
        for (std::size_t i = 0; i < spans.size(); ++i) {
            EXPECT_NEAR(spans[i].first, c.expected[i].first, TIME_TOLERANCE) << i;
            EXPECT_NEAR(spans[i].second, c.expected[i].second, TIME_TOLERANCE) << i;
        }
    }
}

// Eight bars fall into two sections of four, with the boundary at 8 s. A tie wrongly joined from
// bar 1 to bar 7 would sound from 0 to 14 s, across that boundary, and could stretch the first
// section's range.
TEST_F(TieChainLoadingTest, SectionsWithAStrayTieKeepTheirOwnBarsTimeRanges) {
    std::vector<std::string> bars(8, whole_g4());
    bars[0] = whole_e4("start");
    // Index 6 is bar 7, from 12 to 14 s, inside the second section; five untied bars separate it
    // from the start.
    bars[6] = whole_e4("stop");

    const MidiLesson lesson = load(score_of(bars));

    ASSERT_EQ(lesson.sections.size(), 2U);
    EXPECT_DOUBLE_EQ(lesson.sections[0].start_time, 0.0);
    EXPECT_DOUBLE_EQ(lesson.sections[0].end_time, 4 * BAR_SECONDS);
    EXPECT_DOUBLE_EQ(lesson.sections[1].start_time, 4 * BAR_SECONDS);
    EXPECT_DOUBLE_EQ(lesson.sections[1].end_time, 8 * BAR_SECONDS);
}

}  // namespace
}  // namespace cantaro::practice
