#include "practice/scoring.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include "foundation/numeric.hpp"
#include "practice/ordered_counter.hpp"
#include "practice/scoring_math.hpp"

namespace cantaro::practice {

const std::map<LearnerLevel, double> TIMING_TOLERANCE_SECONDS{
    {LearnerLevel::BEGINNER, 0.3},
    {LearnerLevel::INTERMEDIATE, 0.15},
    {LearnerLevel::ADVANCED, 0.08},
};

const std::map<LearnerLevel, double> MINIMUM_DURATION_RATIO{
    {LearnerLevel::BEGINNER, 0.55},
    {LearnerLevel::INTERMEDIATE, 0.7},
    {LearnerLevel::ADVANCED, 0.8},
};

const std::map<LearnerLevel, int> VELOCITY_TOLERANCE{
    {LearnerLevel::BEGINNER, 35},
    {LearnerLevel::INTERMEDIATE, 25},
    {LearnerLevel::ADVANCED, 18},
};

namespace {

constexpr double MS_PER_SECOND = 1000.0;
constexpr std::size_t PROBLEM_MEASURE_LIMIT = 3;
constexpr double ACCURACY_WEIGHT = 70.0;
constexpr double TIMING_WEIGHT = 15.0;
constexpr double RELEASE_WEIGHT = 10.0;
constexpr double VELOCITY_WEIGHT = 5.0;
// Notes of the two hands on one key this close together start at one moment.
constexpr double UNISON_SECONDS = 1e-6;

struct LevelRules {
    double tolerance;
    double minimum_duration_ratio;
    int velocity_tolerance;

    explicit LevelRules(LearnerLevel level)
        : tolerance(TIMING_TOLERANCE_SECONDS.at(level)),
          minimum_duration_ratio(MINIMUM_DURATION_RATIO.at(level)),
          velocity_tolerance(VELOCITY_TOLERANCE.at(level)) {}
};

std::optional<double> mean_of(const std::vector<double>& values) {
    return values.empty() ? std::nullopt : std::optional(exact_mean(values));
}

// Reported means carry one decimal.
std::optional<double> rounded(const std::optional<double>& mean) {
    return mean ? std::optional(round_to_tenth(*mean)) : std::nullopt;
}

// Played notes grouped by pitch and ordered by start, so that pairing looks
// only at the few notes near an expected start; a taken note is marked rather
// than erased. The result is the one a scan of every unpaired note gives.
class UnpairedPlayed {
public:
    UnpairedPlayed(std::span<const NoteEvent> played, double tolerance)
        : taken_(played.size(), false), search_margin_(2.0 * tolerance), tolerance_(tolerance) {
        candidates_.reserve(played.size());
        for (std::size_t i = 0; i < played.size(); ++i) {
            candidates_.push_back({played[i].pitch, played[i].started_at, i});
        }
        std::stable_sort(candidates_.begin(), candidates_.end(), [](const Candidate& a, const Candidate& b) {
            return std::pair(a.pitch, a.start) < std::pair(b.pitch, b.start);
        });
    }

    // The closest unpaired note of the pitch within the window; the lowest
    // position wins a tie.
    std::optional<std::size_t> take_partner(const NoteEvent& expected) {
        // The margin is wider than the window, so rounding cannot leave out a
        // note that the exact test below accepts.
        const Candidate lowest{expected.pitch, expected.started_at - search_margin_, 0};
        auto candidate = std::lower_bound(candidates_.begin(), candidates_.end(), lowest,
                                          [](const Candidate& a, const Candidate& b) {
                                              return std::pair(a.pitch, a.start) < std::pair(b.pitch, b.start);
                                          });
        std::optional<std::size_t> best;
        double best_difference = 0.0;
        for (; candidate != candidates_.end() && candidate->pitch == expected.pitch &&
               candidate->start <= expected.started_at + search_margin_;
             ++candidate) {
            if (taken_[candidate->position]) {
                continue;
            }
            const double difference = std::fabs(candidate->start - expected.started_at);
            const bool closer = !best || difference < best_difference ||
                                (difference == best_difference && candidate->position < *best);
            if (difference <= tolerance_ && closer) {
                best = candidate->position;
                best_difference = difference;
            }
        }
        if (best) {
            taken_[*best] = true;
        }
        return best;
    }

    std::vector<std::size_t> remaining() const {
        std::vector<std::size_t> positions;
        for (std::size_t i = 0; i < taken_.size(); ++i) {
            if (!taken_[i]) {
                positions.push_back(i);
            }
        }
        return positions;
    }

private:
    struct Candidate {
        int pitch;
        double start;
        std::size_t position;
    };

    std::vector<Candidate> candidates_;  // by pitch, then start
    std::vector<bool> taken_;
    double search_margin_;
    double tolerance_;
};

// A key both hands strike at one moment (a unison of the two hands) goes
// down once: the note played for one hand answers the other hand's too.
class StruckKeys {
public:
    void struck(const NoteEvent& expected, std::size_t partner) {
        last_[expected.pitch] = {expected.started_at, expected.hand, partner};
    }

    // The note played for the other hand's note of this key at this moment.
    std::optional<std::size_t> unison_partner(const NoteEvent& expected) const {
        const auto last = last_.find(expected.pitch);
        if (last == last_.end() || !expected.hand || !last->second.hand || *last->second.hand == *expected.hand ||
            std::fabs(last->second.started_at - expected.started_at) > UNISON_SECONDS) {
            return std::nullopt;
        }
        return last->second.partner;
    }

private:
    struct Struck {
        double started_at;
        std::optional<std::string> hand;
        std::size_t partner;
    };
    std::unordered_map<int, Struck> last_;
};

class AssessmentBuilder {
public:
    explicit AssessmentBuilder(LearnerLevel level) : rules_(level) {}

    void pair_all(std::span<const NoteEvent> expected_notes, std::span<const NoteEvent> played_notes) {
        UnpairedPlayed unpaired(played_notes, rules_.tolerance);
        StruckKeys struck;
        timing_errors_.reserve(expected_notes.size());
        duration_errors_.reserve(expected_notes.size());
        velocity_errors_.reserve(expected_notes.size());
        for (const NoteEvent& expected : expected_notes) {
            std::optional<std::size_t> partner = unpaired.take_partner(expected);
            if (partner) {
                struck.struck(expected, *partner);
            } else {
                partner = struck.unison_partner(expected);
            }
            if (partner) {
                add_pair(expected, played_notes[*partner]);
            } else {
                result_.missed_notes.push_back(expected);
                problems_.add(expected.measure);
            }
        }
        for (std::size_t position : unpaired.remaining()) {
            result_.extra_notes.push_back(played_notes[position]);
            problems_.add(played_notes[position].measure);
        }
        result_.expected_notes = static_cast<int>(expected_notes.size());
    }

    PracticeAssessment finish() {
        const std::optional<double> timing_mean = mean_of(timing_errors_);
        result_.mean_timing_error_ms = rounded(timing_mean);
        result_.mean_duration_error_ms = rounded(mean_of(duration_errors_));
        result_.mean_velocity_error = rounded(mean_of(velocity_errors_));
        for (const auto& [measure, count] : problems_.most_common(PROBLEM_MEASURE_LIMIT)) {
            result_.problem_measures.push_back(measure);
        }
        result_.score = score(timing_mean.value_or(0.0));
        return std::move(result_);
    }

private:
    void add_pair(const NoteEvent& expected, const NoteEvent& played) {
        ++result_.matched_notes;
        timing_errors_.push_back(std::fabs(played.started_at - expected.started_at) * MS_PER_SECOND);
        if (expected.ended_at && played.ended_at) {
            check_length(expected, played);
        }
        check_velocity(expected, played);
    }

    void check_length(const NoteEvent& expected, const NoteEvent& played) {
        const double expected_duration = std::max(0.0, *expected.ended_at - expected.started_at);
        const double played_duration = std::max(0.0, *played.ended_at - played.started_at);
        const double duration_shortfall = std::max(0.0, expected_duration - played_duration);
        duration_errors_.push_back(std::fabs(expected_duration - played_duration) * MS_PER_SECOND);
        if (played_duration < expected_duration * rules_.minimum_duration_ratio &&
            duration_shortfall > rules_.tolerance) {
            result_.early_release_notes.push_back(expected);
            problems_.add(expected.measure);
        }
    }

    void check_velocity(const NoteEvent& expected, const NoteEvent& played) {
        const int velocity_error = std::abs(played.velocity - expected.velocity);
        velocity_errors_.push_back(velocity_error);
        if (velocity_error > rules_.velocity_tolerance) {
            result_.velocity_issue_notes.push_back(expected);
            auto& side = played.velocity < expected.velocity ? result_.soft_velocity_notes
                                                             : result_.loud_velocity_notes;
            side.push_back(expected);
            problems_.add(expected.measure);
        }
    }

    int score(double timing_mean) const {
        const bool nothing_paired = result_.matched_notes == 0 && result_.expected_notes > 0;
        const double accuracy = result_.expected_notes == 0
                                    ? 1.0
                                    : static_cast<double>(result_.matched_notes) / result_.expected_notes;
        const double timing = nothing_paired ? 0.0 : timing_quality(timing_mean);
        const double release = nothing_paired ? 0.0 : release_quality();
        const double velocity = nothing_paired ? 0.0 : velocity_quality();
        // Summed strictly left to right: another grouping can move a sum across a half.
        const double sum =
            accuracy * ACCURACY_WEIGHT + timing * TIMING_WEIGHT + release * RELEASE_WEIGHT + velocity * VELOCITY_WEIGHT;
        return static_cast<int>(std::max<double>(0, round_half_even(sum)));
    }

    double timing_quality(double timing_mean) const {
        return 1.0 - std::min(timing_mean / (rules_.tolerance * MS_PER_SECOND), 1.0);
    }

    double release_quality() const {
        return 1.0 - static_cast<double>(result_.early_release_notes.size()) /
                         std::max(1, result_.matched_notes);
    }

    double velocity_quality() const {
        std::vector<double> excess;
        for (double error : velocity_errors_) {
            excess.push_back(std::max(0.0, error - rules_.velocity_tolerance));
        }
        return 1.0 - std::min(mean_of(excess).value_or(0.0) / rules_.velocity_tolerance, 1.0);
    }

    LevelRules rules_;
    PracticeAssessment result_;
    std::vector<double> timing_errors_;
    std::vector<double> duration_errors_;
    std::vector<double> velocity_errors_;
    OrderedCounter<int> problems_;  // problems per measure
};

}  // namespace

PracticeAssessment PerformanceScorer::assess(std::span<const NoteEvent> expected_notes,
                                             std::span<const NoteEvent> played_notes,
                                             LearnerLevel learner_level) const {
    AssessmentBuilder builder(learner_level);
    builder.pair_all(expected_notes, played_notes);
    return builder.finish();
}

}  // namespace cantaro::practice
