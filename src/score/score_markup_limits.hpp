#pragma once

#include <cstddef>
#include <cstdint>

#include <pugixml.hpp>

#include "score/engraving_refusal.hpp"

namespace cantaro::score {

// What a score writes besides its notes, as the engraving library lays it
// out: marks that span notes, directions, lyrics, a note's notations and the
// keys, times and clefs it changes to. Each costs the library time (and
// memory) by its number, a spanning mark the more the more notes the score
// has, and directions crowded into one measure faster than their number.
// The largest concert scores (some ten thousand notes with their ties,
// slurs, beams, pedal marks, fingerings and lyrics) stay far inside.

// Marks begun (ties, slurs, beams, tuplets, wedges, octave shifts, pedals,
// brackets, dashes, glissandos and slides), and the same times the notes.
inline constexpr std::size_t MAX_SPANNING_MARKS = 40000;
inline constexpr std::uint64_t MAX_SPANNING_MARK_NOTES = 200'000'000;
inline constexpr std::size_t MAX_DIRECTIONS = 20000;
// Directions in one measure of one part.
inline constexpr std::size_t MAX_MEASURE_DIRECTIONS = 256;
inline constexpr std::size_t MAX_LYRICS = 20000;
// Lyrics of one note, a verse each.
inline constexpr std::size_t MAX_NOTE_LYRICS = 16;
// Marks in the notations of notes (articulations, ornaments, fingerings and
// the rest, those that span notes too).
inline constexpr std::size_t MAX_NOTATIONS = 30000;
// Keys, times and clefs written, those a score starts with too.
inline constexpr std::size_t MAX_ATTRIBUTE_CHANGES = 2500;
// Notes in a tuplet, as written in its ratio.
inline constexpr long long MAX_TUPLET_NOTES = 128;

// Counts what a score writes besides its notes, given its elements in
// document order, and holds it to the limits above; `refuse` names the
// limit passed.
class MarkupCount {
public:
    explicit MarkupCount(const LimitError& refuse) : refuse_(refuse) {}

    void visit(const pugi::xml_node& element);
    // The totals, once the whole score is visited.
    void bound_totals() const;

private:
    void read_note(const pugi::xml_node& note);
    void count_direction(const pugi::xml_node& measure);
    void bound_tuplet_number(const pugi::xml_node& number) const;

    const LimitError& refuse_;
    std::size_t notes_ = 0;
    std::size_t spanning_marks_ = 0;
    std::size_t directions_ = 0;
    pugi::xml_node direction_measure_;
    std::size_t measure_directions_ = 0;
    std::size_t lyrics_ = 0;
    std::size_t notations_ = 0;
    std::size_t attribute_changes_ = 0;
};

}  // namespace cantaro::score
