/*
 * Pins down how the score's cursor anchors and frames behave as values: what makes two of them
 * equal, that equal anchors hash alike, and which parts may be absent.
 */
#include <unordered_set>

#include <gtest/gtest.h>

#include "score/score_records.hpp"

namespace cantaro::score {
namespace {

TEST(CursorAnchor, ComparesAndHashesByValue) {
    const CursorAnchor anchor{2, {"n1", "n2"}, 10.5, 20.0};
    const CursorAnchor same{2, {"n1", "n2"}, 10.5, 20.0};
    EXPECT_EQ(anchor, same);
    EXPECT_EQ(std::hash<CursorAnchor>{}(anchor), std::hash<CursorAnchor>{}(same));
    // Each copy changes one field; the order of the ids counts, and an absent y differs from 20.0.
    for (const CursorAnchor& other : {anchor.with_page(3), anchor.with_element_ids({"n2", "n1"}),
                                      anchor.with_x(11.0), anchor.with_y(std::nullopt)}) {
        EXPECT_NE(anchor, other);
    }
    // 0.0 == -0.0 although their bits differ, so a hash of the raw bits would separate equal
    // anchors.
    EXPECT_EQ(std::hash<CursorAnchor>{}(anchor.with_x(0.0)), std::hash<CursorAnchor>{}(anchor.with_x(-0.0)));
}

TEST(CursorAnchor, NeedsNeitherIdsNorPosition) {
    const CursorAnchor anchor{1, {}, std::nullopt, std::nullopt};
    EXPECT_TRUE(anchor.element_ids.empty());
    EXPECT_FALSE(anchor.x.has_value());
}

TEST(ScoreFrame, SystemBoundsDefaultsToAbsent) {
    const ScoreFrame frame{CursorAnchor{1, {"a"}, 1.0, 2.0}, std::nullopt, 12.5};
    EXPECT_FALSE(frame.system_bounds.has_value());
    EXPECT_FALSE(frame.system_reach.has_value());
    EXPECT_EQ(frame.system_y, 12.5);
    const ScoreFrame bounded = frame.with_system_bounds(Box{1, 2, 3, 4});
    // The last two differ only in their reach, so a size of 3 needs equality to compare it.
    const std::unordered_set<ScoreFrame> frames{frame, bounded, bounded.with_system_reach(Box{1, 0, 3, 4})};
    EXPECT_EQ(frames.size(), 3U);
}

}  // namespace
}  // namespace cantaro::score
