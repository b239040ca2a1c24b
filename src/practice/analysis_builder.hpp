#pragma once

// Provider-neutral construction of deterministic practice-analysis evidence.

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "foundation/json_text.hpp"
#include "foundation/models.hpp"
#include "foundation/profile.hpp"

namespace cantaro::practice {

// The practice tempos, in percent of the written tempo, a coaching plan moves between.
inline constexpr std::array<int, 4> AVAILABLE_TEMPO_PERCENTAGES{25, 50, 75, 100};

// Hand ("left"/"right") to the number of its notes in the practised section,
// in the order each hand first occurs in the lesson.
using ExpectedByHand = std::vector<std::pair<std::string, int>>;

// Condenses assessed rounds into the evidence and plan of a coaching request.
// Every result is JSON-ready with its key order fixed; nothing is logged.
class PracticeAnalysisBuilder {
public:
    PracticeAnalysisBuilder() = delete;

    static std::string note_name(int pitch);

    // A null profile practises both hands; a null lesson or section gives an empty map.
    static ExpectedByHand expected_by_hand(const LearnerProfile* profile, const MidiLesson* lesson,
                                           const LessonSection* section);

    static Json round_results(int index, const PracticeAssessment& assessment,
                              const ExpectedByHand& expected_by_hand = {});

    static std::vector<std::string> authoritative_note_names(const std::vector<PracticeAssessment>& assessments);

    // The local plan from the rounds in play order, the latest last. No rounds
    // throws std::invalid_argument (not a ControllerError: the caller checks first).
    static Json coaching_plan(const std::vector<PracticeAssessment>& assessments, double playback_speed);
};

}  // namespace cantaro::practice
