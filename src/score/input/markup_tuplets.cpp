/*
 * Keeps a running note count for each voice and finds a tuplet's size as the difference between
 * the counts at its end and its beginning.
 */
#include "score/input/markup_tuplets.hpp"

#include <algorithm>

namespace cantaro::score {

void TupletTally::note(const std::string& voice) { ++voices_[voice].notes; }

// The tuplet holds the note it is begun on.
void TupletTally::begin(const std::string& voice) {
    Voice& notes = voices_[voice];
    // Stores the count before the latest note: begun on the fifth note it is 4, and ended after
    // the seventh it holds 3. With no note yet it stays 0.
    notes.begun_after.push_back(notes.notes - std::min<std::uint64_t>(notes.notes, 1));
}

std::uint64_t TupletTally::end(const std::string& voice) {
    const auto found = voices_.find(voice);
    if (found == voices_.end() || found->second.begun_after.empty()) {
        return 0;
    }
    Voice& notes = found->second;
    const std::uint64_t held = notes.notes - notes.begun_after.back();
    notes.begun_after.pop_back();
    return ended(held);
}

std::uint64_t TupletTally::end_measure() {
    std::uint64_t most = 0;
    for (auto& [voice, notes] : voices_) {
        for (const std::uint64_t begun_after : notes.begun_after) {
            most = std::max(most, ended(notes.notes - begun_after));
        }
    }
    voices_.clear();
    return most;
}

std::uint64_t TupletTally::ended(std::uint64_t notes) {
    // A tuplet of 3 notes weighs 4096, one of 20 weighs 8000.
    const std::uint64_t weighed = std::max(notes, TUPLET_WEIGHT_NOTES);
    weight_ += weighed * weighed * weighed;
    return notes;
}

}  // namespace cantaro::score
