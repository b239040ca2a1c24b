// The lessons shipped in the application's lessons directory: well-formed,
// one two-staff piano part, and every voice of every measure filling its metre.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "practice/loaders/musicxml.hpp"
#include "practice/musicxml/ornaments.hpp"

namespace cantaro::practice {
namespace {

// The explicit path is needed because the slash operator cannot join two string literals.
const std::filesystem::path LESSONS_DIR = std::filesystem::path(CANTARO_SOURCE_DIR) / "lessons";

// Collects the uncompressed lessons directly inside the directory, in no particular order.
// Compressed .mxl files are left out because the XML parser cannot read them as they are; the
// loader tests below cover one.
std::vector<std::filesystem::path> plain_lessons() {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(LESSONS_DIR)) {
        if (entry.path().extension() == ".musicxml") {
            found.push_back(entry.path());
        }
    }
    return found;
}

// A missing child or a text without a number yields 0, so absent elements show up as failed
// comparisons with the expected values.
int child_int(const pugi::xml_node& node, const char* name) { return node.child(name).text().as_int(); }

// Each voice's notes (chord members and grace notes excluded) against the metre.
void expect_voices_fill_measure(const pugi::xml_node& measure, int measure_length, const std::string& where) {
    // Lengths and cursor are counted in divisions. The cursor follows the written position through
    // backup and forward, while each voice collects only its own notes and rests. A forward is
    // credited to no voice, so a gap in a voice must be written as rests for the sum to reach the
    // measure length.
    std::map<std::string, int> voice_lengths;
    int cursor = 0;
    for (const auto& element : measure.children()) {
        const std::string name = element.name();
        // Chord members share the time of the note before them and grace notes take none, so
        // counting either would overfill the voice. Rests are note elements too and do count.
        if (name == "note" && !element.child("chord") && !element.child("grace")) {
            cursor += child_int(element, "duration");
            voice_lengths[element.child_value("voice")] += child_int(element, "duration");
        } else if (name == "backup") {
            cursor -= child_int(element, "duration");
        } else if (name == "forward") {
            cursor += child_int(element, "duration");
        }
        // Checked after every element, so a backup that is too long is caught even if a later
        // element brings the cursor back into range.
        EXPECT_GE(cursor, 0) << where;
        EXPECT_LE(cursor, measure_length) << where;
    }
    // Without this a measure with no notes would pass, since the loop below would have nothing to
    // compare.
    ASSERT_FALSE(voice_lengths.empty()) << where;
    for (const auto& [voice, length] : voice_lengths) {
        EXPECT_EQ(length, measure_length) << where << " voice " << voice;
    }
}

TEST(BundledLessonsTest, EveryPlainLessonIsATwoStaffPianoScoreWithFullMeasures) {
    const auto lessons = plain_lessons();
    // Guards against a wrong or empty directory, for which the loop would check nothing and still
    // succeed.
    ASSERT_GE(lessons.size(), 5U);
    for (const auto& path : lessons) {
        SCOPED_TRACE(path.filename().string());
        pugi::xml_document document;
        ASSERT_TRUE(document.load_file(path.c_str()));
        const auto root = document.child("score-partwise");
        ASSERT_TRUE(root);
        EXPECT_STREQ(root.attribute("version").value(), "4.0");
        EXPECT_FALSE(std::string(root.child("work").child_value("work-title")).empty());
        EXPECT_FALSE(std::string(root.child_value("movement-title")).empty());
        EXPECT_STREQ(root.child("part-list").child("score-part").child_value("part-name"), "Piano");
        // The loop below reads only the first part, so a second one would go unchecked.
        ASSERT_EQ(std::distance(root.children("part").begin(), root.children("part").end()), 1);

        int divisions = 0;
        int measure_length = 0;
        std::set<int> staves;
        for (const auto& measure : root.child("part").children("measure")) {
            // Values carry over to measures without attributes. An attributes element that is
            // present must state divisions, time and staves together, since all of them are read
            // from it afresh.
            if (const auto attributes = measure.child("attributes")) {
                divisions = child_int(attributes, "divisions");
                const auto time = attributes.child("time");
                // Multiplying before dividing keeps the integer result exact: 2 divisions in 3/4
                // give 2 * 4 * 3 / 4 = 6.
                measure_length = divisions * 4 * child_int(time, "beats") / child_int(time, "beat-type");
                EXPECT_EQ(child_int(attributes, "staves"), 2);
            }
            for (const auto& note : measure.children("note")) {
                // A note without a staff inserts 0, which makes the comparison with staves 1 and 2
                // fail.
                staves.insert(child_int(note, "staff"));
            }
            expect_voices_fill_measure(measure, measure_length,
                                       std::string("measure ") + measure.attribute("number").value());
        }
        EXPECT_EQ(staves, (std::set<int>{1, 2}));
    }
}

TEST(BundledLessonsTest, OrnamentsOfTheBundledLessonsAreRead) {
    // Comparing the whole map also catches ornaments reported where none is written.
    EXPECT_EQ(musicxml_ornaments(LESSONS_DIR / "minuet-in-g-ornaments.musicxml"),
              (OrnamentMap{{{"right", 7, 69, 0}, "trill"}}));
    EXPECT_TRUE(musicxml_ornaments(LESSONS_DIR / "au-clair-de-la-lune.mxl").empty());
}

// What one loaded lesson must contain. The measure length follows from metre and tempo: four
// quarters at 80 per minute last 4 * 60 / 80 = 3.0 seconds, three at 100 last 1.8.
struct ExpectedLesson {
    const char* file;
    std::size_t right_notes;
    std::size_t left_notes;
    double tempo_bpm;
    TimeSignature time_signature;
    int key_signature;
    double measure_seconds;
    std::vector<int> performed_measures;  // printed numbers in performed order
    // First and last printed numbers, both inclusive. A section ends where the printed numbers
    // stop being consecutive: the second pass 1, 2, 3, 5 of the repeated lesson gives 1-3 and 5-5.
    std::vector<std::pair<int, int>> sections;
};

std::size_t notes_of_hand(const MidiLesson& lesson, const std::string& hand) {
    return static_cast<std::size_t>(
        std::count_if(lesson.notes.begin(), lesson.notes.end(), [&](const NoteEvent& n) { return n.hand == hand; }));
}

TEST(BundledLessonsTest, EveryLessonLoadsWithItsNotesHandsMeasuresSectionsAndTempo) {
    const std::vector<ExpectedLesson> lessons{
        {"c-major-scale.musicxml", 15, 15, 80.0, {4, 4}, 0, 3.0, {1, 2, 3, 4}, {{1, 4}}},
        // Measures 1-3 are played twice, then the first ending (4) and the second ending (5).
        {"ode-to-joy.musicxml", 30, 10, 96.0, {4, 4}, 0, 2.5, {1, 2, 3, 4, 1, 2, 3, 5}, {{1, 4}, {1, 3}, {5, 5}}},
        {"twinkle-twinkle-dynamics.musicxml", 42, 22, 100.0, {4, 4}, 0, 2.4,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {{1, 4}, {5, 8}, {9, 12}}},
        {"prelude-in-c-pedal.musicxml", 48, 16, 66.0, {4, 4}, 0, 240.0 / 66.0, {1, 2, 3, 4}, {{1, 4}}},
        // 32 written right-hand notes, a grace note, and the trilled quarter played as four notes.
        {"minuet-in-g-ornaments.musicxml", 36, 12, 100.0, {3, 4}, 1, 1.8, {1, 2, 3, 4, 5, 6, 7, 8}, {{1, 4}, {5, 8}}},
        {"au-clair-de-la-lune.mxl", 22, 12, 90.0, {4, 4}, 0, 8.0 / 3.0, {1, 2, 3, 4, 5, 6, 7, 8}, {{1, 4}, {5, 8}}},
    };
    const MusicXmlLessonLoader loader;
    for (const auto& expected : lessons) {
        SCOPED_TRACE(expected.file);
        const MidiLesson lesson = loader.load(LESSONS_DIR / expected.file);
        EXPECT_EQ(notes_of_hand(lesson, "right"), expected.right_notes);
        EXPECT_EQ(notes_of_hand(lesson, "left"), expected.left_notes);
        // Notes without a hand appear in neither count, so this sum reveals them.
        EXPECT_EQ(lesson.notes.size(), expected.right_notes + expected.left_notes);
        EXPECT_DOUBLE_EQ(lesson.tempo_bpm, expected.tempo_bpm);
        EXPECT_EQ(lesson.time_signature, expected.time_signature);
        EXPECT_EQ(lesson.key_signature, expected.key_signature);

        std::vector<int> performed;
        // The index counts performed measures from 0, while the number is the printed one and may
        // recur. In the repeated lesson index 4 is printed measure 1 again and starts at 4 * 2.5 =
        // 10 seconds.
        for (const auto& [index, number] : lesson.measure_numbers) {
            performed.push_back(number);
            const auto& [start, end] = lesson.measure_spans.at(index);
            EXPECT_NEAR(start, index * expected.measure_seconds, 1e-9);
            EXPECT_NEAR(end - start, expected.measure_seconds, 1e-9);
        }
        EXPECT_EQ(performed, expected.performed_measures);

        std::vector<std::pair<int, int>> sections;
        for (const auto& section : lesson.sections) {
            sections.emplace_back(section.start_measure, section.end_measure);
        }
        EXPECT_EQ(sections, expected.sections);
    }
}

TEST(BundledLessonsTest, WrittenPedalAndDynamicsShapeTheirLessons) {
    const MusicXmlLessonLoader loader;
    const MidiLesson prelude = loader.load(LESSONS_DIR / "prelude-in-c-pedal.musicxml");
    EXPECT_EQ(prelude.pedal_measures, (std::set<int>{1, 2, 3, 4}));
    ASSERT_EQ(prelude.pedal_spans.size(), 4U);
    EXPECT_EQ(prelude.pedal_spans.front().first, 0.0);
    EXPECT_EQ(prelude.rests.size(), 16U);

    // Piano at the start, forte in measure 7.
    const MidiLesson twinkle = loader.load(LESSONS_DIR / "twinkle-twinkle-dynamics.musicxml");
    // Finds the first note of a hand attacked at the given time, with a small tolerance because
    // onsets are computed in floating point. Gives -1 if there is none.
    const auto velocity_at = [&](double seconds, const std::string& hand) {
        const auto note = std::find_if(twinkle.notes.begin(), twinkle.notes.end(), [&](const NoteEvent& n) {
            return std::abs(n.started_at - seconds) < 1e-9 && n.hand == hand;
        });
        return note == twinkle.notes.end() ? -1 : note->velocity;
    };
    // At 100 quarters per minute a 4/4 measure lasts 2.4 seconds, so measure 7 starts at 6 * 2.4 =
    // 14.4.
    EXPECT_LT(velocity_at(0.0, "right"), velocity_at(14.4, "right"));
    EXPECT_LT(velocity_at(4.8, "right"), velocity_at(7.8, "right"));  // across the crescendo
    // Under the same marking the left hand is played more softly than the right.
    EXPECT_LT(velocity_at(0.0, "left"), velocity_at(0.0, "right"));
}

}  // namespace
}  // namespace cantaro::practice
