/*
 * Pins down which score texts ask for a dolce touch, what scale such a mark gives from its offset
 * on, and how the velocity of a 12/8 accompaniment eighth is shifted. Each test walks a table of
 * inputs and exact results, so a retuned value has to be changed here too. Offsets and durations
 * count quarter notes, an eighth being 0.5.
 */
#include "practice/musicxml/expressive_text.hpp"

#include <gtest/gtest.h>

namespace cantaro::practice {
namespace {

TEST(DolceTouchTest, AnyTextContainingDolceInAnyCase) {
    for (const char* text : {"dolce", "Dolce", "DOLCE e legato", "con dolcezza", "molto DoLcE"}) {
        EXPECT_TRUE(asks_for_dolce_touch(text)) << text;
    }
    // The five letters must stand unbroken: "con dolcezza" passes above, but "dolcissimo" has an i
    // where the e is needed.
    for (const char* text : {"", "dolc", "d olce", "dolcissimo", "espressivo", "dolche", "\xef\xac\x82olce"}) {
        EXPECT_FALSE(asks_for_dolce_touch(text)) << text;
    }
}

TEST(ExpressiveTextScaleTest, DolceHoldsFromItsPositionOn) {
    const ExpressiveTextProfile none{};
    // Two marks do not multiply: at 9.0 both have passed and the scale is still 0.88, not 0.88 *
    // 0.88.
    const ExpressiveTextProfile two{{{4.0, DOLCE_TOUCH_SCALE}, {8.0, DOLCE_TOUCH_SCALE}}, {{1, 0.0}}};
    const std::tuple<const ExpressiveTextProfile*, double, double> cases[] = {
        {&none, 10.0, 1.0},
        {&two, 0.0, 1.0},
        {&two, 4.0 - 1e-06, 1.0},
        {&two, 4.0 - 5e-10, 0.88},
        {&two, 4.0, 0.88},
        {&two, 9.0, 0.88},
    };
    for (const auto& [profile, offset, scale] : cases) {
        EXPECT_EQ(expressive_text_scale_at_offset(*profile, offset), scale) << offset;
    }
}

TEST(ShapeCompoundAccompanimentTest, PulseAndPhraseOfTwelveEightEighths) {
    const TimeSignature twelve_eight{12, 8};
    // The shifts repeat every 6 quarters: 7.5 wraps to 1.5 and gets 8, -0.5 wraps to 5.5 and gets
    // -1.
    const std::pair<double, int> changes[] = {
        {0.0, 7},  {0.5, -5}, {1.0, -2}, {1.5, 8},  {2.0, -4}, {2.5, -1}, {3.0, 9},  {3.5, -3},
        {4.0, 0},  {4.5, 8},  {5.0, -4}, {5.5, -1}, {6.0, 7},  {7.5, 8},  {-0.5, -1}, {1.5 + 5e-07, 8},
    };
    for (const auto& [offset, change] : changes) {
        EXPECT_EQ(shape_compound_accompaniment(70, 0.5, offset, twelve_eight), 70 + change) << offset;
    }
    // Results stay within 35 and 110: 105 + 9 would give 114, and below 38 - 5 would give 33.
    EXPECT_EQ(shape_compound_accompaniment(105, 0.5, 3.0, twelve_eight), 110);
    EXPECT_EQ(shape_compound_accompaniment(38, 0.5, 0.5, twelve_eight), 35);
}

TEST(ShapeCompoundAccompanimentTest, OtherNotesKeepTheirVelocity) {
    struct Case {
        const char* name;
        double duration;
        std::optional<double> offset;
        TimeSignature metre;
    };
    // At offset 0.0 a shaped eighth would gain 7, so an unchanged 70 shows the note was passed
    // over.
    const Case cases[] = {
        {"dotted eighth", 0.75, 0.0, {12, 8}},       {"sixteenth", 0.25, 0.0, {12, 8}},
        {"grace note", 0.0, 0.0, {12, 8}},           {"triplet eighth", 1.0 / 3.0, 0.0, {12, 8}},
        {"off the eighth grid", 0.5, 0.25, {12, 8}}, {"no measure", 0.5, std::nullopt, {12, 8}},
        {"6/8", 0.5, 0.0, {6, 8}},                   {"3/8", 0.5, 0.0, {3, 8}},
        {"12/16", 0.5, 0.0, {12, 16}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shape_compound_accompaniment(70, c.duration, c.offset, c.metre), 70) << c.name;
    }
}

}  // namespace
}  // namespace cantaro::practice
