#include <gtest/gtest.h>

#include <sstream>

#include "report_comparison.hpp"

namespace cantaro::corpus {
namespace {

Json engraved(Json pages) {
    return {{"piece", "a.musicxml"},
            {"engraving", {{"measures", Json::array()}, {"notes", Json::array()}, {"pages", std::move(pages)}}}};
}

std::string compared(const Json& base, const Json& changed) {
    std::ostringstream out;
    compare_reports({base}, {changed}, out);
    return out.str();
}

TEST(ReportComparison, NamesThePagesWhoseNotesRestsOrStavesDiffer) {
    const Json base = engraved({{10, 2, 2}, {12, 0, 2}});
    EXPECT_EQ(compared(base, base), "0 of 1 pieces differ\n");
    EXPECT_NE(compared(base, engraved({{10, 2, 2}, {12, 0, 3}})).find("pages differ: page 2 [12,0,2] -> [12,0,3]"),
              std::string::npos);
    EXPECT_NE(compared(base, engraved({{10, 2, 2}})).find("pages differ: 2 -> 1 pages"), std::string::npos);
    // A base report made before pages were counted differs in nothing else.
    Json without_pages = base;
    without_pages["engraving"].erase("pages");
    EXPECT_EQ(compared(without_pages, base), "0 of 1 pieces differ\n");
}

}  // namespace
}  // namespace cantaro::corpus
