/*
 * Checks how symbol tags inside MusicXML words are spelled out as readable text. A complete pair
 * is replaced by the letters of its dynamic, or by the bare name for other symbols, and the text
 * around it is kept. Incomplete markup is left as written.
 */
#include "practice/musicxml/symbol_markup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace cantaro::practice::musicxml {
namespace {

TEST(SymbolMarkupTest, DynamicsReadAsTheirLettersAndOtherSymbolsAsTheirNames) {
    // Neighbouring symbols join without a space, so some names stand for a single letter: a mezzo
    // followed by a forte reads m and f, "mf". The name for rinforzando gives only "r" and needs
    // the forte after it, while the variant ending in 1 already reads "rf". An empty pair
    // disappears.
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
    };
    for (const auto& [text, reading] : cases) {
        EXPECT_EQ(with_symbols_spelled(text), reading) << text;
        EXPECT_TRUE(holds_symbol_markup(text)) << text;
    }
}

TEST(SymbolMarkupTest, TextWithoutWholeMarkupStaysAsWritten) {
    // A closing tag pairs with the nearest opening tag before it. In "a <sym>b
    // <sym>dynamicPiano</sym>" the inner one is spelled as "p" and the outer one stays. Tag names
    // are case-sensitive.
    const std::pair<std::string, std::string> cases[] = {
        {"dolce", "dolce"},
        {"", ""},
        {"<sym>dynamicPiano", "<sym>dynamicPiano"},
        {"dynamicPiano</sym> e", "dynamicPiano</sym> e"},
        {"</sym> <sym>dynamicForte</sym>", "</sym> f"},
        {"a <sym>b <sym>dynamicPiano</sym>", "a <sym>b p"},
        {"<SYM>dynamicPiano</SYM>", "<SYM>dynamicPiano</SYM>"},
    };
    for (const auto& [text, reading] : cases) {
        EXPECT_EQ(with_symbols_spelled(text), reading) << text;
    }
    // A closing tag alone does not count as symbol markup.
    EXPECT_FALSE(holds_symbol_markup("dolce </sym>"));
}

}  // namespace
}  // namespace cantaro::practice::musicxml
