#pragma once

// The attributes in force at a point of a part (divisions, keys, times,
// staves, clefs and the like), gathered from the attributes elements met
// before it: what a measure cut out of its score needs to be read and drawn
// as it stands in the whole.

#include <map>
#include <string>
#include <utility>

#include <pugixml.hpp>

namespace cantaro::score {

class CarriedAttributes {
public:
    // Takes in an attributes element: each child of a kind that stays in
    // force replaces the one of its kind before it, of its staff where the
    // kind is kept per staff (a clef of staff 2 leaves the others). One
    // that names no staff replaces its kind on every staff, save a clef,
    // which is staff 1's.
    void take(const pugi::xml_node& attributes);

    bool empty() const { return in_force_.empty(); }

    // Writes what is in force as one attributes element (named as
    // `attributes_name`, the score's prefix included) ahead of everything
    // in the measure, its children in the order MusicXML writes them. The
    // measure's own attributes come after it and still apply.
    void prepend_to(pugi::xml_node measure, const std::string& attributes_name) const;

private:
    // The kind's place in the MusicXML order, and the staff (none: all).
    using Slot = std::pair<std::size_t, int>;

    std::map<Slot, pugi::xml_node> in_force_;
};

}  // namespace cantaro::score
