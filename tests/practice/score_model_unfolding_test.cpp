/*
 * Checks the order in which a score with repeats, endings and jumps is performed, and the score
 * that unfold_repeats builds from it. A table of small forms is compared by printed measure
 * numbers; further tests look at the copied notes, spanners and parts and at structures that are
 * refused. The last part makes random forms: RepeatForm writes navigation marks into measures and
 * records alongside which measures these marks ought to play. That record is held against
 * performed_measure_order, so a marking rule and its expected playing have to be changed together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "foundation/exceptions.hpp"
#include "practice/musicxml/repeat_unfolding.hpp"
#include "score_model_fixtures.hpp"

namespace cantaro::practice::musicxml {
namespace {

using namespace fixtures;

// Each entry is the extra content of one written measure. Performed copies keep their printed
// numbers, so a number that comes twice is a measure played twice. The unfolded score is a
// temporary that lives until the returned numbers have been collected.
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

// The ids "s" and "c" in these two constants are the ones that the dalsegno and tocoda sounds in
// the cases refer to.
const std::string SEGNO = direction_xml("<segno/>", "<sound segno=\"s\"/>");
const std::string CODA = direction_xml("<coda/>", "<sound coda=\"c\"/>");

// A backward repeat without a forward repeat of its own goes back to the measure after the
// previous repeat or its endings, or else to the start: two bare repeats of two measures give 1 2
// 1 2 3 4 3 4. After a jump, repeats are not played again and the last ending is taken, so 1 2 1 3
// 4 goes on with 1 3 4. A "Fine" or "To Coda" takes effect after the jump and not on the first way
// through, and an ending that holds the "Fine" is taken instead of the last.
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
        // A binary sonata's second ending left open: the second half, with
        // endings of its own, still repeats.
        UnfoldCase{"OpenLastEndingBeforeAForwardRepeat",
                   {"", ending_start("1") + backward_repeat(), ending_start("2"), forward_repeat(), "",
                    ending_start("1") + ending_stop("1", true), ending_start("2") + ending_stop("2", false)},
                   {1, 2, 1, 3, 4, 5, 6, 4, 5, 7}},
        // A da capo as far as the segno ends where the sign stands; one whose
        // score has no sign leads nowhere.
        UnfoldCase{"DaCapoAsFarAsTheSegno",
                   {"", "", SEGNO, "", direction_xml("<words>Da Capo fino al Segno</words>")},
                   {1, 2, 3, 4, 5, 1, 2}},
        UnfoldCase{"DaCapoAsFarAsASegnoTheScoreLacks",
                   {"", forward_repeat(), backward_repeat(), direction_xml("<words>D.C. al Segno</words>")},
                   {1, 2, 3, 2, 3, 4}},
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
                   {1, 2, 3, 1, 2, 4}},
        UnfoldCase{"ImpliedStartAfterARepeatWithItsOwnStart",
                   {"", forward_repeat(), backward_repeat(), "", backward_repeat()},
                   {1, 2, 3, 2, 3, 4, 5, 4, 5}},
        UnfoldCase{"ImpliedStartAfterEndingsOfARepeatWithItsOwnStart",
                   {"", forward_repeat(), ending_start("1") + ending_stop("1", true),
                    ending_start("2") + ending_stop("2", false), "", backward_repeat()},
                   {1, 2, 3, 2, 4, 5, 6, 5, 6}},
        UnfoldCase{"FirstEndingAfterARepeatWithItsOwnStart",
                   {"", forward_repeat(), backward_repeat(), "", ending_start("1") + ending_stop("1", true),
                    ending_start("2") + ending_stop("2", false), ""},
                   {1, 2, 3, 2, 3, 4, 5, 4, 6, 7}},
        // A repeat nested in a first ending leaves the ending's own repeat
        // going back to the start.
        UnfoldCase{"RepeatNestedInAFirstEnding",
                   {"", ending_start("1"), forward_repeat() + backward_repeat(), ending_stop("1", true),
                    ending_start("2") + ending_stop("2", false), ""},
                   {1, 2, 3, 3, 4, 1, 5, 6}},
        UnfoldCase{"DaCapoAlFineInTheLastEnding",
                   {"", ending_start("1") + ending_stop("1", true),
                    ending_start("2") + direction_xml("<words>Fine</words>") + ending_stop("2", false),
                    direction_xml("<words>D.C. al Fine</words>")},
                   {1, 2, 1, 3, 4, 1, 3}},
        // An introduction, a repeated section with its "Fine" in the first
        // ending, a repeated middle section, the first section again with
        // endings of its own, and a trio that returns to the sign.
        UnfoldCase{"DalSegnoAlFineInAFirstEnding",
                   {"", forward_repeat() + SEGNO,
                    ending_start("1") + direction_xml("<words>Fine</words>") + ending_stop("1", true),
                    ending_start("2") + ending_stop("2", false), forward_repeat(), backward_repeat(), "",
                    ending_start("1") + ending_stop("1", true), ending_start("2") + ending_stop("2", false), "",
                    direction_xml("<words>D.S. al Fine</words>", "<sound dalsegno=\"s\"/>")},
                   {1, 2, 3, 2, 4, 5, 6, 5, 6, 7, 8, 7, 9, 10, 11, 2, 3}}),
    [](const auto& info) { return info.param.name; });

TEST(ScoreModelUnfoldingCopies, CopiesAreNewElementsKeepingPrintedNumbers) {
    // The performance is 1 2 1 2, four measures of 4 quarters each.
    const auto written = read_xml(whole_note_measures({"", backward_repeat()}));
    const auto performed = unfold_repeats(*written);
    const Part& part = *performed->parts().front();
    ASSERT_EQ(part.measures().size(), 4U);
    const auto notes = notes_and_chords(part);
    ASSERT_EQ(notes.size(), 4U);
    // Each pass has notes of its own, distinct from the other pass and from the written score, so
    // a performed note has a single position.
    EXPECT_NE(notes[0], notes[2]);
    EXPECT_NE(notes[0], notes_and_chords(*written).front());
    EXPECT_EQ(notes[2]->measure()->number(), 1);
    // The third note is the first one's copy in the second pass: its measure still prints 1, while
    // its place counts performed time, 2 * 4 = 8.
    EXPECT_EQ(notes[2]->score_offset(), Rational(8));
    EXPECT_EQ(performed->quarter_length(), Rational(16));
    EXPECT_EQ(notes[2]->offset_in(*performed), Rational(8));
    // Unfolding the performed score again changes nothing.
    EXPECT_EQ(printed_numbers(*unfold_repeats(*performed)->parts().front()), (std::vector<int>{1, 2, 1, 2}));
}

// Both ends of the slur lie inside the repeated passage, so each pass gets a slur joined to its
// own notes. One shared slur would leave the second pass without any.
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

// The performance is 1 2 1 3. In the first pass the slur ends on the D of measure 2; in the second
// its end is not played, so the copy keeps its beginning and has a null last(). It is neither
// dropped nor joined to the D of the first pass.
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

// A slur written from the first ending to the second (as exporters write one
// leading back to the repeat) spans no pass: it ends in neither.
TEST(ScoreModelUnfoldingCopies, SlurAcrossTheJumpFromOneEndingToTheNextLosesItsEnd) {
    const std::string measures =
        measure_xml("1", attributes_xml() + note_xml("C", 4, 4)) +
        measure_xml("2", ending_start("1") + note_xml("D", 4, 4, "<notations><slur type=\"start\"/></notations>") +
                             ending_stop("1", true)) +
        measure_xml("3", ending_start("2") + note_xml("E", 4, 4, "<notations><slur type=\"stop\"/></notations>") +
                             ending_stop("2", false));
    // In the performance 1 2 1 3 the slur's two notes are at index 1 and 3, with the jump back
    // between them. The single copy starts at index 1 and stays open.
    const auto performed = unfold_repeats(*read_xml(single_part_xml(measures)));
    const auto slurs = spanners_of(*performed, SpannerKind::SLUR);
    ASSERT_EQ(slurs.size(), 1U);
    EXPECT_EQ(slurs[0]->first(), notes_and_chords(*performed)[1]);
    EXPECT_EQ(slurs[0]->last(), nullptr);
}

// The repeat is written in the first part alone, yet the second follows it. Unfolded one by one,
// the parts would have four and two measures and no longer fit together.
TEST(ScoreModelUnfoldingCopies, AllPartsFollowOneOrder) {
    const std::string measures = measure_xml("1", attributes_xml() + note_xml("C", 4, 4)) +
                                 measure_xml("2", note_xml("D", 4, 4) + backward_repeat());
    const std::string plain = measure_xml("1", attributes_xml() + note_xml("C", 3, 4)) +
                              measure_xml("2", note_xml("D", 3, 4));
    const auto performed = unfold_repeats(*read_xml(score_xml({{"P1", "A", measures}, {"P2", "B", plain}})));
    EXPECT_EQ(printed_numbers(*performed->parts()[1]), (std::vector<int>{1, 2, 1, 2}));
}

// Three structures give no order to play: a D.S. without a segno to go to, parts with one and two
// measures, and a part with no measures. Each raises an error instead of a guessed order.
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
    // One measure played 16 times gets MAX_PERFORMED_ELEMENTS / 16 + 1 elements. The division
    // rounds down, so the extra one puts the product past the limit: a limit of 100 would give 7
    // elements, and 16 * 7 = 112.
    for (std::size_t i = 0; i <= MAX_PERFORMED_ELEMENTS / 16; ++i) {
        measure.add_element(std::make_unique<Dynamic>(Placement{Rational(0), std::nullopt}, "p"));
    }
    // The order is short and can still be worked out; it is the copying of the elements that is
    // refused.
    EXPECT_EQ(performed_measure_order(score).size(), 16U);
    EXPECT_THROW((void)unfold_repeats(score), ResourceError);
}

// Forms built of blocks whose performance is known on their own: measures
// played once, a repeated section (from its forward repeat, or, straight after
// another repeat or at the start, from its first measure), and a section with
// two or three endings. A jump at the end may return to the sign (or the
// start) at a block's first measure and end at a "Fine" in a later block:
// after the jump every block is played once, a section with endings through
// the ending that holds the "Fine", else its last.
class RepeatForm {
public:
    // Draws from the caller's generator, so successive forms go on through one random sequence.
    // The blocks come first because the jump picks its target and its "Fine" among them. About two
    // forms in three get a jump.
    explicit RepeatForm(std::mt19937& random) : random_(random) {
        const int blocks = pick(1, 5);
        for (int block = 0; block < blocks; ++block) {
            add_block(block);
        }
        if (pick(0, 2) > 0) {
            add_jump();
        }
    }

    // Turns the marks into a score of measures that last 4 quarters, hold no elements and are
    // numbered from 1. Each call builds a new score and leaves the form as it is.
    std::unique_ptr<Score> score() const {
        auto score = std::make_unique<Score>();
        Part& part = score->add_part("P1", std::nullopt);
        for (std::size_t index = 0; index < measures_.size(); ++index) {
            const int number = static_cast<int>(index) + 1;
            part.add_measure(MeasureInfo{number, std::to_string(number), false, Rational(4), measures_[index]});
        }
        return score;
    }

    // The expected order as indices from 0 into the written measures, the terms in which
    // performed_measure_order answers; the printed number is one higher.
    std::vector<std::size_t> performed() const { return performed_; }

private:
    struct Block {
        std::size_t start = 0;
        // Measures played once on the way back from a jump (a section with
        // endings adds the ending taken then).
        std::vector<std::size_t> last_pass;
    };

    // Both bounds are included. The standard fixes the output of mt19937 but not that of the
    // distribution, so the same seed may give other forms with another standard library.
    int pick(int low, int high) { return std::uniform_int_distribution(low, high)(random_); }

    // Appends unmarked measures and returns the index of the first: with 5 measures present,
    // adding 3 returns 5. The index has to be taken before the resize changes the size.
    std::size_t add_measures(int count) {
        const std::size_t first = measures_.size();
        measures_.resize(measures_.size() + static_cast<std::size_t>(count));
        return first;
    }

    // Consecutive indices, so span(5, 3) is 5, 6, 7.
    std::vector<std::size_t> span(std::size_t first, int count) const {
        std::vector<std::size_t> measures(static_cast<std::size_t>(count));
        std::iota(measures.begin(), measures.end(), first);
        return measures;
    }

    void play(const std::vector<std::size_t>& measures, int times = 1) {
        for (int time = 0; time < times; ++time) {
            performed_.insert(performed_.end(), measures.begin(), measures.end());
        }
    }

    // Adds one block at the end and records how it is heard before any jump. Kind 0 is played
    // once, 1 is a plain repeat and 2 a section with endings. The length is that of the body;
    // endings add measures of their own after it.
    void add_block(int block) {
        // True where going back without a forward repeat already leads to this block's first
        // measure.
        const bool after_repeat = block == 0 || repeats_before_;
        const int kind = pick(0, 2);
        const int length = pick(1, 3);
        const std::size_t first = add_measures(length);
        const std::vector<std::size_t> body = span(first, length);
        // Recorded before any endings exist, so last_pass holds the body alone and add_jump
        // appends the ending it takes.
        blocks_.push_back({first, body});
        if (kind == 0) {
            play(body);
            // After this block a missing forward repeat would lead back too far, so the next
            // repeated block has to write one.
            repeats_before_ = false;
            return;
        }
        // The mark is required after a block played once. Elsewhere it is a coin toss, as both
        // spellings play the same.
        measures_[first].repeat_forward = !after_repeat || pick(0, 1) == 1;
        repeats_before_ = true;
        if (kind == 1) {
            const int times = pick(2, 3);
            measures_.back().repeat_backward = true;
            // A count equal to the default is left unset, so the forms cover repeats with and
            // without a written count.
            measures_.back().repeat_times = times == DEFAULT_REPEAT_TIMES ? std::nullopt : std::optional(times);
            play(body, times);
            return;
        }
        const int endings = pick(2, 3);
        std::vector<std::vector<std::size_t>> alternatives;
        for (int ending = 1; ending <= endings; ++ending) {
            const int ending_length = pick(1, 2);
            const std::size_t start = add_measures(ending_length);
            // In an ending of one measure, start and back() are the same measure. Every ending but
            // the last repeats, and the body is played before each: with body 0 1 and endings at 2
            // and 3 the order is 0 1 2 0 1 3.
            measures_[start].ending_start = EndingStart{{ending}};
            measures_.back().ending_stop = true;
            measures_.back().repeat_backward = ending < endings;
            alternatives.push_back(span(start, ending_length));
            play(body);
            play(alternatives.back());
        }
        // The block was pushed above, so its index is the last one.
        endings_.push_back({blocks_.size() - 1, alternatives});
    }

    void add_jump() {
        // A da capo leads to the start, so it can stand only for the first block. That block may
        // also get a sign instead.
        const std::size_t target = static_cast<std::size_t>(pick(0, static_cast<int>(blocks_.size()) - 1));
        const bool da_capo = target == 0 && pick(0, 1) == 1;
        if (!da_capo) {
            measures_[blocks_[target].start].segno = true;
        }
        // Where the "Fine" stands: none, in a block from the target on, or
        // in one ending of a section with endings from the target on.
        std::vector<std::size_t> after_jump;
        std::optional<std::size_t> fine;
        // 0 sets no "Fine". 1 lets a coin decide at each block without endings, so there may be
        // none in the end. 2 puts it in the first section with endings from the target on, if
        // there is one.
        const int place = pick(0, 2);
        for (std::size_t block = target; block < blocks_.size(); ++block) {
            std::vector<std::size_t> measures = blocks_[block].last_pass;
            const auto ending = std::ranges::find(endings_, block, &Endings::block);
            if (ending != endings_.end()) {
                // The last ending is taken after a jump unless the "Fine" falls in another one,
                // which is then taken in its place.
                std::size_t taken = ending->alternatives.size() - 1;
                if (place == 2 && !fine) {
                    taken = static_cast<std::size_t>(pick(0, static_cast<int>(taken)));
                    fine = ending->alternatives[taken].back();
                }
                measures.insert(measures.end(), ending->alternatives[taken].begin(),
                                ending->alternatives[taken].end());
            } else if (place == 1 && !fine && pick(0, 1) == 1) {
                fine = measures.back();
            }
            after_jump.insert(after_jump.end(), measures.begin(), measures.end());
            if (fine) {
                break;
            }
        }
        // Added after the loop, so the jump's measure is the last of the score and belongs to no
        // block. It is heard once before the jump is taken.
        const std::size_t jump = add_measures(1);
        (da_capo ? measures_[jump].da_capo : measures_[jump].dal_segno) = true;
        play({jump});
        if (fine) {
            // The first way through is already recorded without regard to this mark, since a
            // "Fine" ends the piece only after the jump.
            measures_[*fine].fine = true;
            after_jump.erase(std::ranges::find(after_jump, *fine) + 1, after_jump.end());
        } else {
            // Without a "Fine" the music runs on through the jump's own measure. Two blocks of one
            // measure with the sign on the second give 0 1 2 1 2.
            after_jump.push_back(jump);
        }
        play(after_jump);  // the jump is not taken again
    }

    struct Endings {
        // Index into blocks_. Blocks without endings have no entry, so a search that finds nothing
        // means a block without endings.
        std::size_t block = 0;
        std::vector<std::vector<std::size_t>> alternatives;
    };

    // A reference, so the caller's generator moves on with each draw; it has to outlive the form's
    // construction.
    std::mt19937& random_;
    // Grows at the end only, so an index keeps its meaning. Pointers would not do, as a resize can
    // move the measures.
    std::vector<MeasureNavigation> measures_;
    std::vector<Block> blocks_;
    std::vector<Endings> endings_;
    std::vector<std::size_t> performed_;
    // Whether the block added last ends in a repeat or in endings; add_block reads it and then
    // sets it for the next block.
    bool repeats_before_ = false;
};

TEST(ScoreModelUnfoldingForms, EveryFormOfBlocksPlaysAsItsBlocksDo) {
    // A fixed seed gives the same forms on each run, so a failing form can be found again by its
    // number.
    constexpr unsigned SEED = 20240611;
    constexpr int FORMS = 2000;
    std::mt19937 random(SEED);
    for (int form = 0; form < FORMS; ++form) {
        const RepeatForm written(random);
        const auto score = written.score();
        // A short notation of the form for the failure message: a section of two measures with a
        // written count of 3 reads 1|: 2:|x3.
        std::string marks;
        for (const auto& measure : score->parts().front()->measures()) {
            const auto& nav = measure->navigation();
            marks += std::to_string(*measure->number()) + (nav.repeat_forward ? "|:" : "") +
                     (nav.ending_start ? "[" + std::to_string(nav.ending_start->numbers.front()) : "") +
                     (nav.segno ? "S" : "") + (nav.fine ? "F" : "") + (nav.repeat_backward ? ":|" : "") +
                     (nav.repeat_times ? "x" + std::to_string(*nav.repeat_times) : "") +
                     (nav.ending_stop ? "]" : "") + (nav.dal_segno ? "DS" : "") + (nav.da_capo ? "DC" : "") + " ";
        }
        // ASSERT ends the test at the first wrong form, whose marks and number are then printed.
        ASSERT_EQ(performed_measure_order(*score), written.performed()) << "form " << form << ": " << marks;
    }
}

}  // namespace
}  // namespace cantaro::practice::musicxml
