#pragma once

// The staves of a score the engraving shows: those the lesson plays.

#include <pugixml.hpp>

namespace cantaro::score {

// Takes out, in place, the staves of each part written on several that the
// lesson leaves out (see practice::musicxml::part_hands), so that the
// engraving shows the two its hands play, numbered anew from the top: a
// note of another staff becomes a forward as long as it (a chord's further
// notes and a grace note go, and a chord with notes kept starts at the first
// of them), and a direction, harmony, figured bass or attribute of another
// staff goes. A part whose every staff the lesson
// plays, and a score the lesson reader cannot read, stay as written.
void keep_played_staves(const pugi::xml_node& root);

}  // namespace cantaro::score
