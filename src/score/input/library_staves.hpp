#pragma once

// The staves of a score as the engraving library numbers them: through the
// parts in the part list's order, each part's staves in turn, from 1.

#include <map>
#include <set>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace cantaro::score {

// How many staves each part has, by part identity (a part without a staves
// element has one).
std::map<std::string, int> part_staff_counts(const pugi::xml_node& root);

// How many staves the score has, all parts' together.
int staff_count(const pugi::xml_node& root);

// The library's numbers of the staves whose every note and rest the text
// draws in UNPLAYED_NOTE_COLOR (see mark_unplayed_staves): the staves the
// lesson does not play. A staff without notes is not among them.
std::set<int> unplayed_library_staves(const pugi::xml_node& root);

// The same of a text; a text that is not well-formed has none.
std::set<int> unplayed_library_staves(std::string_view text);

}  // namespace cantaro::score
