/*
 * Gathers marks and distinct voices by staff, and multiplies them only when the measure ends, so
 * voices read after a mark count too.
 */
#include "score/input/markup_voices.hpp"

namespace cantaro::score {

void VoiceMarkTally::note(const std::string& staff, const std::string& voice) {
    staff_ = staff;
    staves_[staff].voices.insert(voice);
}

void VoiceMarkTally::mark() { ++staves_[staff_].marks; }

void VoiceMarkTally::end_measure() {
    for (const auto& [staff, counted] : staves_) {
        weight_ += counted.marks * counted.voices.size();
    }
    staves_.clear();
}

}  // namespace cantaro::score
