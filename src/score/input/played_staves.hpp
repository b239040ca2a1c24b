#pragma once

// The staves of a score as the engraving shows them to a learner: every
// staff as written, with what the lesson does not play drawn apart.

#include <pugixml.hpp>

namespace cantaro::score {

// The colour of the notes and rests the lesson does not play.
inline constexpr const char* UNPLAYED_NOTE_COLOR = "#9A9A9A";

// Marks, in place, what the lesson does not play (see
// practice::musicxml::PianoHands): the notes and rests of a staff no hand
// plays (an ossia, a cue staff, another instrument's part) are drawn in
// UNPLAYED_NOTE_COLOR. Nothing is taken out, so every mark written on those
// staves stays on the page. A score the lesson reader cannot read stays as
// written.
void mark_unplayed_staves(const pugi::xml_node& root);

}  // namespace cantaro::score
