/*
 * Checks how written dynamic marks and hairpins become a loudness curve over score offsets in
 * quarter notes. build_dynamic_profile resolves the start and end level of each hairpin, and
 * dynamic_scalar_at_offset then reads the level at a given offset. One table probes levels, while
 * the other tests compare the built profile as a whole.
 */
#include "practice/musicxml/dynamics.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace cantaro::practice {
namespace {

constexpr bool CRESCENDO = true;
constexpr bool DIMINUENDO = false;
constexpr double LEVEL_TOLERANCE = 1e-12;

struct Probe {
    double offset;
    double level;
};

struct ProfileCase {
    const char* name;
    std::vector<ScorePoint> marks;
    std::vector<WrittenHairpin> hairpins;
    std::vector<Probe> probes;
};

TEST(DynamicProfileTest, LevelsOfMarksAndHairpins) {
    // Before the first mark the level is 0.5. A hairpin moves it linearly by 0.15 within the
    // limits 0.1 and 1.0, so from 0.5 a crescendo over 4 quarters reads 0.575 halfway and 0.65 at
    // the end. A mark from the hairpin's end up to half a quarter later replaces that target. A
    // mark inside a hairpin does not alter it, but gives the start level of one beginning later.
    const ProfileCase cases[] = {
        {"before the first mark", {{4.0, 0.7}}, {}, {{0.0, 0.5}, {4.0 - 5e-10, 0.7}, {3.9, 0.5}, {9.0, 0.7}}},
        {"later mark at one offset wins", {{0.0, 0.35}, {0.0, 0.85}, {0.0, 0.45}}, {}, {{1.0, 0.45}}},
        {"crescendo without marks", {}, {{0.0, 4.0, CRESCENDO}}, {{0.0, 0.5}, {2.0, 0.575}, {4.0, 0.65}, {8.0, 0.65}}},
        {"diminuendo without marks", {}, {{0.0, 4.0, DIMINUENDO}}, {{4.0, 0.35}}},
        {"crescendo from p", {{0.0, 0.35}}, {{0.0, 4.0, CRESCENDO}}, {{4.0, 0.5}}},
        {"crescendo capped at 1.0", {{0.0, 0.9}}, {{0.0, 4.0, CRESCENDO}}, {{4.0, 1.0}}},
        {"diminuendo floored at 0.1", {{0.0, 0.2}}, {{0.0, 4.0, DIMINUENDO}}, {{4.0, 0.1}}},
        {"target half a quarter after", {{0.0, 0.35}, {4.5, 0.85}}, {{0.0, 4.0, CRESCENDO}}, {{2.0, 0.6}, {4.0, 0.85}}},
        {"mark too far after is no target", {{0.0, 0.35}, {4.5 + 1e-06, 0.85}}, {{0.0, 4.0, CRESCENDO}}, {{4.0, 0.5}}},
        {"mark before the last note is no target",
         {{0.0, 0.35}, {4.0 - 2e-09, 0.85}},
         {{0.0, 4.0, CRESCENDO}},
         {{2.0, 0.425}, {4.0, 0.5}, {5.0, 0.5}}},
        {"mark within tolerance before the last note is the target",
         {{0.0, 0.35}, {4.0 - 5e-10, 0.85}},
         {{0.0, 4.0, CRESCENDO}},
         {{4.0, 0.85}}},
        {"mark inside a hairpin changes nothing of it",
         {{0.0, 0.35}, {2.0, 0.7}},
         {{0.0, 4.0, CRESCENDO}},
         {{1.0, 0.3875}, {3.0, 0.4625}, {4.0, 0.5}, {6.0, 0.5}}},
        {"mark inside a hairpin starts a later one",
         {{0.0, 0.35}, {2.0, 0.7}},
         {{3.0, 6.0, DIMINUENDO}, {0.0, 4.0, CRESCENDO}},
         {{3.0, 0.7}, {5.0, 0.6}, {6.0, 0.55}}},
        {"diminuendo continues from a crescendo", {}, {{0.0, 2.0, CRESCENDO}, {2.0, 4.0, DIMINUENDO}}, {{2.0, 0.65}, {4.0, 0.5}}},
        {"hairpin without length is dropped", {{0.0, 0.35}}, {{2.0, 2.0, CRESCENDO}}, {{2.0, 0.35}, {3.0, 0.35}}},
        {"overlapping hairpins: later decides inside, higher end after",
         {{0.0, 0.55}},
         {{0.0, 4.0, CRESCENDO}, {0.0, 4.0, DIMINUENDO}},
         {{2.0, 0.475}, {4.0, 0.4}, {5.0, 0.7}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto profile = build_dynamic_profile(c.marks, c.hairpins, {});
        for (const auto& probe : c.probes) {
            EXPECT_NEAR(dynamic_scalar_at_offset(profile, probe.offset), probe.level, LEVEL_TOLERANCE) << "at " << probe.offset;
        }
    }
}

TEST(DynamicProfileTest, HoldsMarksHairpinEndsAndSortedWedges) {
    const auto profile = build_dynamic_profile({{2.0, 0.7}, {0.0, 0.35}, {8.25, 0.25}},
                                               {{4.0, 8.0, DIMINUENDO}, {0.0, 2.0, CRESCENDO}, {1.0, 1.0, CRESCENDO}},
                                               {{1, 0.0}, {2, 4.0}});
    // Each hairpin end adds a point, so offset 2.0 appears twice: once for the mark and once for
    // the crescendo that reaches it. The diminuendo ends at 0.25 because the mark at 8.25 is
    // within half a quarter of its end. The hairpin from 1.0 to 1.0 leaves no wedge.
    const std::vector<ScorePoint> points{{0.0, 0.35}, {2.0, 0.7}, {2.0, 0.7}, {8.0, 0.25}, {8.25, 0.25}};
    const std::vector<DynamicWedge> wedges{{0.0, 2.0, 0.35, 0.7}, {4.0, 8.0, 0.7, 0.25}};
    EXPECT_EQ(profile, (DynamicProfile{points, wedges, {{1, 0.0}, {2, 4.0}}}));
    // Equal profiles must hash alike, otherwise the set would keep both.
    EXPECT_EQ(std::unordered_set<DynamicProfile>({profile, profile}).size(), 1U);
}

TEST(DynamicProfileTest, EmptyScoreGivesAnEmptyProfile) {
    EXPECT_EQ(build_dynamic_profile({}, {}, {}), DynamicProfile{});
}

}  // namespace
}  // namespace cantaro::practice
