#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace cantaro::score {

// The types by which a mark that spans notes begins ("start", "crescendo"
// and the like), and ends ("stop", "discontinue"); others ("continue",
// "change") go on with a mark, and some name no span at all (a fermata's
// "upright").
bool begins_span(std::string_view type);
bool ends_span(std::string_view type);
// Ends, or goes on with, a mark begun before.
bool follows_span(std::string_view type);

// The notes that the marks spanning notes (ties, slurs, beams, tuplets,
// wedges, octave shifts, pedals and the like) reach over. The engraving
// library carries every mark it has begun through each note it lays out
// until the mark ends, all parts' notes of a measure together, so a mark
// costs it the notes of the measures from the one it begins in to the one it
// ends in, and one never ended the notes up to the score's end.
class SpanTally {
public:
    // A note of the measure at `measure`, counted from the first of its part.
    void note(std::size_t measure);
    // A mark begun in the measure at `measure`; `key` tells which later end
    // ends it (its part, kind and number).
    void begin(const std::string& key, std::size_t measure);
    // Ends one mark begun with `key`, if one is still going on.
    void end(const std::string& key, std::size_t measure);

    // The notes all marks span, each note counted once for every mark over it.
    std::uint64_t spanned_notes() const;

private:
    static void add_at(std::vector<std::uint64_t>& counts, std::size_t measure);

    std::vector<std::uint64_t> notes_;
    std::vector<std::uint64_t> begun_;
    std::vector<std::uint64_t> ended_;
    std::unordered_map<std::string, std::uint64_t> going_on_;
    std::uint64_t never_ended_ = 0;
};

}  // namespace cantaro::score
