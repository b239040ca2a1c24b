#pragma once

// The text the engraving library is given: the score as written, but for the
// measures the library would lay out elsewhere than the lesson reads them.

#include <pugixml.hpp>

namespace cantaro::score {

// Rewrites in place each measure whose notes the library would start
// elsewhere than the lesson reader does (see LibraryLayout and
// MeasurePositions), and only those, so that it starts them where the lesson
// does: a note the library times otherwise than its voice's next note
// follows it (a voice written over itself, a cue note whose duration is not
// its type, a time modification without a tuplet) is given a tuplet of its
// own that draws nothing, and silence the library cannot time (a gap of no
// whole 256th of a quarter) is filled with a rest that draws nothing. No
// backup or forward is moved into a beam, and a measure these cannot mend
// is left as written.
void rewrite_for_engraving(const pugi::xml_node& root);

}  // namespace cantaro::score
