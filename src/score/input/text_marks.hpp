#pragma once

// What the engraving library is given of a score's tempos and words: what
// the lesson reads of them, written the way the library reads it.

#include <pugixml.hpp>

namespace cantaro::score {

// Takes out every tempo of a sound element that the lesson reads as no
// tempo (practice::musicxml::sound_tempo), so that the library times the
// score by no other tempo than the lesson: one it cannot time by (too large
// for its numbers) would leave it no timemap.
void drop_unread_tempos(const pugi::xml_node& root);

// Writes the style markup in words (practice::musicxml::styled_runs) as the
// words elements' own style: each stretch of one style becomes a words
// element of its own, in italic or bold where its markup says so, the later
// ones without the first's position, so that the page shows no tags.
void style_marked_words(const pugi::xml_node& root);

}  // namespace cantaro::score
