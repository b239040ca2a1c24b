#include <gtest/gtest.h>

#include "foundation/exceptions.hpp"
#include "practice/musicxml/repeat_unfolding.hpp"
#include "score_model_fixtures.hpp"

namespace cantaro::practice::musicxml {
namespace {

using namespace fixtures;

std::vector<int> performed_numbers(const std::vector<std::string>& extras) {
    const auto written = read_xml(whole_note_measures(extras));
    return printed_numbers(*unfold_repeats(*written)->parts().front());
}

struct UnfoldCase {
    std::string name;
    std::vector<std::string> extras;  // per written measure, numbered 1..n
    std::vector<int> performed;
};

class ScoreModelUnfolding : public ::testing::TestWithParam<UnfoldCase> {};

TEST_P(ScoreModelUnfolding, PlaysMeasuresInPerformedOrder) {
    EXPECT_EQ(performed_numbers(GetParam().extras), GetParam().performed);
}

const std::string SEGNO = direction_xml("<segno/>", "<sound segno=\"s\"/>");
const std::string CODA = direction_xml("<coda/>", "<sound coda=\"c\"/>");

INSTANTIATE_TEST_SUITE_P(
    Cases, ScoreModelUnfolding,
    ::testing::Values(
        UnfoldCase{"NoRepeats", {"", "", ""}, {1, 2, 3}},
        UnfoldCase{"RepeatToStart", {"", backward_repeat()}, {1, 2, 1, 2}},
        UnfoldCase{"RepeatWithCount", {forward_repeat(), backward_repeat(3), ""}, {1, 2, 1, 2, 1, 2, 3}},
        UnfoldCase{"FirstAndSecondEndings",
                   {"", "", "", "", "", "", "", ending_start("1") + ending_stop("1", true),
                    ending_start("2") + ending_stop("2", false), ""},
                   {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 9, 10}},
        UnfoldCase{"EndingsAfterForwardRepeat",
                   {"", forward_repeat(), ending_start("1") + ending_stop("1", true),
                    ending_start("2") + ending_stop("2", false)},
                   {1, 2, 3, 2, 4}},
        UnfoldCase{"DalSegnoAlCoda",
                   {"", SEGNO, direction_xml("<words>To Coda</words>", "<sound tocoda=\"c\"/>"), "",
                    direction_xml("<words>D.S. al Coda</words>", "<sound dalsegno=\"s\"/>"), CODA, ""},
                   {1, 2, 3, 4, 5, 2, 3, 6, 7}},
        UnfoldCase{"DaCapoAlFine",
                   {"", direction_xml("<words>Fine</words>"), "", direction_xml("<words>D.C. al Fine</words>")},
                   {1, 2, 3, 4, 1, 2}},
        UnfoldCase{"DaCapoSkipsRepeatsAndTakesTheLastEnding",
                   {"", ending_start("1") + ending_stop("1", true), ending_start("2") + ending_stop("2", false),
                    direction_xml("<words>D.C.</words>")},
                   {1, 2, 1, 3, 4, 1, 3, 4}},
        UnfoldCase{"UnclosedBracketSpansOneMeasure",
                   {"", ending_start("1") + backward_repeat(), ending_start("2"), "", ""},
                   {1, 2, 1, 3, 4, 5}},
        UnfoldCase{"EndingForSeveralPasses",
                   {forward_repeat(), ending_start("1, 2") + ending_stop("1, 2", true),
                    ending_start("3") + ending_stop("3", false), ""},
                   {1, 2, 1, 2, 1, 3, 4}},
        UnfoldCase{"ImpliedStartAfterAnEarlierRepeat", {"", backward_repeat(), "", backward_repeat()},
                   {1, 2, 1, 2, 3, 4, 3, 4}},
        UnfoldCase{"ImpliedStartAfterEndings",
                   {"", ending_start("1") + ending_stop("1", true), ending_start("2") + ending_stop("2", false), "",
                    backward_repeat()},
                   {1, 2, 1, 3, 4, 5, 4, 5}},
        UnfoldCase{"EndingOverTwoMeasures",
                   {"", ending_start("1"), ending_stop("1", true), ending_start("2") + ending_stop("2", false), ""},
                   {1, 2, 3, 1, 4, 5}},
        UnfoldCase{"RepeatThreeTimesFromTheStart", {"", backward_repeat(3), ""}, {1, 2, 1, 2, 1, 2, 3}},
        UnfoldCase{"OneMeasureRepeat", {"", forward_repeat() + backward_repeat(), ""}, {1, 2, 2, 3}},
        UnfoldCase{"DaCapoAlFineSkipsInnerRepeat",
                   {"", direction_xml("<words>Fine</words>"), forward_repeat(), backward_repeat(),
                    direction_xml("<words>D.C. al Fine</words>")},
                   {1, 2, 3, 4, 3, 4, 5, 1, 2}},
        UnfoldCase{"DalSegnoAlFine",
                   {"", SEGNO + direction_xml("<words>Fine</words>"), "",
                    direction_xml("<words>D.S. al Fine</words>")},
                   {1, 2, 3, 4, 2}},
        UnfoldCase{"DaCapoAlCoda",
                   {"", direction_xml("<words>To Coda</words>"), direction_xml("<words>D.C. al Coda</words>"), CODA,
                    ""},
                   {1, 2, 3, 1, 2, 4, 5}},
        UnfoldCase{"ThreeEndingsEachRepeatingButTheLast",
                   {"", ending_start("1") + ending_stop("1", true), ending_start("2") + ending_stop("2", true),
                    ending_start("3") + ending_stop("3", false), ""},
                   {1, 2, 1, 3, 1, 4, 5}},
        UnfoldCase{"DaCapoAfterARepeatInTheSameMeasure",
                   {"", backward_repeat() + direction_xml("<words>D.C.</words>")},
                   {1, 2, 1, 2, 1, 2}},
        UnfoldCase{"CodaSignsWithoutToCoda",
                   {"", CODA, direction_xml("", "<sound dacapo=\"yes\"/>"), CODA},
                   {1, 2, 3, 1, 2, 4}}),
    [](const auto& info) { return info.param.name; });

TEST(ScoreModelUnfoldingCopies, CopiesAreNewElementsKeepingPrintedNumbers) {
    const auto written = read_xml(whole_note_measures({"", backward_repeat()}));
    const auto performed = unfold_repeats(*written);
    const Part& part = *performed->parts().front();
    ASSERT_EQ(part.measures().size(), 4U);
    const auto notes = notes_and_chords(part);
    ASSERT_EQ(notes.size(), 4U);
    EXPECT_NE(notes[0], notes[2]);
    EXPECT_NE(notes[0], notes_and_chords(*written).front());
    EXPECT_EQ(notes[2]->measure()->number(), 1);
    EXPECT_EQ(notes[2]->score_offset(), Rational(8));
    EXPECT_EQ(performed->quarter_length(), Rational(16));
    EXPECT_EQ(notes[2]->offset_in(*performed), Rational(8));
    // Unfolding the performed score again changes nothing.
    EXPECT_EQ(printed_numbers(*unfold_repeats(*performed)->parts().front()), (std::vector<int>{1, 2, 1, 2}));
}

TEST(ScoreModelUnfoldingCopies, SpannersAreCopiedPerPassWithinThePass) {
    const std::string measures =
        measure_xml("1", attributes_xml() + note_xml("C", 4, 4, "<notations><slur type=\"start\"/></notations>")) +
        measure_xml("2", note_xml("D", 4, 4, "<notations><slur type=\"stop\"/></notations>") + backward_repeat());
    const auto performed = unfold_repeats(*read_xml(single_part_xml(measures)));
    const auto notes = notes_and_chords(*performed);
    const auto slurs = spanners_of(*performed, SpannerKind::SLUR);
    ASSERT_EQ(slurs.size(), 2U);
    EXPECT_EQ(slurs[0]->first(), notes[0]);
    EXPECT_EQ(slurs[0]->last(), notes[1]);
    EXPECT_EQ(slurs[1]->first(), notes[2]);
    EXPECT_EQ(slurs[1]->last(), notes[3]);
}

TEST(ScoreModelUnfoldingCopies, SlurIntoAnEndingNotPlayedAgainLosesItsEnd) {
    const std::string measures =
        measure_xml("1", attributes_xml() + note_xml("C", 4, 4, "<notations><slur type=\"start\"/></notations>")) +
        measure_xml("2", ending_start("1") + note_xml("D", 4, 4, "<notations><slur type=\"stop\"/></notations>") +
                             ending_stop("1", true)) +
        measure_xml("3", ending_start("2") + note_xml("E", 4, 4) + ending_stop("2", false));
    const auto performed = unfold_repeats(*read_xml(single_part_xml(measures)));
    const auto slurs = spanners_of(*performed, SpannerKind::SLUR);
    ASSERT_EQ(slurs.size(), 2U);
    EXPECT_NE(slurs[0]->last(), nullptr);
    EXPECT_EQ(slurs[1]->last(), nullptr);
}

TEST(ScoreModelUnfoldingCopies, AllPartsFollowOneOrder) {
    const std::string measures = measure_xml("1", attributes_xml() + note_xml("C", 4, 4)) +
                                 measure_xml("2", note_xml("D", 4, 4) + backward_repeat());
    const std::string plain = measure_xml("1", attributes_xml() + note_xml("C", 3, 4)) +
                              measure_xml("2", note_xml("D", 3, 4));
    const auto performed = unfold_repeats(*read_xml(score_xml({{"P1", "A", measures}, {"P2", "B", plain}})));
    EXPECT_EQ(printed_numbers(*performed->parts()[1]), (std::vector<int>{1, 2, 1, 2}));
}

TEST(ScoreModelUnfoldingErrors, MalformedStructuresFail) {
    EXPECT_THROW((void)unfold_repeats(*read_xml(whole_note_measures({"", direction_xml("<words>D.S.</words>")}))),
                 ResourceError);
    const std::string one = measure_xml("1", attributes_xml() + note_xml("C", 4, 4));
    EXPECT_THROW((void)unfold_repeats(*read_xml(score_xml({{"P1", "A", one}, {"P2", "B", one + one}}))),
                 ResourceError);
    EXPECT_THROW((void)unfold_repeats(*read_xml(score_xml({{"P1", "A", ""}}))), ResourceError);
}

TEST(ScoreModelUnfoldingErrors, APerformanceTooLargeToCopyFails) {
    Score score;
    MeasureInfo info{1, "1", false, Rational(4), {}};
    info.navigation.repeat_backward = true;
    info.navigation.repeat_times = 16;
    Measure& measure = score.add_part("P1", std::nullopt).add_measure(info);
    for (std::size_t i = 0; i <= MAX_PERFORMED_ELEMENTS / 16; ++i) {
        measure.add_element(std::make_unique<Dynamic>(Placement{Rational(0), std::nullopt}, "p"));
    }
    EXPECT_EQ(performed_measure_order(score).size(), 16U);
    EXPECT_THROW((void)unfold_repeats(score), ResourceError);
}

}  // namespace
}  // namespace cantaro::practice::musicxml
