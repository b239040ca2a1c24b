#include "foundation/models.hpp"

#include "foundation/numeric.hpp"

namespace cantaro {

std::string_view to_string(LearnerLevel level) {
    for (const auto& [member, name] : LEARNER_LEVEL_NAMES) {
        if (member == level) {
            return name;
        }
    }
    return "beginner";
}

std::optional<LearnerLevel> learner_level_from_string(std::string_view text) {
    for (const auto& [member, name] : LEARNER_LEVEL_NAMES) {
        if (name == text) {
            return member;
        }
    }
    return std::nullopt;
}

std::string measure_range_text(int first, int last) {
    if (first == last) {
        return "measure " + std::to_string(first);
    }
    return "measures " + std::to_string(first) + "-" + std::to_string(last);
}

int PracticeAssessment::accuracy_percent() const {
    if (expected_notes == 0) {
        return 100;
    }
    // Divide first, then scale: 109/200 gives 55, not 54.5 rounded from a product.
    const double share = static_cast<double>(matched_notes) / static_cast<double>(expected_notes);
    return static_cast<int>(round_half_even_int(share * 100.0));
}

}  // namespace cantaro
