/*
 * Checks how style tags inside MusicXML words are turned into styled runs and plain text. In these
 * functions a tag counts only when it is paired; an unpaired one remains as text. The later tests
 * go through the element readers and check the tempo rule.
 */
#include "practice/musicxml/style_markup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "practice/musicxml/element_reading.hpp"

namespace cantaro::practice::musicxml {
namespace {

// The two flags of a StyledRun are italic, then bold.
StyledRun plain(std::string text) { return {std::move(text), false, false}; }
StyledRun italic(std::string text) { return {std::move(text), true, false}; }
StyledRun bold(std::string text) { return {std::move(text), false, true}; }

TEST(StyleMarkupTest, TextIsSplitWhereItsStyleChangesWithoutTheTags) {
    const std::pair<std::string, std::vector<StyledRun>> cases[] = {
        {"<i>languendo e poco a poco rallentando.</i>", {italic("languendo e poco a poco rallentando.")}},
        {"<b>ff</b> e <i>dolce</i>", {bold("ff"), plain(" e "), italic("dolce")}},
        {"<b><i>Presto</i></b>", {{"Presto", true, true}}},
        {"<i>a</i><i>b</i> c", {italic("ab"), plain(" c")}},
        {"<i>a <b>b</b> c</i>", {italic("a "), {"b", true, true}, italic(" c")}},
        {"<i></i>", {}},
        // Unpaired tags stay as written.
        {"<i>dolce", {plain("<i>dolce")}},
        {"dolce</i> e <i>p</i>", {plain("dolce</i> e "), italic("p")}},
        {"<b>a <i>b</b>", {bold("a <i>b")}},
        {"<I>dolce</I>", {plain("<I>dolce</I>")}},
        {"a < b", {plain("a < b")}},
    };
    // The plain text must equal the run texts put together, so the two functions cannot disagree
    // about which tags to remove.
    for (const auto& [text, runs] : cases) {
        EXPECT_EQ(styled_runs(text), runs) << text;
        std::string joined;
        for (const StyledRun& run : runs) {
            joined += run.text;
        }
        EXPECT_EQ(without_style_markup(text), joined) << text;
    }
    // One complete pair is enough to count as markup; an opening tag alone is not.
    EXPECT_TRUE(holds_style_markup("<b>ff</b> e"));
    EXPECT_FALSE(holds_style_markup("<b>ff e"));
    EXPECT_FALSE(holds_style_markup("dolce"));
}

TEST(StyleMarkupTest, WordsReadWithoutTheirStyleMarkupOrSymbolMarkup) {
    pugi::xml_document document;
    // The entities decode to tags within the text. Both kinds are removed, and the dynamic symbol
    // becomes its letter.
    ASSERT_TRUE(document.load_string(
        "<words>&lt;i&gt;&lt;sym&gt;dynamicPiano&lt;/sym&gt; leggiero&lt;/i&gt;</words>"));
    EXPECT_EQ(read_words(document.child("words")), "p leggiero");
    MeasureNavigation navigation;
    // Loading replaces the document's content, so the words element is looked up again.
    ASSERT_TRUE(document.load_string("<words>&lt;i&gt;Fine&lt;/i&gt;</words>"));
    read_mark_navigation(document.child("words"), navigation);
    EXPECT_TRUE(navigation.fine);
}

// The lesson's one rule for a sound element's tempo, which the engraving
// library's text follows too.
TEST(SoundTempoTest, OnlyPositiveDecimalNumbersAreTempos) {
    // Blanks around the number and a plus sign are accepted. The last case is a positive decimal
    // too, yet refused, so there is also an upper limit.
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"60", 60.0},   {" 72.5 ", 72.5}, {"+90", 90.0},     {"0", std::nullopt},
        {"-60", std::nullopt}, {"1e39", std::nullopt}, {"0x10", std::nullopt}, {"inf", std::nullopt},
        {"nan", std::nullopt}, {"", std::nullopt},     {"100000000000000000000", std::nullopt},
    };
    for (const auto& [text, tempo] : cases) {
        EXPECT_EQ(sound_tempo(text), tempo) << text;
    }
}

}  // namespace
}  // namespace cantaro::practice::musicxml
