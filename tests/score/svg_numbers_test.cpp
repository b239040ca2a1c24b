/*
 * Checks how doubles are written as SVG text, in a six-digit form and in a shortest form that
 * reads back, and how decimal text is read. The first tests compare tables of values with their
 * exact text. The last repeats a few conversions under a decimal comma locale, which is state of
 * the whole process and so has to be put back.
 */
#include <clocale>
#include <cmath>
#include <limits>
#include <string>
#include <stdexcept>

#include <gtest/gtest.h>

#include "score/xml/svg_numbers.hpp"

namespace cantaro::score {
namespace {

TEST(SvgNumbers, GeneralFormHasSixSignificantDigits) {
    // The exponent starts at a million and trailing zeros go: 1271604.01 rounds to 1.27160e+06 and
    // is written 1.2716e+06.
    const std::pair<double, const char*> cases[] = {
        {-18.0, "-18"},        {1236.0, "1236"},     {12.5, "12.5"},   {1271604.0099999998, "1.2716e+06"},
        {1234567.0, "1.23457e+06"}, {12345.678, "12345.7"}, {1600.0, "1600"}, {0.00001, "1e-05"},
        {-18518.505, "-18518.5"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(format_general(value), expected) << value;
    }
}

TEST(SvgNumbers, ShortestFormReadsBackAndKeepsOneDecimalForWholeNumbers) {
    // Plain notation reaches down to 0.0001 and stops before 1e16. Exponent forms get no added
    // decimal.
    const std::pair<double, const char*> cases[] = {
        {0.0, "0.0"},   {50.0, "50.0"},      {0.1, "0.1"},         {-0.0, "-0.0"},
        {1e-05, "1e-05"}, {1e16, "1e+16"},   {0.0001, "0.0001"},   {123456789012345.6, "123456789012345.6"},
        {1.5e-07, "1.5e-07"}, {-2.25, "-2.25"}, {1e22, "1e+22"},   {0.30000000000000004, "0.30000000000000004"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(format_shortest(value), expected) << value;
    }
}

TEST(SvgNumbers, DecimalParsingAcceptsOnlyDecimalNotation) {
    EXPECT_EQ(parse_decimal(" 12.5 "), 12.5);
    EXPECT_EQ(parse_decimal("-3"), -3.0);
    EXPECT_EQ(parse_decimal("+4e2"), 400.0);
    EXPECT_EQ(parse_decimal(".5"), 0.5);
    for (const char* text : {"abc", "", "1.2.3", ".", "inf", "nan", "-", "1 2", "0x10"}) {
        EXPECT_FALSE(parse_decimal(text).has_value()) << text;
    }
    EXPECT_THROW(to_double("1.2.3"), std::invalid_argument);
}

// The Qt application takes its locale from the environment; SVG numbers must
// keep the decimal point whatever that locale writes.
TEST(SvgNumbers, FormsIgnoreADecimalCommaLocale) {
    // Copied into a string because a later setlocale call may overwrite the text returned.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    bool switched = false;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
        if (std::setlocale(LC_NUMERIC, name) != nullptr) {
            switched = true;
            break;
        }
    }
    if (!switched) {
        GTEST_SKIP() << "no decimal comma locale is installed";
    }
    const std::string general = format_general(-18518.505);
    const std::string exponent = format_general(1271604.0099999998);
    // Overflow reads as infinity, though the word inf is refused.
    const std::optional<double> huge = parse_decimal("1.5e999");
    // Restored before the checks, so no expectation runs under the switched locale.
    std::setlocale(LC_NUMERIC, previous.c_str());
    EXPECT_EQ(general, "-18518.5");
    EXPECT_EQ(exponent, "1.2716e+06");
    EXPECT_EQ(huge, std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace cantaro::score
