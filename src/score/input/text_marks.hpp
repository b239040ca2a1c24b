#pragma once

// What the engraving library is given of a score's tempos, texts and
// harmony labels: what the lesson reads of them and the file displays,
// written the way the library reads it.

#include <pugixml.hpp>

namespace cantaro::score {

// What the engraving library is given of a score's tempos, words, other
// texts and harmony labels, written so that it reads them as the lesson
// does and draws what the file displays (see the passes in text_marks.cpp):
// the tempos the lesson reads, and no other; words and every other text as
// they read, without an exporter's markup, in the styles it names; words
// written at one place stacked; harmony labels by the text the file gives
// them. Linear in the score's size.
void write_text_marks(const pugi::xml_node& root);

}  // namespace cantaro::score
