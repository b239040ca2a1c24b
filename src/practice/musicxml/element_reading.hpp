#pragma once

// Reading of single MusicXML elements, needing nothing of the part being read.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "practice/musicxml/score.hpp"

namespace cantaro::practice::musicxml {

// Trimmed text content of a node (empty for a missing node).
std::string_view text_of(const pugi::xml_node& node);
std::optional<std::string> optional_text(std::string_view text);

// The staff that a note's or direction's <staff> text names, counted from 1:
// the first where it names none, or none of a part of `staves` staves.
// One rule for the lesson and for every reader of the engraving's text.
int written_staff(std::string_view staff_text, int staves);

// Raises UnreadableScoreError naming the written measure, with the reason
// (see damaged_measure_refusal).
[[noreturn]] void fail_measure(std::string_view reason, std::string_view measure_number);

// Length of a note from its written type, dots and tuplet ratio; for notes
// written without a duration.
std::optional<Rational> type_length(const pugi::xml_node& note);
// The same from its type and dots alone.
std::optional<Rational> notated_length(const pugi::xml_node& note);
// A note value with the note's dots.
Rational dotted_length(const pugi::xml_node& note, Rational value);
// The type that writes a note value without dots ("eighth" for a half
// quarter); none for a length that is no such value.
std::optional<std::string_view> type_of_value(Rational value);
// What its time modification makes of its notated length (normal notes over
// actual notes); none without a readable one.
std::optional<Rational> time_modification_of(const pugi::xml_node& note);
// Absent for rests and unpitched notes; raises for an unreadable pitch.
std::optional<Pitch> read_pitch(const pugi::xml_node& note, std::string_view measure_number);
// "start", "stop", "continue" (both written), another written type, or absent.
std::optional<std::string> read_tie(const pugi::xml_node& note);
// A note not printed (print-object "no") reads no beam: it draws none.
NoteAttributes read_note_attributes(const pugi::xml_node& note, Rational duration);

struct SlurEvent {
    std::string type;
    int number = 1;
};
std::vector<SlurEvent> read_slurs(const pugi::xml_node& note);

// A metronome mark's beat unit and number: the first plain decimal number
// of its per-minute text ("c. 100" is 100, "1e3" none).
MetronomeData read_metronome(const pugi::xml_node& metronome);
// The tempo a sound element's tempo attribute gives, in quarter notes a
// minute: a decimal number that is a usable tempo (usable_quarter_tempo);
// none for any other text (an exponent, a sign, more digits than a number
// holds, a tempo outside the usable ones), which is read as no tempo at all.
std::optional<double> sound_tempo(std::string_view text);
// The text of a words element as it reads, without an exporter's markup
// (markup_reading).
std::string read_words(const pugi::xml_node& words);
// The text of a direction's words, as they read one after the other (as a
// page draws them, in one line of text); none without words.
std::optional<std::string> direction_words(const pugi::xml_node& direction);

struct TimeSignatureValue {
    int numerator = 4;
    int denominator = 4;
    Rational bar_length{4};
};
// Absent for signatures without a usable count (senza misura, absurd values).
std::optional<TimeSignatureValue> read_time_signature(const pugi::xml_node& time);

void read_barline_navigation(const pugi::xml_node& barline, MeasureNavigation& navigation);
void read_sound_navigation(const pugi::xml_node& sound, MeasureNavigation& navigation);
// Jumps written as text: "D.C.", "D.S.", "To Coda", "Fine".
void apply_navigation_words(std::string_view words, MeasureNavigation& navigation);
// The navigation a direction's words (read together) and marks (segno, coda) set.
void read_direction_navigation(const pugi::xml_node& direction, MeasureNavigation& navigation);

}  // namespace cantaro::practice::musicxml
