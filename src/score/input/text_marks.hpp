#pragma once

// What the engraving library is given of a score's tempos and words: what
// the lesson reads of them, written the way the library reads it.

#include <pugixml.hpp>

namespace cantaro::score {

// The library is given the tempos the lesson reads, and no other: every
// tempo of a sound element that the lesson reads as none
// (practice::musicxml::sound_tempo) is taken out, and every metronome mark
// stands as the lesson reads it (practice::musicxml::usable_quarter_tempo),
// in quarter notes or without a number, so that the library times the score by the
// lesson's tempos alone: a tempo too large for its numbers would leave it no
// timemap, and one too slow would lay a measure out for hours.
void give_the_lessons_tempos(const pugi::xml_node& root);

// Writes the words that hold an exporter's markup as they read
// (practice::musicxml::styled_runs), in the styles it names, with no tag
// shown: each stretch of one style becomes a words element of its own, in
// italic or bold where the markup says so, the later ones without the
// first's position; the library draws them one after the other. Their text
// is cut as the bounds cut one element's text (MAX_ELEMENT_TEXT_BYTES), and
// the work is linear in the text.
void write_marked_words(const pugi::xml_node& root);

// The library aligns a direction's words with those of other directions at
// the same height (default-y and relative-y) on one line, and draws
// directions of one line at one place on top of each other: of directions
// with words written at one place (no note, backup or forward between them),
// on one staff and side, the later ones of a line are given without their
// height, so that the library stacks them.
void stack_words_at_one_place(const pugi::xml_node& root);

// The library draws a harmony's root by its step and alteration, whatever
// text the file gives it to be displayed by or whether it is to be shown,
// draws nothing of the text of a kind of none nor of a function, and draws a
// degree or a whole harmony that is not to be shown: analysis labels
// written as a root of an empty text and a kind of none with the label as
// its text ("#iii64") would all read "C". Such a root or function is given
// to the library as a numeral of the text the file displays (the root's
// text, else its step, then the kind's text), which the library draws as it
// stands, the kind, degrees and bass after it as it draws them; what is not
// to be shown is taken out.
void label_harmonies(const pugi::xml_node& root);

}  // namespace cantaro::score
