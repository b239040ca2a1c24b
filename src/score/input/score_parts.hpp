#pragma once

// The parts and measures of a MusicXML document, by element name whatever
// namespace prefix it carries.

#include <map>
#include <pugixml.hpp>
#include <string>
#include <vector>

namespace cantaro::score {

// The measures of each part in order, by part identity: in a part-wise score
// the measure elements, in a time-wise score the part elements inside them;
// either holds the measure's music.
std::map<std::string, std::vector<pugi::xml_node>> measures_by_part(const pugi::xml_node& root);

// The staff a note, direction or other element of a measure names, as the
// lesson reader reads it: the first where it names none, or none a part
// may have.
int staff_of(const pugi::xml_node& element);

}  // namespace cantaro::score
