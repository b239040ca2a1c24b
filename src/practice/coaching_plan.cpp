// The local coaching plan of PracticeAnalysisBuilder: tempo step, focus, drill.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>

#include "foundation/numeric.hpp"
#include "practice/analysis_builder.hpp"

namespace cantaro::practice {
namespace {

constexpr int PERCENT = 100;
constexpr int MIN_TEMPO_PERCENT = 25;
constexpr int MAX_TEMPO_PERCENT = 100;
// Counts the latest rounds that must both reach the secure marks; is_secure steps back this far
// from the end of the list, so it checks the size first.
constexpr std::size_t SECURE_ROUND_COUNT = 2;
constexpr int SECURE_MINIMUM_PERCENT = 95;
// Falling below either of the two slower marks is enough: a score of 95 with an accuracy of 84
// still asks for a slower tempo.
constexpr int SLOWER_BELOW_SCORE = 92;
constexpr int SLOWER_BELOW_ACCURACY = 85;
constexpr double SECURE_TIMING_ERROR_MS = 75.0;
constexpr std::size_t FOCUS_MEASURE_LIMIT = 2;

// Turns a speed factor into a whole percent between 25 and 100: 0.6 gives 60, 0.1 gives 10 and is
// raised to 25.
int requested_tempo(double playback_speed) {
    // Clamped as a double: a speed beyond the integer range still gives 100.
    const double percent = round_half_even(playback_speed * PERCENT);
    return static_cast<int>(std::clamp<double>(percent, MIN_TEMPO_PERCENT, MAX_TEMPO_PERCENT));
}

// Snaps to an entry of the tempo table: 62 goes to 50 (12 away against 13) and 63 to 75. The
// entries lie 25 apart, so no whole number is equally far from two of them.
int nearest_available_tempo(int requested) {
    int nearest = AVAILABLE_TEMPO_PERCENTAGES.front();
    for (int tempo : AVAILABLE_TEMPO_PERCENTAGES) {
        if (std::abs(tempo - requested) < std::abs(nearest - requested)) {
            nearest = tempo;
        }
    }
    return nearest;
}

// Judges one round by its issue lists. A round without a mean timing error passes that test, and
// one of exactly 75 ms still passes.
bool is_clean(const PracticeAssessment& round) {
    return round.matched_notes == round.expected_notes && round.missed_notes.empty() &&
           round.extra_notes.empty() && round.early_release_notes.empty() &&
           round.velocity_issue_notes.empty() &&
           (!round.mean_timing_error_ms || *round.mean_timing_error_ms <= SECURE_TIMING_ERROR_MS);
}

// Looks at scores and accuracy only, not at the issue lists, so it can differ from is_clean. A
// single round is not enough, however good it is.
bool is_secure(const std::vector<PracticeAssessment>& rounds) {
    if (rounds.size() < SECURE_ROUND_COUNT) {
        return false;
    }
    return std::all_of(rounds.end() - SECURE_ROUND_COUNT, rounds.end(), [](const PracticeAssessment& round) {
        return round.score >= SECURE_MINIMUM_PERCENT && round.accuracy_percent() >= SECURE_MINIMUM_PERCENT;
    });
}

// Moves at most one step along the table, whose ascending order both searches need. The outcomes
// cannot clash, since secure rounds include the latest one at 95 or more.
int suggested_tempo(int current, bool secure_rounds, const PracticeAssessment& latest) {
    if (secure_rounds) {
        // Finds the first entry above the current tempo: 50 gives 75, while 100 has none above it
        // and stays.
        const auto faster = std::upper_bound(AVAILABLE_TEMPO_PERCENTAGES.begin(), AVAILABLE_TEMPO_PERCENTAGES.end(),
                                             current);
        return faster == AVAILABLE_TEMPO_PERCENTAGES.end() ? current : *faster;
    }
    if (latest.score < SLOWER_BELOW_SCORE || latest.accuracy_percent() < SLOWER_BELOW_ACCURACY) {
        // Finds the current entry itself, so the one before it is the next slower: 75 gives 50,
        // and 25 stays because nothing precedes it.
        const auto slower = std::lower_bound(AVAILABLE_TEMPO_PERCENTAGES.begin(), AVAILABLE_TEMPO_PERCENTAGES.end(),
                                             current);
        return slower == AVAILABLE_TEMPO_PERCENTAGES.begin() ? current : *(slower - 1);
    }
    return current;
}

// Names at most two measures, which matches FOCUS_MEASURE_LIMIT; a higher limit would need a new
// wording here, as the default case reads only the first two.
std::string passage_text(const std::vector<int>& focus_measures) {
    switch (focus_measures.size()) {
        case 0:
            return "the current section";
        case 1:
            return "measure " + std::to_string(focus_measures[0]);
        default:
            return "measures " + std::to_string(focus_measures[0]) + " and " + std::to_string(focus_measures[1]);
    }
}

// The hands named by the notes of the first non-empty issue list.
std::set<std::string> issue_hands(const PracticeAssessment& latest) {
    // Extra notes have no part in this choice, so a round whose only issue is extra notes names no
    // hand.
    const auto& notes = !latest.missed_notes.empty()          ? latest.missed_notes
                        : !latest.early_release_notes.empty() ? latest.early_release_notes
                                                              : latest.velocity_issue_notes;
    std::set<std::string> hands;
    for (const NoteEvent& note : notes) {
        // A note without a hand compares unequal to both names, so the dereference below runs only
        // when a hand is present.
        if (note.hand == "left" || note.hand == "right") {
            hands.insert(*note.hand);
        }
    }
    return hands;
}

// Picks one method by priority; missed notes switch off the first two branches. With missed
// right-hand notes and some early releases, the drill is the right hand alone. Each text starts
// with a capital that drill_text may lower.
std::string drill_method(const PracticeAssessment& latest, const std::string& passage) {
    const auto hands = issue_hands(latest);
    const bool no_missed = latest.missed_notes.empty();
    if (!latest.early_release_notes.empty() && no_missed) {
        const std::string hand_text = hands.size() == 1 ? " with the " + *hands.begin() + " hand" : "";
        return "Hold every note in " + passage + " for its full value" + hand_text;
    }
    if (!latest.velocity_issue_notes.empty() && no_missed) {
        return "Repeat " + passage + " while matching the written dynamics";
    }
    // A single hand at this point comes from the missed notes: the branches above have returned
    // for the other two lists, and with all three empty the set is empty.
    if (hands.size() == 1) {
        return "Play " + passage + " with the " + *hands.begin() + " hand alone";
    }
    if (latest.mean_timing_error_ms && *latest.mean_timing_error_ms > SECURE_TIMING_ERROR_MS) {
        return "Loop " + passage + " while counting subdivisions aloud";
    }
    return "Loop " + passage + " in two-beat chunks";
}

// Puts the tempo change ahead of the method, so "Loop measure 3 in two-beat chunks" becomes "Slow
// down the practice tempo, then loop measure 3 in two-beat chunks, before playing both hands
// together."
std::string drill_text(const std::string& method, const std::string& direction) {
    if (direction == "unchanged") {
        return method + ", then play both hands together.";
    }
    std::string lowered = method;
    // The cast to unsigned char is needed because tolower is undefined for negative char values.
    lowered[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lowered[0])));
    const std::string tempo_phrase =
        direction == "faster" ? "Increase the practice tempo" : "Slow down the practice tempo";
    return tempo_phrase + ", then " + lowered + ", before playing both hands together.";
}

std::string criterion_text(const PracticeAssessment& latest, const std::string& passage) {
    if (!latest.early_release_notes.empty()) {
        return "Play " + passage + " twice with no early releases.";
    }
    if (!latest.velocity_issue_notes.empty()) {
        return "Play " + passage + " twice at the written dynamic level.";
    }
    return "Play " + passage + " twice with no missed or extra notes.";
}

std::string recommendation_text(const std::string& direction, const std::string& passage) {
    if (direction == "unchanged") {
        return "Repeat " + passage + ".";
    }
    return std::string(direction == "faster" ? "Increase" : "Slow down") + " the practice tempo, then repeat " +
           passage + ".";
}

}  // namespace

// Derives the tempo step from the round history, but takes the focus, drill and criterion from the
// latest round alone.
Json PracticeAnalysisBuilder::coaching_plan(const std::vector<PracticeAssessment>& assessments,
                                            double playback_speed) {
    if (assessments.empty()) {
        throw std::invalid_argument("No completed practice rounds were supplied.");
    }
    const PracticeAssessment& latest = assessments.back();
    // Direction is measured from the snapped tempo, not the raw speed: at 0.6 the current tempo is
    // 50, so a faster step leads to 75.
    const int current_tempo = nearest_available_tempo(requested_tempo(playback_speed));
    const bool secure_rounds = is_secure(assessments);
    const int suggested = suggested_tempo(current_tempo, secure_rounds, latest);
    const std::string direction = suggested > current_tempo   ? "faster"
                                  : suggested < current_tempo ? "slower"
                                                              : "unchanged";
    // Keeps the first two problem measures in the order given, or fewer when the round has fewer.
    const std::vector<int> focus_measures(
        latest.problem_measures.begin(),
        latest.problem_measures.begin() +
            static_cast<std::ptrdiff_t>(std::min(FOCUS_MEASURE_LIMIT, latest.problem_measures.size())));
    const std::string passage = passage_text(focus_measures);

    Json plan = Json::object();
    plan["focus_measures"] = focus_measures;
    // Holds the target tempo itself, not the difference: a step from 50 to 75 stores 75, and 0
    // means no change.
    plan["next_tempo_change_percent"] = suggested == current_tempo ? 0 : suggested;
    plan["next_tempo_direction"] = direction;
    // One clean round is enough here, whereas advance_to_next_section needs two secure rounds in a
    // row.
    plan["performance_secure"] = is_clean(latest);
    plan["practice_drill"] = drill_text(drill_method(latest, passage), direction);
    plan["success_criterion"] = criterion_text(latest, passage);
    plan["suggested_tempo_percent"] = suggested;
    plan["recommendation"] = recommendation_text(direction, passage);
    plan["advance_to_next_section"] = secure_rounds;
    return plan;
}

}  // namespace cantaro::practice
