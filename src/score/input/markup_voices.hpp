#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace cantaro::score {

// The marks in the notations of a staff's notes in one measure, which the
// engraving library places against every voice of that staff there: they
// cost it their number times those voices, where marks on the notes of one
// voice cost it little more than their number.
class VoiceMarkTally {
public:
    // A note of `voice` on `staff` in the measure under way.
    void note(const std::string& staff, const std::string& voice);
    // A mark in the notations of the latest note.
    void mark();
    // The measure of a part ends.
    void end_measure();

    // The marks of each staff in each measure times its voices there, summed.
    std::uint64_t weight() const { return weight_; }

private:
    struct Staff {
        std::uint64_t marks = 0;
        std::set<std::string> voices;
    };

    std::map<std::string, Staff> staves_;
    std::string staff_;
    std::uint64_t weight_ = 0;
};

}  // namespace cantaro::score
