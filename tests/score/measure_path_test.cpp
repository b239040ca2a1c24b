#include "score/timing/measure_path.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace cantaro::score {
namespace {

using Pairs = std::vector<std::pair<std::size_t, std::size_t>>;

TEST(PairedPlaces, PairInOrderWhereTheyLieClose) {
    const struct {
        const char* what;
        std::vector<double> lesson;
        std::vector<double> score;
        Pairs pairs;
    } cases[] = {
        {"the same places", {0.0, 0.25, 0.5, 0.75}, {0.0, 0.25, 0.5, 0.75}, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {"a lesson stretched at the end by a fermata",
         {0.0, 0.286, 0.571},
         {0.0, 0.333, 0.667},
         {{0, 0}, {1, 1}, {2, 2}}},
        {"a score onset more (a staff the lesson leaves out)",
         {0.0, 0.5},
         {0.0, 0.25, 0.5},
         {{0, 0}, {1, 2}}},
        {"a main note the score starts late after its grace notes",
         {0.0, 0.5},
         {0.0, 0.625},
         {{0, 0}, {1, 1}}},
        {"places too far apart to show one note", {0.0, 0.9}, {0.0, 0.3}, {{0, 0}}},
        {"no lesson places", {}, {0.0, 0.5}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paired_places(c.lesson, c.score), c.pairs) << c.what;
    }
}

TEST(MeasurePathTest, RunsThroughPairedOnsetsStraightBetweenThem) {
    // A measure of 1000 lesson and 900 score milliseconds; the lesson holds
    // its second onset 100 ms longer (a fermata before it).
    const MeasurePath path = MeasurePath::through({0, 1000}, {0, 900}, {0, 400, 700}, {0, 300, 600});
    EXPECT_EQ(path.knots(), (std::vector<TimeKnot>{{0, 0}, {400, 300}, {700, 600}, {1000, 900}}));
    const std::pair<std::int64_t, std::int64_t> forward[] = {
        {-50, 0}, {200, 150}, {400, 300}, {850, 750}, {1200, 900}};
    for (const auto& [lesson, score] : forward) {
        EXPECT_EQ(path.score_time(lesson), score) << lesson;
    }
    const std::pair<std::int64_t, std::optional<std::int64_t>> inverse[] = {
        {150, 200}, {300, 400}, {-1, std::nullopt}, {900, std::nullopt}};
    for (const auto& [score, lesson] : inverse) {
        EXPECT_EQ(path.lesson_time(score), lesson) << score;
    }
}

TEST(MeasurePathTest, APairAtTheMeasuresStartBeginsThePath) {
    // The engraved measure begins with a rest; the lesson's first note at its start shows the score's at 200.
    const MeasurePath late = MeasurePath::through({0, 1000}, {0, 1000}, {0, 500}, {200, 600});
    EXPECT_EQ(late.knots(), (std::vector<TimeKnot>{{0, 200}, {500, 600}, {1000, 1000}}));
    // The lesson begins with a rest: the score holds at its first note until the lesson's.
    const MeasurePath held = MeasurePath::through({0, 1000}, {0, 1000}, {300}, {0});
    EXPECT_EQ(held.knots(), (std::vector<TimeKnot>{{300, 0}, {1000, 1000}}));
    EXPECT_EQ(held.score_time(100), 0);
    // Without onsets the path runs straight across.
    EXPECT_EQ(MeasurePath::through({2000, 3000}, {500, 1500}, {}, {}).score_time(2500), 1000);
}

}  // namespace
}  // namespace cantaro::score
