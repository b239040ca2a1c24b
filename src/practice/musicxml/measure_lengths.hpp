#pragma once

// How long a measure lasts when the parts of a score write it differently.

#include "practice/musicxml/score.hpp"

namespace cantaro::practice::musicxml {

// Gives every part's measure k one length, so that it starts at one time in
// every part: the longest that the parts writing it give it (how far its
// notes reach, and at least its written length where they fall short),
// whatever its time signature says, as the engraving library lays the
// measure out. A run written past the bar in one part beside a whole-measure
// rest in another then sounds in full and the rest lasts the measure. A
// part that writes nothing in the measure takes the others' length; where
// no part writes it, the longest bar.
void align_measures(Score& score);

}  // namespace cantaro::practice::musicxml
