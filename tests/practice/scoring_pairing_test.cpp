/*
 * Checks the scorer's pairing against a plain quadratic scan on random performances. Each round
 * draws two note lists, finds the missed and extra notes with the scan at each level's tolerance,
 * and requires the same lists, in the same order, from the scorer. The generator sets no hand on
 * its notes, so the scan leaves hands out.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

#include "practice/practice_test_support.hpp"
#include "practice/scoring.hpp"

namespace cantaro::practice {
namespace {

using Notes = std::vector<NoteEvent>;

// The pairing as plainly stated: for each expected note in order, every
// unpaired played note of its pitch within the window is a candidate, the
// closest wins and the lowest position breaks ties.
std::pair<Notes, Notes> reference_missed_and_extra(const Notes& expected, const Notes& played, double tolerance) {
    // An ordered set keeps positions ascending, which both the tie rule and the order of the extra
    // notes rely on.
    std::set<std::size_t> unmatched;
    for (std::size_t i = 0; i < played.size(); ++i) {
        unmatched.insert(i);
    }
    Notes missed;
    for (const NoteEvent& note : expected) {
        std::optional<std::size_t> partner;
        for (std::size_t i : unmatched) {
            const double difference = std::fabs(played[i].started_at - note.started_at);
            // The strict comparison keeps the earlier candidate on a tie: for a note at 1.0,
            // strikes at 0.9375 and 1.0625 are both 0.0625 away, and the lower position stays.
            if (played[i].pitch == note.pitch && difference <= tolerance &&
                (!partner || difference < std::fabs(played[*partner].started_at - note.started_at))) {
                partner = i;
            }
        }
        if (partner) {
            unmatched.erase(*partner);
        } else {
            missed.push_back(note);
        }
    }
    Notes extra;
    for (std::size_t i : unmatched) {
        extra.push_back(played[i]);
    }
    return {missed, extra};
}

Notes random_notes(std::mt19937& random, int count) {
    // Four pitches and starts within about 2.7 s crowd the notes together, so that they compete
    // for the same strikes.
    std::uniform_int_distribution<int> pitch(60, 63);
    std::uniform_int_distribution<int> step(0, 40);
    std::uniform_real_distribution<double> jitter(-0.2, 0.2);
    std::bernoulli_distribution on_grid(0.5);
    Notes notes;
    for (int i = 0; i < count; ++i) {
        // Half the starts lie on a 1/16 s grid, so equal distances occur.
        const double start = step(random) * 0.0625 + (on_grid(random) ? 0.0 : jitter(random));
        notes.push_back(make_note(pitch(random), start, start + 0.5));
    }
    return notes;
}

TEST(ScorerPairingTest, PairsExactlyAsTheNoteByNoteScanDoes) {
    // A fixed seed makes each run draw the same notes, so a reported round can be repeated.
    std::mt19937 random(20261217);
    for (int round = 0; round < 300; ++round) {
        const Notes expected = random_notes(random, 30);
        const Notes played = random_notes(random, 30);
        for (const auto level : {LearnerLevel::BEGINNER, LearnerLevel::INTERMEDIATE, LearnerLevel::ADVANCED}) {
            const auto [missed, extra] =
                reference_missed_and_extra(expected, played, TIMING_TOLERANCE_SECONDS.at(level));
            const auto result = PerformanceScorer{}.assess(expected, played, level);
            ASSERT_EQ(result.missed_notes, missed) << "round " << round;
            ASSERT_EQ(result.extra_notes, extra) << "round " << round;
            ASSERT_EQ(result.matched_notes, static_cast<int>(expected.size() - missed.size()));
        }
    }
}

}  // namespace
}  // namespace cantaro::practice
