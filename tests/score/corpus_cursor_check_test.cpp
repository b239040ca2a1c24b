// The corpus tool's cursor check with the real engraving host: the cursor
// must stand on a written note of each lesson note's pitch in its measure,
// read from the file, so that a lesson note paired with the wrong written
// note (which the program's cursor then stands on) is found off; and a
// score that does not engrave counts all its notes off.
#include <gtest/gtest.h>

#include <string>

#include "cursor_check.hpp"
#include "lesson_measures.hpp"
#include "practice/loader_musicxml_fixtures.hpp"
#include "practice/loaders/musicxml.hpp"
#include "score/host/verovio_host.hpp"
#include "support/scripted_host.hpp"
#include "support/temporary_directory.hpp"
#include "written_score.hpp"

namespace cantaro::corpus {
namespace {

using practice::testing::attributes;
using practice::testing::backup;
using practice::testing::note;
using practice::testing::QUARTER;

constexpr int LAYOUT_WIDTH = 1200;

// Measure 1: C5 D5 E5 F5 over a whole C3; measure 2: a whole G5 over C3.
std::string two_measure_score() {
    return "<score-partwise><part-list><score-part id=\"P1\"><part-name>Piano</part-name></score-part>"
           "</part-list><part id=\"P1\"><measure number=\"1\">" +
           attributes("4/4") + note("C5", QUARTER) + note("D5", QUARTER) + note("E5", QUARTER) +
           note("F5", QUARTER) + backup(4 * QUARTER) + note("C3", 4 * QUARTER, 2) +
           "</measure><measure number=\"2\">" + note("G5", 4 * QUARTER) + backup(4 * QUARTER) +
           note("C3", 4 * QUARTER, 2) + "</measure></part></score-partwise>";
}

class CorpusCursorCheck : public ::testing::Test {
protected:
    void SetUp() override {
        const auto path = written_directory.write("score.musicxml", two_measure_score());
        written.emplace(path);
        ASSERT_TRUE(written->identified());
        const auto source = written->write(directory.path(), path);
        lesson = practice::MusicXmlLessonLoader().load(source);
        measures = lesson_measures(lesson);
        performed_written = performed_written_measures(source);
        service.set_continuous_layout(LAYOUT_WIDTH);
        service.load(source);
    }

    Json checked() { return cursor_json(service, lesson, measures, performed_written, *written); }

    // The score as written, and its instrumented copy's folder.
    test_support::TemporaryDirectory written_directory;
    test_support::TemporaryDirectory directory;
    std::optional<InstrumentedScore> written;
    MidiLesson lesson;
    std::vector<LessonMeasure> measures;
    std::vector<int> performed_written;
    score::VerovioScoreService service{
        std::make_shared<score::VerovioHostToolkit>(test_support::engraving_host_launch())};
};

TEST_F(CorpusCursorCheck, FindsTheCursorOffWhereALessonNoteIsPairedWithAnotherWrittenNote) {
    const Json right = checked();
    EXPECT_EQ(right["checked"], static_cast<int>(lesson.notes.size()));
    EXPECT_EQ(right["off"], 0) << right.dump();
    EXPECT_EQ(right["inside_ornaments"], 0) << right.dump();

    // C5, the first written note, paired with F5, the fourth: the cursor
    // stands on F5 as C5 and C3 start, and stays there as D5 and E5 start,
    // since playing forward it never steps back.
    const auto c5 = std::ranges::find(lesson.notes, 72, &NoteEvent::pitch);
    ASSERT_NE(c5, lesson.notes.end());
    *c5 = c5->with_written_note(3);
    const Json wrong = checked();
    EXPECT_EQ(wrong["off"], 4) << wrong.dump();
    // The cursor stands on none of the notes that start: no note of theirs is at F5.
    EXPECT_EQ(wrong["off_with_others"], 0) << wrong.dump();
    EXPECT_EQ(wrong["measures_off"], Json::parse("[[0, 1, 4]]")) << wrong.dump();
}

TEST(CorpusReport, CountsEveryNoteOfALessonWhoseScoreDoesNotEngraveOff) {
    const test_support::TemporaryDirectory directory;
    // One measure far longer than the engraving takes: 80 whole notes over
    // one note as long.
    constexpr int WHOLES = 80;
    std::string long_measure = "<measure number=\"1\">" + attributes("4/4");
    for (int whole = 0; whole < WHOLES; ++whole) {
        long_measure += note("C5", 4 * QUARTER);
    }
    long_measure += backup(WHOLES * 4 * QUARTER) + note("C3", WHOLES * 4 * QUARTER, 2);
    const auto path = directory.write(
        "long.musicxml", "<score-partwise><part-list><score-part id=\"P1\"><part-name>Piano</part-name>"
                         "</score-part></part-list><part id=\"P1\">" +
                             long_measure + "</measure></part></score-partwise>");
    const Json report = report_score(path, {});
    ASSERT_TRUE(report["lesson"].is_object() && !report["lesson"].contains("error")) << report["lesson"].dump().substr(0, 400);
    ASSERT_TRUE(report["engraving"].contains("error")) << report.dump().substr(0, 400);
    EXPECT_EQ(report["cursor"], Json::parse(R"({"checked": 81, "off": 81, "share": 1.0, "engraved": false})"));
}

}  // namespace
}  // namespace cantaro::corpus
