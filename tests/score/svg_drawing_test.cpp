#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "score/svg/svg_drawing.hpp"

namespace cantaro::score {
namespace {

using Points = std::vector<SvgPoint>;

TEST(SvgDrawing, PathDataGivesEndAndControlPoints) {
    const std::pair<const char*, Points> cases[] = {
        {"M10 20 L30 40", {{10, 20}, {30, 40}}},
        // Pairs after a move's first are lines; relative moves and lines
        // start from the current point, a close goes back to the move.
        {"M0 0 10 0 10 10", {{0, 0}, {10, 0}, {10, 10}}},
        {"m10 20 5 5 h-10 v3 z l1 1", {{10, 20}, {15, 25}, {5, 25}, {5, 28}, {11, 21}}},
        {"M10,20H30V5", {{10, 20}, {30, 20}, {30, 5}}},
        // A smooth curve's first control mirrors the one before; without a
        // curve of its kind before, it is the current point.
        {"M0 0 C1 2 3 4 5 6 S9 10 11 12", {{0, 0}, {1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {11, 12}}},
        {"M0 0 Q5 -5 10 0 T20 0", {{0, 0}, {5, -5}, {10, 0}, {15, 5}, {20, 0}}},
        {"M0 0 L4 4 S6 6 8 8 T9 9", {{0, 0}, {4, 4}, {4, 4}, {6, 6}, {8, 8}, {8, 8}, {9, 9}}},
        // Numbers need no separator before a sign or a second point, arc
        // flags none after them.
        {"M441-245c-23-4-48-6-76-6", {{441, -245}, {418, -249}, {393, -251}, {365, -251}}},
        {"M1.5.5L2e1,+1 l-.5-1e1", {{1.5, 0.5}, {20, 1}, {19.5, -9}}},
        {"M0 0 A5 5 0 0110 10", {{0, 0}, {10, 10}}},
        // Reading stops where the data stops reading.
        {"M0 0 L10 x L20 20", {{0, 0}}},
        {"M0 0 L10", {{0, 0}}},
        {"M0 0 X5 5", {{0, 0}}},
        {"M0 0 Z 5 5", {{0, 0}}},
        {"M0 0 A5 5 0 2 1 10 10", {{0, 0}}},
        {"M0 0 L1e999 1", {{0, 0}}},
        {"L10 10", {}},
        {"10 10", {}},
        {"", {}},
    };
    for (const auto& [data, expected] : cases) {
        EXPECT_EQ(path_data_points(data), expected) << data;
    }
}

TEST(SvgDrawing, PlacementComposesTranslatesAndScales) {
    const std::pair<const char*, std::optional<SvgPlacement>> cases[] = {
        {"", SvgPlacement{}},
        {"translate(2847, 1517) scale(0.72, 0.72)", SvgPlacement{0.72, 0.72, 2847, 1517}},
        {"scale(1,-1)", SvgPlacement{1, -1, 0, 0}},
        {"scale(2) translate(3 4)", SvgPlacement{2, 2, 6, 8}},
        {"translate(5)", SvgPlacement{1, 1, 5, 0}},
        {"rotate(30)", std::nullopt},
        {"translate(1 2) rotate(30)", std::nullopt},
        {"matrix(1 0 0 1 0 0)", std::nullopt},
        {"translate(1, 2", std::nullopt},
        {"translate()", std::nullopt},
        {"translate(1, 2, 3)", std::nullopt},
        {"(1, 2)", std::nullopt},
    };
    for (const auto& [transform, expected] : cases) {
        EXPECT_EQ(placement_of(transform), expected) << transform;
    }
    EXPECT_EQ((SvgPlacement{0.5, -2, 10, 20}.apply({4, 3})), (SvgPoint{12, 14}));
}

}  // namespace
}  // namespace cantaro::score
