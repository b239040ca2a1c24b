#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <pugixml.hpp>

namespace cantaro::score {

// Where the engraving library can end a line. It lays a direction's text
// (words, dynamics, a tempo, whatever the direction draws) out from where
// the direction stands onward, making no room for it in the measure as it
// does for chord symbols, figured bass and lyrics; a text that runs on past
// its measure's barline keeps the library from ending a line there. A line
// it cannot end runs on through the measures after, and the library lays
// out each measure of a line against everything the line holds: such a
// stretch costs it its measures times its elements, where measures broken
// into lines cost it about as much as they hold.
class LineBreakTally {
public:
    // How far a direction's text may reach, in characters of the widest
    // letter: a character of its text each, and an element drawn without
    // text (a dynamic, a glyph) as many as its name has, which is as wide as
    // it draws at the most.
    static std::uint64_t drawn_width(const pugi::xml_node& direction);

    // A direction of `width` read in one voice of a measure; one written
    // with an offset that moves it on may stand at the measure's end.
    void direction(std::uint64_t width, bool moved_on);
    // A note begun after it in the voice, which makes room for it.
    void note_begun();
    // The voice goes back in the measure: what follows makes no room for a
    // direction before.
    void backup();
    // The measure at `measure` of a part ends, holding `elements` as the
    // bounds count them.
    void end_measure(std::size_t measure, std::uint64_t elements);

    // The stretches of measures the library cannot break into lines (the
    // measures whose texts run on, and the one after each stretch), each
    // weighed by its measures times its elements, summed.
    std::uint64_t unbroken_weight() const;
    // The most measures one such stretch holds.
    std::size_t longest_unbroken() const;

private:
    // What a measure holds in all parts together, which the library breaks
    // into lines together.
    struct Column {
        bool runs_on = false;
        std::uint64_t elements = 0;
    };
    struct Stretch {
        std::size_t measures = 0;
        std::uint64_t elements = 0;
    };

    std::vector<Stretch> stretches() const;

    std::vector<Column> columns_;
    // How far the texts of the voice read so far reach past the room the
    // notes after them make, at the most.
    std::uint64_t overreach_ = 0;
    bool runs_on_ = false;
};

}  // namespace cantaro::score
