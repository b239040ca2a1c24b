#pragma once

#include <map>
#include <span>
#include <vector>

#include "foundation/models.hpp"

namespace cantaro::practice {

// Per-level strictness. `.at(level)` is the lookup; every level has an entry.
// The window within which a played start may lie from the expected start; also
// the shortfall an early release must exceed.
extern const std::map<LearnerLevel, double> TIMING_TOLERANCE_SECONDS;
// The fraction of the expected length below which a held note may be an early release.
extern const std::map<LearnerLevel, double> MINIMUM_DURATION_RATIO;
// The largest velocity difference that is not a touch problem.
extern const std::map<LearnerLevel, int> VELOCITY_TOLERANCE;

// Pairs expected with played notes and condenses the attempt into an assessment.
// Stateless: the order of `expected_notes` is the pairing order, and the
// position in `played_notes` breaks ties. Both lists share one time base.
class PerformanceScorer {
public:
    PracticeAssessment assess(std::span<const NoteEvent> expected_notes, std::span<const NoteEvent> played_notes,
                              LearnerLevel learner_level) const;
};

}  // namespace cantaro::practice
