// Every lesson note names the written <note> element it is played from, by
// its number in the document, whatever the lesson makes of it: a tie chain
// keeps its first note, a repeat plays the same element again, an ornament's
// notes all come from the ornamented note.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "foundation/exceptions.hpp"
#include "practice/loader_musicxml_fixtures.hpp"
#include "practice/loaders/musicxml.hpp"
#include "practice/musicxml/score.hpp"
#include "practice/musicxml/written_notes.hpp"
#include "support/temporary_directory.hpp"

namespace cantaro::practice {
namespace {

namespace fs = std::filesystem;
using namespace testing;  // NOLINT: the fixture vocabulary reads best unqualified
using test_support::TemporaryDirectory;

// The pitch each numbered <note> element of a document writes; none for rests.
std::map<int, std::optional<int>> written_pitches(const fs::path& path) {
    pugi::xml_document document;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in
    // a function that returns a map.
    EXPECT_TRUE(document.load_file(path.c_str()));
    std::map<int, std::optional<int>> pitches;
    musicxml::for_each_written_note(document.document_element(), [&](const pugi::xml_node& note, int number) {
        const pugi::xml_node pitch = note.child("pitch");
        if (!pitch) {
            // The number is kept with an empty pitch, so a caller can tell a rest's number from a
            // number that does not exist in the document.
            pitches[number] = std::nullopt;
            return;
        }
        // A missing alter reads as 0, a natural, and a missing octave as 4. A missing step gives
        // an empty string, whose first character is the terminating null.
        const musicxml::Pitch written{pitch.child_value("step")[0], pitch.child("alter").text().as_double(0.0),
                                      pitch.child("octave").text().as_int(4)};
        pitches[number] = written.midi();
    });
    return pitches;
}

// Each lesson note's pitch and written note, in order of pitch.
std::vector<std::pair<int, std::optional<int>>> pitch_and_written(const MidiLesson& lesson) {
    std::vector<std::pair<int, std::optional<int>>> notes;
    for (const NoteEvent& note : lesson.notes) {
        notes.emplace_back(note.pitch, note.written_note);
    }
    // Pairs sort by pitch first and by written number second, so the comparison does not depend on
    // the loader's order. Duplicates stay, which is how a repeated element shows up twice.
    std::ranges::sort(notes);
    return notes;
}

TEST(WrittenNotesTest, TiesRepeatsChordsAndGraceNotesKeepTheirWrittenNote) {
    const std::string tie_start = "<tie type=\"start\"/>";
    const std::string tie_stop = "<tie type=\"stop\"/>";
    // The elements count from 0 in document order, rests included: D5 0, the C5s 1 and 2, E5 3, G5
    // 4, the rest 5, C3 6, F5 7 and F3 8.
    const std::string measures =
        measure(1, attributes("4/4") + note("D5", 0, 1, "", "<grace/>") + note("C5", QUARTER, 1, tie_start) +
                       note("C5", QUARTER, 1, tie_stop) + note("E5", 2 * QUARTER) +
                       note("G5", 2 * QUARTER, 1, "", "<chord/>") + backup(4 * QUARTER) + rest(2 * QUARTER, 2) +
                       note("C3", 2 * QUARTER, 2)) +
        "<measure number=\"2\"><barline location=\"left\"><repeat direction=\"forward\"/></barline>" +
        note("F5", 4 * QUARTER) + backup(4 * QUARTER) + note("F3", 4 * QUARTER, 2) +
        "<barline location=\"right\"><repeat direction=\"backward\"/></barline></measure>";
    const TemporaryDirectory directory;
    const MidiLesson lesson = MusicXmlLessonLoader().load(directory.write("written.musicxml", piano_score(measures)));

    // Numbers 2 and 5 are absent: the second C5 is tied into the first, and the rest sounds no
    // note. The repeated bar lists 7 and 8 twice.
    const std::vector<std::pair<int, std::optional<int>>> expected{
        {48, 6}, {53, 8}, {53, 8}, {72, 1}, {74, 0}, {76, 3}, {77, 7}, {77, 7}, {79, 4}};
    EXPECT_EQ(pitch_and_written(lesson), expected);
}

// Here measures contain parts instead of the reverse. The count runs on across the measures: C5 0
// and C3 1 in the first, D5 2 and D3 3 in the second.
TEST(WrittenNotesTest, ATimewiseScoreNumbersItsNotesInDocumentOrder) {
    const std::string score =
        "<?xml version=\"1.0\"?><score-timewise><part-list><score-part id=\"P1\"><part-name>Piano</part-name>"
        "</score-part></part-list>"
        "<measure number=\"1\"><part id=\"P1\">" +
        attributes("2/4") + note("C5", 2 * QUARTER) + backup(2 * QUARTER) + note("C3", 2 * QUARTER, 2) +
        "</part></measure><measure number=\"2\"><part id=\"P1\">" + note("D5", 2 * QUARTER) +
        backup(2 * QUARTER) + note("D3", 2 * QUARTER, 2) + "</part></measure></score-timewise>";
    const TemporaryDirectory directory;
    const MidiLesson lesson = MusicXmlLessonLoader().load(directory.write("timewise.musicxml", score));

    const std::vector<std::pair<int, std::optional<int>>> expected{{48, 1}, {50, 3}, {72, 0}, {74, 2}};
    EXPECT_EQ(pitch_and_written(lesson), expected);
}

// On real files: every lesson note names a pitched written note, and one of
// its own pitch unless an ornament is played in its place.
TEST(WrittenNotesTest, EveryNoteOfRealScoresNamesAWrittenNoteOfItsPitch) {
    const fs::path corpus(CANTARO_CORPUS_DIR);
    if (!fs::is_directory(corpus)) {
        // A missing folder skips the test, while a folder that is there but yields no sampled
        // score fails it below.
        GTEST_SKIP() << "corpus not present at " << corpus;
    }
    std::vector<fs::path> scores;
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
        const std::string name = entry.path().filename().string();
        // Takes the files directly inside a musicxml-testsuite folder, and elsewhere those with
        // "01" in their name, which keeps the number of scores to load down.
        const bool sampled = entry.path().parent_path().filename() == "musicxml-testsuite" ||
                             name.find("01") != std::string::npos;
        if (entry.path().extension() == ".musicxml" && sampled) {
            scores.push_back(entry.path());
        }
    }
    ASSERT_FALSE(scores.empty());
    for (const fs::path& path : scores) {
        MidiLesson lesson;
        try {
            lesson = MusicXmlLessonLoader().load(path);
        } catch (const ControllerError&) {
            // A score refused with a ControllerError has no lesson to check and is passed over. An
            // exception of another type is not caught here and fails the test.
            continue;
        }
        const auto pitches = written_pitches(path);
        for (const NoteEvent& note : lesson.notes) {
            // The three assertions build on each other: the number must be set before it is looked
            // up, found before its entry is read, and pitched before its pitch is compared.
            ASSERT_TRUE(note.written_note) << path.filename();
            const auto written = pitches.find(*note.written_note);
            ASSERT_NE(written, pitches.end()) << path.filename();
            ASSERT_TRUE(written->second) << path.filename() << " note " << *note.written_note;
            // A note whose notated start is set and differs from its sounding start counts as part
            // of an ornament. It may have another pitch than the written note, so its pitch is not
            // compared, but it still has to name a pitched element.
            const bool ornament = note.notation_started_at && *note.notation_started_at != note.started_at;
            if (!ornament) {
                EXPECT_EQ(*written->second, note.pitch) << path.filename() << " note " << *note.written_note;
            }
        }
    }
}

}  // namespace
}  // namespace cantaro::practice
