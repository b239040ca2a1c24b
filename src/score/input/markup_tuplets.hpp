#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace cantaro::score {

// The tuplets of a score by the notes each holds, as the engraving library
// builds them: within one voice of one measure, each ended by the voice's
// next tuplet end (the innermost of those going on), and those still going on
// ended with the measure. What a tuplet costs the library grows with the
// cube of its notes, and no tuplet costs less than one of
// TUPLET_WEIGHT_NOTES notes.
class TupletTally {
public:
    static constexpr std::uint64_t TUPLET_WEIGHT_NOTES = 16;

    // A note of `voice` (its staff and voice in its part).
    void note(const std::string& voice);
    // A tuplet begun on the voice's latest note.
    void begin(const std::string& voice);
    // Ends the innermost tuplet of the voice going on; returns the notes it
    // holds, 0 when none is going on.
    std::uint64_t end(const std::string& voice);
    // Ends the tuplets the measure leaves going on; returns the most notes one holds.
    std::uint64_t end_measure();

    // The cubes of the notes of all tuplets ended, each at least
    // TUPLET_WEIGHT_NOTES cubed.
    std::uint64_t weight() const { return weight_; }

private:
    struct Voice {
        std::uint64_t notes = 0;
        std::vector<std::uint64_t> begun_after;
    };

    std::uint64_t ended(std::uint64_t notes);

    std::map<std::string, Voice> voices_;
    std::uint64_t weight_ = 0;
};

}  // namespace cantaro::score
