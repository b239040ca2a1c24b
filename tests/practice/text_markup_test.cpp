/*
 * Checks the reading of style and symbol markup together, from single strings up to whole MusicXML
 * directions. A string is split into styled runs or read as plain text, and both must yield the
 * same words. Here a recognised tag is taken out even when it is unpaired. The direction tests
 * then join the words of several elements before looking for navigation marks, so that a phrase is
 * judged as a whole. The last test covers the tempo rule.
 */
#include "practice/musicxml/text_markup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "practice/musicxml/element_reading.hpp"

namespace cantaro::practice::musicxml {
namespace {

// In these helpers the first flag is italic and the second bold.
StyledRun plain(std::string text) { return {std::move(text), false, false}; }
StyledRun italic(std::string text) { return {std::move(text), true, false}; }
StyledRun bold(std::string text) { return {std::move(text), false, true}; }
StyledRun both(std::string text) { return {std::move(text), true, true}; }

// Runs each text through both functions: the run texts put together must equal the plain reading.
// The text is added to the message because a failure inside the loop would otherwise not tell
// which case it was.
void expect_runs(const std::vector<std::pair<std::string, std::vector<StyledRun>>>& cases) {
    for (const auto& [text, runs] : cases) {
        EXPECT_EQ(styled_runs(text), runs) << text;
        std::string joined;
        for (const StyledRun& run : runs) {
            joined += run.text;
        }
        EXPECT_EQ(markup_reading(text), joined) << text;
    }
}

TEST(TextMarkupTest, TextIsSplitWhereItsStyleChangesWithoutTheTags) {
    // A run ends only where the style really changes. Two italic pieces side by side become one
    // run, "ab", and an empty pair or an empty text gives no run at all. A change within a word
    // splits it without adding a space.
    expect_runs({
        {"<i>languendo e poco a poco rallentando.</i>", {italic("languendo e poco a poco rallentando.")}},
        {"<b>ff</b> e <i>dolce</i>", {bold("ff"), plain(" e "), italic("dolce")}},
        {"<b><i>Presto</i></b>", {both("Presto")}},
        {"<i>a</i><i>b</i> c", {italic("ab"), plain(" c")}},
        {"<i>a <b>b</b> c</i>", {italic("a "), both("b"), italic(" c")}},
        {"poco <b>rit.</b> a tempo", {plain("poco "), bold("rit."), plain(" a tempo")}},
        {"D.C. al <i>Fine</i>", {plain("D.C. al "), italic("Fine")}},
        {"do<b>lce</b>", {plain("do"), bold("lce")}},
        {"<i></i>", {}},
        {"", {}},
    });
}

// Whatever the markup does, no tag is shown: a style holds from each tag
// that opens it to the one that closes it, or to the end; a tag that closes
// nothing is taken out; tags the page has no style for (underline, strike,
// sub- and superscript, fonts) are taken out too. Text that only looks like
// a tag stays.
TEST(TextMarkupTest, NoTagIsShownWhetherNestedOverlappingOrLeftOpen) {
    // Styles are counted, not just switched: in "<i><i>a</i> b</i> c" the first closing tag leaves
    // one italic open, so "a b" is a single run. Overlapping tags close independently, so in "<i>a
    // <b>b</i> c</b> d" the c is bold alone. A self-closing tag opens nothing. In "<font <i>a</i>"
    // a new tag begins before the first is complete, so "<font " is text.
    expect_runs({
        {"<b>dolcee <b>cantabile", {bold("dolcee cantabile")}},
        {"<i><i><i>rit.", {italic("rit.")}},
        {"<i><i>a</i> b</i> c", {italic("a b"), plain(" c")}},
        {"<i>a <b>b</i> c</b> d", {italic("a "), both("b"), bold(" c"), plain(" d")}},
        {"dolce</i> e <i>p</i>", {plain("dolce e "), italic("p")}},
        {"<b>a <i>b</b>", {bold("a "), both("b")}},
        {"<i>dolce", {italic("dolce")}},
        {"<u>sotto</u> <s>voce</s>", {plain("sotto voce")}},
        {"x<sub>2</sub><sup>3</sup>", {plain("x23")}},
        {"<font size=\"12\"/><font face=\"Edwin\"/>Allegro <font size=\"10\">molto</font>", {plain("Allegro molto")}},
        {"<i/>a<b/>", {plain("a")}},
        {"<I>dolce</I>", {plain("<I>dolce</I>")}},
        {"a < b > c", {plain("a < b > c")}},
        {"<bass> <font x", {plain("<bass> <font x")}},
        {"<font <i>a</i>", {plain("<font "), italic("a")}},
    });
}

TEST(TextMarkupTest, DynamicsReadAsTheirLettersAndOtherSymbolsAsTheirNames) {
    // A name is translated only inside a complete pair. With the closing tag absent,
    // "<sym>dynamicPiano" loses its tag but keeps the name as written. Where one symbol opens
    // inside another, the inner pair is spelled and the outer tag is dropped: "a <sym>b
    // <sym>dynamicPiano</sym>" reads "a b p".
    const std::pair<std::string, std::string> cases[] = {
        {"<sym>dynamicPiano</sym> leggiero", "p leggiero"},
        {"<sym>dynamicForte</sym><sym>dynamicForte</sym>", "ff"},
        {"<sym>dynamicMezzo</sym><sym>dynamicForte</sym>", "mf"},
        {"<sym>dynamicPP</sym>", "pp"},
        {"<sym>dynamicPPPPPP</sym>", "pppppp"},
        {"<sym>dynamicFFFFFF</sym>", "ffffff"},
        {"<sym>dynamicMP</sym> <sym>dynamicMF</sym>", "mp mf"},
        {"<sym>dynamicPF</sym>", "pf"},
        {"<sym>dynamicFortePiano</sym>", "fp"},
        {"<sym>dynamicForzando</sym>", "fz"},
        {"<sym>dynamicSforzando1</sym>", "sf"},
        {"<sym>dynamicSforzando</sym><sym>dynamicForte</sym><sym>dynamicZ</sym>", "sfz"},
        {"<sym>dynamicSforzato</sym>", "sfz"},
        {"<sym>dynamicSforzatoFF</sym>", "sffz"},
        {"<sym>dynamicSforzatoPiano</sym>", "sfzp"},
        {"<sym>dynamicSforzandoPiano</sym>", "sfp"},
        {"<sym>dynamicSforzandoPianissimo</sym>", "sfpp"},
        {"<sym>dynamicRinforzando</sym><sym>dynamicForte</sym>", "rf"},
        {"<sym>dynamicRinforzando1</sym>", "rf"},
        {"<sym>dynamicRinforzando2</sym>", "rfz"},
        {"dal <sym>dynamicNiente</sym>iente", "dal niente"},
        {"<sym>dynamicPianoSmall</sym>", "p"},
        {"To <sym>coda</sym>", "To coda"},
        {"<sym>segno</sym>", "segno"},
        {"<sym></sym>dolce", "dolce"},
        {"D.S. <sym>segno</sym> <i>al Fine</i>", "D.S. segno al Fine"},
        // Left open, closing nothing, or opened inside another: no tag shown.
        {"<sym>dynamicPiano", "dynamicPiano"},
        {"dynamicPiano</sym> e", "dynamicPiano e"},
        {"</sym> <sym>dynamicForte</sym>", " f"},
        {"a <sym>b <sym>dynamicPiano</sym>", "a b p"},
        {"<sym>segno</sym> al coda", "segno al coda"},
        {"<SYM>dynamicPiano</SYM>", "<SYM>dynamicPiano</SYM>"},
        {"dolce", "dolce"},
    };
    for (const auto& [text, reading] : cases) {
        EXPECT_EQ(markup_reading(text), reading) << text;
    }
    // One recognised tag is enough, whether it opens or closes; a bare "<" in the text is not.
    EXPECT_TRUE(holds_markup("<b>ff e"));
    EXPECT_TRUE(holds_markup("dolce </sym>"));
    EXPECT_FALSE(holds_markup("a < b"));
    EXPECT_FALSE(holds_markup("dolce"));
}

// A direction's words read together, as the page draws them in one line:
// split by style or not, they say what they say ("D.C. al Fine" is no Fine,
// "do" and "lce" are "dolce").
TEST(TextMarkupTest, ADirectionsWordsReadAsOneText) {
    // The last case closes its direction-type and opens another, so its two words elements have
    // different parents and must still join without a space. In the third case the second element
    // alone says "Fine", and reading the elements one by one would set the mark wrongly.
    const std::pair<const char*, const char*> cases[] = {
        {"<words>&lt;i&gt;&lt;sym&gt;dynamicPiano&lt;/sym&gt; leggiero&lt;/i&gt;</words>", "p leggiero"},
        {"<words>D.C. al &lt;i&gt;Fine&lt;/i&gt;</words>", "D.C. al Fine"},
        {"<words>D.C. al </words><words font-style=\"italic\">Fine</words>", "D.C. al Fine"},
        {"<words>do</words></direction-type><direction-type><words font-weight=\"bold\">lce</words>", "dolce"},
    };
    for (const auto& [types, reading] : cases) {
        // The document and the navigation are new in each pass, so nothing read in one case can
        // show up in the next.
        pugi::xml_document document;
        ASSERT_TRUE(document.load_string(
            (std::string("<direction><direction-type>") + types + "</direction-type></direction>").c_str()));
        EXPECT_EQ(direction_words(document.child("direction")), reading) << types;
        MeasureNavigation navigation;
        read_direction_navigation(document.child("direction"), navigation);
        EXPECT_FALSE(navigation.fine) << types;
    }
    pugi::xml_document fine;
    // The italic tag is left open, and the word is still recognised because the tag is removed
    // before the comparison. The segno is an element of its own in a second direction-type, so
    // both marks must come from the one direction.
    ASSERT_TRUE(fine.load_string("<direction><direction-type><words>&lt;i&gt;Fine</words></direction-type>"
                                 "<direction-type><segno/></direction-type></direction>"));
    MeasureNavigation navigation;
    read_direction_navigation(fine.child("direction"), navigation);
    EXPECT_TRUE(navigation.fine);
    EXPECT_TRUE(navigation.segno);
    // An empty document has no such child and gives a null node; the result is then no text at
    // all, which differs from an empty string.
    EXPECT_EQ(direction_words(pugi::xml_document().child("direction")), std::nullopt);
}

// The lesson's one rule for a sound element's tempo, which the engraving
// library's text follows too.
TEST(SoundTempoTest, OnlyPositiveDecimalNumbersAreTempos) {
    // Zero and negative numbers, hexadecimal digits and the words for infinity and not-a-number
    // are refused with an empty result rather than a default tempo. The number with twenty-one
    // digits is well formed but too large.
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
