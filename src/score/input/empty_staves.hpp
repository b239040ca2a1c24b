#pragma once

// Which staves a system of the engraving leaves out.

#include <pugixml.hpp>

namespace cantaro::score {

// The most staves a score may have for every system to show them all: a
// pianist's two, which printed piano music never parts.
inline constexpr int STAVES_ALWAYS_SHOWN = 2;

// Readies a score of more than STAVES_ALWAYS_SHOWN staves, in place, for
// the library to leave out of each system but the first a staff that has
// nothing but measure rests there, as scores of many staves are printed.
// The library does so only for a score whose part list holds more than one
// group symbol, and never parts the staves of one instrument: the whole
// list goes in a group without a symbol, which draws nothing, a part of
// several staves outside any group in a group of the brace the library
// draws for it anyway, and the parts lose their instruments' sound
// settings, which only the library's own playback reads. Other scores stay
// as written.
void let_empty_staves_go(const pugi::xml_node& root);

}  // namespace cantaro::score
