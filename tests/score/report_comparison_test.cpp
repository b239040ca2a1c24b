/*
 * Builds small JSON reports by hand and checks the text that compare_reports and summarise write
 * about them. The helpers engraved, refusing, written and viewed each fill the part of a report
 * that a test needs, and compared runs a comparison of one piece and hands its output back as a
 * string. A test then changes some figures between two reports and looks for the line that names
 * them. Reports lacking a section or a list stand for ones made earlier, and that lack alone must
 * not count as a difference.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "report_comparison.hpp"
#include "report_summary.hpp"

namespace cantaro::corpus {
namespace {

// The measures and notes stay empty, so two reports built here can differ only in their pages.
Json engraved(Json pages) {
    return {{"piece", "a.musicxml"},
            {"engraving", {{"measures", Json::array()}, {"notes", Json::array()}, {"pages", std::move(pages)}}}};
}

// Each side is a list of one report, which is why the expected counts read "of 1 pieces".
std::string compared(const Json& base, const Json& changed) {
    std::ostringstream out;
    compare_reports({base}, {changed}, out);
    return out.str();
}

TEST(ReportComparison, NamesThePagesWhoseNotesRestsOrStavesDiffer) {
    const Json base = engraved({{10, 2, 2}, {12, 0, 2}});
    // Exact equality, unlike the searches below, also proves that nothing but the count is
    // written.
    EXPECT_EQ(compared(base, base), "0 of 1 pieces differ\n");
    // The entry at index 1 is reported as page 2: the text counts pages from one.
    EXPECT_NE(compared(base, engraved({{10, 2, 2}, {12, 0, 3}})).find("pages differ: page 2 [12,0,2] -> [12,0,3]"),
              std::string::npos);
    EXPECT_NE(compared(base, engraved({{10, 2, 2}})).find("pages differ: 2 -> 1 pages"), std::string::npos);
    // A base report made before pages were counted differs in nothing else.
    Json without_pages = base;
    without_pages["engraving"].erase("pages");
    EXPECT_EQ(compared(without_pages, base), "0 of 1 pieces differ\n");
}

Json refusing(long refusals) {
    Json report = engraved(Json::array());
    report["engraving"]["misplaced"] = Json::array();
    report["engraving"]["qt_svg_refusals"] = refusals;
    return report;
}

TEST(ReportComparison, CountsTheElementsTheQtRendererRefuses) {
    EXPECT_NE(compared(refusing(0), refusing(3)).find("elements refused by the Qt SVG renderer: 0 -> 3"),
              std::string::npos);
    EXPECT_EQ(compared(refusing(2), refusing(2)), "0 of 1 pieces differ\n");
    // A base report made before they were counted counts none.
    EXPECT_EQ(compared(engraved(Json::array()), refusing(0)), "0 of 1 pieces differ\n");
    std::ostringstream out;
    // The refusals add up to 3 + 0 + 1 = 4, and the report with none is left out of the 2 pieces.
    summarise({refusing(3), refusing(0), refusing(1)}, out);
    EXPECT_NE(out.str().find("4 elements refused by the Qt SVG renderer in 2 pieces\n"), std::string::npos)
        << out.str();
}

// A piece's written section: the unplayed notes by reason, and the grace
// notes out of order in each measure given as (measure, printed, count).
Json written(int unexplained, Json graces_out_of_order) {
    // The list of unexplained notes holds one entry with a count of 1 for any positive number, so
    // total and list agree only for 0 and 1.
    return {{"piece", "a.musicxml"},
            {"written",
             {{"notes", 10},
              {"unplayed", {{"cue", 1}, {"tie", 2}, {"unexplained", unexplained}}},
              {"unexplained", unexplained > 0 ? Json::parse(R"([[3, "4", 1]])") : Json::array()},
              {"graces_out_of_order", std::move(graces_out_of_order)},
              {"split_grace_chords", Json::array()},
              {"parts_apart", Json::array()}}}};
}

TEST(ReportComparison, NamesTheMeasuresWhereTheWrittenNotesArePlayedOtherwise) {
    // The counts are the third values: 2 + 1 = 3 grace notes here, against 1 + 1 = 2 in the mended
    // report.
    const Json base = written(1, Json::parse(R"([[0, "1", 2], [5, "6", 1]])"));
    EXPECT_EQ(compared(base, base), "0 of 1 pieces differ\n");
    // Measures are named by their printed number, so the entry [7, "8", 1] appears as m. 8. The
    // entry for "6" is in both reports and is therefore named neither as new nor as gone.
    const std::string mended = compared(base, written(0, Json::parse(R"([[5, "6", 1], [7, "8", 1]])")));
    EXPECT_NE(mended.find("unplayed written notes by reason: unexplained 1 -> 0"), std::string::npos) << mended;
    // With no new measure the "now also" label is still written, with nothing after it.
    EXPECT_NE(mended.find("written notes unplayed without a reason: 1 -> 0 (now also: ; no longer: m. 4)"),
              std::string::npos)
        << mended;
    EXPECT_NE(mended.find("grace notes out of order: 3 -> 2 (now also: m. 8; no longer: m. 1)"), std::string::npos)
        << mended;
}

// One window size's view figures: notes under two seconds of look-ahead
// (of 100 counted) in the measures given, and notes not in view as they
// sound, in theirs.
Json viewed(int late, Json measures, long not_in_view = 0, Json unseen_measures = Json::array()) {
    return {{"piece", "a.musicxml"},
            {"view",
             {{"800x600",
               {{"counted", 100},
                {"under_two_seconds", late / 100.0},
                {"under_two_seconds_measures", std::move(measures)},
                {"not_in_view", not_in_view},
                {"not_in_view_measures", std::move(unseen_measures)},
                {"steps_back", 0}}}}}};
}

TEST(ReportComparison, NamesTheMeasuresWhoseNotesComeIntoViewLate) {
    const Json base = viewed(3, {5, 7});
    EXPECT_EQ(compared(base, base), "0 of 1 pieces differ\n");
    EXPECT_NE(
        compared(base, viewed(2, {5, 9}))
            .find("800x600 notes under two seconds of look-ahead: 3 -> 2 (now also: m. 9; no longer: m. 7)"),
        std::string::npos);
    EXPECT_NE(compared(viewed(3, {5, 7}, 1, {2}), viewed(3, {5, 7}, 4, {2, 8}))
                  .find("800x600 notes not in view as they sound: 1 -> 4 (now also: m. 8; no longer: )"),
              std::string::npos);
    // The count stays at 1 on both sides; the changed measure alone is enough to report a
    // difference.
    EXPECT_NE(compared(viewed(3, {5, 7}, 1, {2}), viewed(3, {5, 7}, 1, {3})).find("(now also: m. 3; no longer: m. 2)"),
              std::string::npos);
    // A base made before the measures were listed differs by its counts alone.
    Json unlisted = base;
    unlisted["view"]["800x600"].erase("under_two_seconds_measures");
    unlisted["view"]["800x600"].erase("not_in_view_measures");
    EXPECT_EQ(compared(unlisted, base), "0 of 1 pieces differ\n");
    // The line break right after the count shows that no list of measures follows when the base
    // has none to compare with.
    EXPECT_NE(compared(unlisted, viewed(2, {5})).find("look-ahead: 3 -> 2\n"), std::string::npos);
    EXPECT_NE(compared(unlisted, viewed(3, {5, 7}, 4, {8})).find("as they sound: 0 -> 4\n"), std::string::npos);
    Json unviewed = base;
    unviewed.erase("view");
    EXPECT_EQ(compared(unviewed, base), "0 of 1 pieces differ\n");
}

TEST(ReportSummary, SaysHowManyLessonsHaveNoEngravingAndWhatTheirNotesCount) {
    // Both lessons carry a lesson key, while the third report below has none, giving 3 scores but
    // 2 lessons. An engraving section with an error is not counted as an engraving.
    const Json engraved = {{"piece", "a.musicxml"},
                           {"lesson", Json::object()},
                           {"engraving", {{"misplaced", Json::array()}}},
                           {"cursor", {{"checked", 100}, {"off", 1}, {"share", 0.01}, {"off_with_others", 1}}}};
    const Json refused = {{"piece", "b.musicxml"},
                          {"lesson", Json::object()},
                          {"engraving", {{"error", "too large"}}},
                          {"cursor", {{"checked", 50}, {"off", 50}, {"share", 1.0}, {"engraved", false}}}};
    std::ostringstream out;
    summarise({engraved, refused, written(1, Json::parse(R"([[0, "1", 2]])"))}, out);
    // Searching backwards from position 0 can match only at the start, so the summary must begin
    // with this text.
    EXPECT_EQ(out.str().rfind("3 scores: 2 lessons, 1 engravings; ", 0), 0U) << out.str();
    // The totals are 1 + 50 = 51 off of 100 + 50 = 150 checked, which is 34 %. The 50 come from
    // the report marked as not engraved, and are told apart in the brackets.
    EXPECT_NE(out.str().find("cursor off 51 of 150 notes (34 %; 1 of them starting with a note the cursor stands on; "
                             "50 of 1 lessons without an engraving)"),
              std::string::npos)
        << out.str();
    // The unplayed notes are the sum over the reasons, 1 + 2 + 1 = 4.
    EXPECT_NE(out.str().find("written notes 10, unplayed 4 (cue 1, tie 2, unexplained 1); unplayed without a "
                             "reason 1 in 1 pieces; grace notes out of order 2 in 1 pieces"),
              std::string::npos)
        << out.str();
}

}  // namespace
}  // namespace cantaro::corpus
