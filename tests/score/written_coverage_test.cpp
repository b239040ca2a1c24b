// The corpus tool's account of how a lesson plays its score's written notes,
// on small scores with lessons made by hand, so that each count shows a
// shape of its own whatever the lesson reader makes of it today.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "practice/loader_musicxml_fixtures.hpp"
#include "practice/musicxml/score_reader.hpp"
#include "cursor_check.hpp"
#include "support/temporary_directory.hpp"
#include "written_coverage.hpp"
#include "written_score.hpp"

namespace cantaro::corpus {
namespace {

using practice::testing::attributes;
using practice::testing::backup;
using practice::testing::note;
using practice::testing::QUARTER;

// A note of the upper staff's second voice.
std::string second_voice_note(const std::string& step, int octave, int duration) {
    return "<note><pitch><step>" + step + "</step><octave>" + std::to_string(octave) + "</octave></pitch><duration>" +
           std::to_string(duration) + "</duration><voice>2</voice><staff>1</staff></note>";
}

// One part of two staves, 4/4, two measures. Measure 1: C5 D5 E5 F5, then
// a grace G5 that ends the measure after F5; C3 held over the bar. Measure
// 2: a grace chord A5+C6 before G5; a cue E4; G5 again in another voice; the
// tied C3; a D3 the lesson leaves out.
std::string one_part_score() {
    const std::string measure_1 =
        "<measure number=\"1\">" + attributes("4/4") + note("C5", QUARTER) + note("D5", QUARTER) +
        note("E5", QUARTER) + note("F5", QUARTER) + note("G5", 0, 1, "", "<grace/>") + backup(4 * QUARTER) +
        note("C3", 4 * QUARTER, 2, "<tie type=\"start\"/>") + "</measure>";
    const std::string measure_2 =
        "<measure number=\"2\">" + note("A5", 0, 1, "", "<grace/>") + note("C6", 0, 1, "", "<grace/><chord/>") +
        note("G5", 4 * QUARTER) + backup(4 * QUARTER) + note("E4", QUARTER, 1, "", "<cue/>") +
        backup(QUARTER) + second_voice_note("G", 5, 2 * QUARTER) + backup(2 * QUARTER) +
        note("C3", 4 * QUARTER, 2, "<tie type=\"stop\"/>") + backup(4 * QUARTER) +
        note("D3", QUARTER, 2) + "</measure>";
    return "<score-partwise><part-list><score-part id=\"P1\"><part-name>Piano</part-name></score-part>"
           "</part-list><part id=\"P1\">" +
           measure_1 + measure_2 + "</part></score-partwise>";
}

// Four one-staff parts of two whole-note measures: the two hands, a voice
// and an ossia.
std::string four_part_score() {
    std::string list = "<part-list>";
    std::string parts;
    const std::vector<std::pair<std::string, std::string>> named = {
        {"Right Hand", "C5"}, {"Left Hand", "C3"}, {"Voice", "E4"}, {"Ossia", "G5"}};
    for (std::size_t index = 0; index < named.size(); ++index) {
        const std::string id = std::string("P").append(std::to_string(index + 1));
        list += "<score-part id=\"" + id + "\"><part-name>" + named[index].first + "</part-name></score-part>";
        parts += "<part id=\"" + id + "\"><measure number=\"1\">" + attributes("4/4", "", 1) +
                 note(named[index].second, 4 * QUARTER) + "</measure><measure number=\"2\">" +
                 note(named[index].second, 4 * QUARTER) + "</measure></part>";
    }
    return "<score-partwise>" + list + "</part-list>" + parts + "</score-partwise>";
}

NoteEvent lesson_note(int written, int pitch, double start, const std::string& hand,
                      std::optional<double> written_start = std::nullopt) {
    return NoteEvent{.pitch = pitch,
                     .started_at = start,
                     .ended_at = start + 0.5,
                     .hand = hand,
                     .notation_started_at = written_start,
                     .written_note = written};
}

// A lesson of two measures of four seconds each.
MidiLesson two_measure_lesson(std::vector<NoteEvent> notes) {
    MidiLesson lesson;
    lesson.measure_spans = {{0, {0.0, 4.0}}, {1, {4.0, 8.0}}};
    lesson.measure_numbers = {{0, 1}, {1, 2}};
    lesson.notes = std::move(notes);
    return lesson;
}

class WrittenCoverage : public ::testing::Test {
protected:
    Json coverage(const std::string& score, const MidiLesson& lesson) {
        const auto path = directory.write("score.musicxml", score);
        const InstrumentedScore written(path);
        EXPECT_TRUE(written.identified());
        return coverage_json(written, *practice::musicxml::read_score(path), lesson);
    }

    test_support::TemporaryDirectory directory;
};

// A lesson of one_part_score, whose written notes are, in order: C5 0, D5 1,
// E5 2, F5 3, the grace G5 4 after them, C3 5; the grace chord A5 6 and C6 7
// before G5 8, the cue E4 9, G5 10 in another voice, the tied C3 11 and D3
// 12, which it leaves unplayed. The grace G5 and the grace chord's C6 sound
// at the times given.
MidiLesson one_part_lesson(double after_grace, double grace_chord_top) {
    return two_measure_lesson({
        lesson_note(0, 72, 0.0, "right"),
        lesson_note(1, 74, 1.0, "right"),
        lesson_note(2, 76, 2.0, "right"),
        lesson_note(3, 77, 3.0, "right"),
        lesson_note(4, 79, after_grace, "right"),
        lesson_note(5, 48, 0.0, "left"),
        lesson_note(6, 81, 3.8, "right", 4.0),
        lesson_note(7, 84, grace_chord_top, "right", 4.0),
        lesson_note(8, 79, 4.0, "right"),
    });
}

TEST_F(WrittenCoverage, NamesWhyEachUnplayedNoteIsUnplayed) {
    const Json report = coverage(one_part_score(), one_part_lesson(3.5, 3.8));
    EXPECT_EQ(report["notes"], 13);
    EXPECT_EQ(report["unplayed"],
              Json::parse(R"({"cue": 1, "ossia": 0, "another instrument": 0, "tie": 1, "merged unison": 1,
                              "unexplained": 1})"));
    EXPECT_EQ(report["unexplained"], Json::parse(R"([[1, "2", 1]])"));
}

TEST_F(WrittenCoverage, FindsGraceNotesOutOfTheirWrittenOrderAndGraceChordsSplit) {
    const struct {
        const char* lesson;
        double after_grace;
        double grace_chord_top;
        Json out_of_order;
        Json split;
    } cases[] = {
        {"as written", 3.5, 3.8, Json::array(), Json::array()},
        {"the grace note before the note it follows", 2.9, 3.8, Json::parse(R"([[0, "1", 1]])"), Json::array()},
        {"the grace note at the measure's start, the chord split", 0.0, 3.9,
         Json::parse(R"([[0, "1", 1]])"), Json::parse(R"([[1, "2", 1]])")},
        {"the chord's notes within the tolerance", 3.5, 3.8 + GRACE_ORDER_TOLERANCE_SECONDS / 2, Json::array(),
         Json::array()},
    };
    for (const auto& test : cases) {
        const Json report = coverage(one_part_score(), one_part_lesson(test.after_grace, test.grace_chord_top));
        EXPECT_EQ(report["graces_out_of_order"], test.out_of_order) << test.lesson;
        EXPECT_EQ(report["split_grace_chords"], test.split) << test.lesson;
        EXPECT_EQ(report["parts_apart"], Json::array()) << test.lesson;
    }
}

TEST_F(WrittenCoverage, FindsTheMeasureStartsWhereTwoPartsHandsAreApart) {
    const MidiLesson lesson = two_measure_lesson({
        lesson_note(0, 72, 0.0, "right"),
        lesson_note(1, 72, 4.0, "right"),
        lesson_note(2, 48, 0.0, "left"),
        // Just further apart than the bound in measure 2.
        lesson_note(3, 48, 4.0 + PARTS_APART_SECONDS + 0.001, "left"),
    });
    const Json report = coverage(four_part_score(), lesson);
    EXPECT_EQ(report["parts_apart"], Json::parse(R"([[1, "2", 1]])"));
    EXPECT_EQ(report["unplayed"]["another instrument"], 2);
    EXPECT_EQ(report["unplayed"]["ossia"], 2);
    EXPECT_EQ(report["unplayed"]["unexplained"], 0);

    // At the bound, the hands are together.
    MidiLesson together = lesson;
    together.notes.back().started_at = 4.0 + PARTS_APART_SECONDS - 0.001;
    EXPECT_EQ(coverage(four_part_score(), together)["parts_apart"], Json::array());
}

TEST(UnplayedReason, NamesOnlyWhatTheScoreMeansUnplayed) {
    const WrittenNote plain{.staff = 3};
    const WrittenNote cue{.staff = 1, .cue = true};
    const WrittenNote tied{.staff = 1, .tie_stop = true};
    struct Case {
        const char* shape;
        WrittenNote note;
        PlayedContext played;
        std::optional<std::string_view> reason;
    };
    const std::vector<Case> cases = {
        {"a cue note", cue, {.staff_played = true}, CUE_NOTE},
        {"an ossia", plain, {.staff_left_out = UnplayedReason::OSSIA}, OSSIA_NOTE},
        {"a cue staff", plain, {.staff_left_out = UnplayedReason::CUE}, CUE_NOTE},
        {"another instrument", plain, {.staff_left_out = UnplayedReason::OTHER_INSTRUMENT}, OTHER_INSTRUMENT_NOTE},
        {"a staff the hands cannot place", plain, {}, std::nullopt},
        {"a tie's end", tied, {.staff_played = true}, TIED_NOTE},
        {"a unison another voice plays", plain, {.staff_played = true, .unison_played = true}, MERGED_UNISON_NOTE},
        {"a note of a played staff", plain, {.staff_played = true}, std::nullopt},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(unplayed_reason(test.note, test.played), test.reason) << test.shape;
    }
}

TEST(InstrumentedScore, ReadsACompressedScoreAsItsPlainDocument) {
    const test_support::TemporaryDirectory directory;
    const std::string score = one_part_score();
    const auto plain = directory.write("plain.musicxml", score);
    const auto compressed = directory.path() / "compressed.mxl";
    practice::testing::write_archive(
        compressed, {{"META-INF/container.xml",
                      "<container><rootfiles><rootfile full-path=\"score.musicxml\"/></rootfiles></container>"},
                     {"score.musicxml", score}});
    const InstrumentedScore from_plain(plain);
    const InstrumentedScore from_archive(compressed);
    ASSERT_TRUE(from_archive.identified());
    EXPECT_EQ(from_archive.notes().size(), from_plain.notes().size());
    EXPECT_EQ(from_archive.text(), from_plain.text());
    // Written out plain, for the readers that take a path.
    EXPECT_EQ(from_archive.write(directory.path(), compressed).extension(), ".musicxml");
}

// A staff of five lines `space` apart in the nested viewport's units, and a
// page whose nested viewport is drawn at half its size.
std::string staff(double space, const std::string& extra_line = "") {
    std::string lines;
    for (int line = 0; line < 5; ++line) {
        lines += "<path d=\"M0 " + std::to_string(100 + line * space) + " L500 " +
                 std::to_string(100 + line * space) + "\"/>";
    }
    return "<g class=\"staff\">" + lines + extra_line + "</g>";
}

std::string half_size_page(const std::string& body) {
    return "<svg viewBox=\"0 0 1200 300\"><svg class=\"definition-scale\" viewBox=\"0 0 2400 600\">" + body +
           "</svg></svg>";
}

TEST(PageStaffSpace, IsTheDistanceOfTheStaffLinesOfMostStavesInPageUnits) {
    const struct {
        const char* page;
        std::string svg;
        std::optional<double> space;
    } cases[] = {
        {"one staff", half_size_page(staff(36.0)), 18.0},
        {"a small ossia staff among two", half_size_page(staff(36.0) + staff(24.0) + staff(36.0)), 18.0},
        {"a staff of six lines", half_size_page(staff(36.0, "<path d=\"M0 50 L500 50\"/>")),
         std::nullopt},
        {"no staff", half_size_page("<g class=\"note\"/>"), std::nullopt},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(page_staff_space(test.svg), test.space) << test.page;
    }
}

}  // namespace
}  // namespace cantaro::corpus
