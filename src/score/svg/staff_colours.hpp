#pragma once

// Colouring the whole music of chosen staves on an engraved page: its notes
// and rests with their stems, beams, flags, accidentals and articulations,
// the ledger lines, and the marks written for the staff beside it (slurs,
// ties, fermatas, ornaments, fingerings, dynamics and the like). The staff
// lines, clefs and signatures keep the page's colour, and so do the texts and
// marks that speak for every staff (words, tempo, chord symbols, pedalling).

#include <set>
#include <string>
#include <vector>

#include <pugixml.hpp>

namespace cantaro::score::qt_svg {

// What the engraving library is asked to write on a page ("staff@n",
// "slur@startid", ...) so that each staff and each of those marks can be
// told by its staff: its "svgAdditionalAttribute" option.
std::vector<std::string> staff_attribute_requests();

// Gives the music of the staves (the library's numbers) the colour as
// colour, fill and stroke, in place, on a page the library drew with those
// attributes.
void colour_staves(const pugi::xml_node& top, const std::set<int>& staves, const std::string& colour);

}  // namespace cantaro::score::qt_svg
