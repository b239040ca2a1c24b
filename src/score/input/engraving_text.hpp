#pragma once

// The text the engraving library is given: the score as written, but for the
// measures the library would draw otherwise than they are written.

#include <pugixml.hpp>

namespace cantaro::score {

// Rewrites in place each measure whose notes the library would draw
// elsewhere than the lesson reader starts them (see LibraryLayout and
// MeasurePositions): a voice drawn at another beat than the other notes the
// lesson starts with it, notes drawn in one column that the lesson starts
// apart or in the wrong order, across every staff of the measure. A measure
// the library draws right is given as written, however it times it. The
// rewrite starts the notes where the lesson does: a note the library times
// otherwise than its voice's next note follows it (a voice written over
// itself, a cue note whose duration is not its type, a time modification
// without a tuplet) is given a tuplet of its own that draws nothing, and
// silence the library cannot time (a gap of no whole 256th of a quarter) is
// filled with a rest that draws nothing. A measure these cannot mend, or
// could mend only by moving, adding or taking out a backup, forward or rest
// inside a beam, is left as written. A beam of notes none of which is
// printed, which the library would draw, is taken out first.
void rewrite_for_engraving(const pugi::xml_node& root);

}  // namespace cantaro::score
