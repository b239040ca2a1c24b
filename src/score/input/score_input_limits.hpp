#pragma once

#include <cstddef>
#include <filesystem>

#include <pugixml.hpp>

namespace cantaro::score {

// What the engraving library is given, so that it never works for minutes on
// a score. Its time grows with the text; the notes (grace and chord notes
// too), and faster with the notes and the voices crowded into one measure;
// the staves, and the measures of every staff; what it plays out when it
// times the score (each measure and note as often as repeats and jumps play
// it, a note the more the more staves it is aligned across, and the passes
// through repeated sections, faster than their number); and the silence it
// fills in with invented rests, beat by beat, where a voice's next note
// stands after where the voice has got to. A score inside every limit
// engraves well inside the host's reply time-out; the largest concert scores
// stay far inside.

// Chords of more notes than this are refused (a piano chord holds a handful).
inline constexpr std::size_t MAX_CHORD_NOTES = 64;
inline constexpr std::size_t MAX_ENGRAVING_DOCUMENT_BYTES = 24U * 1024U * 1024U;
inline constexpr std::size_t MAX_ENGRAVED_NOTES = 40000;
// Notes in one measure of one part, each note of a chord counted.
inline constexpr std::size_t MAX_MEASURE_NOTES = 512;
// Voices in one measure of one part, a voice on each of its staves counted.
inline constexpr std::size_t MAX_MEASURE_VOICES = 32;
// Quarter notes of silence filled in within the voices of the whole score.
inline constexpr double MAX_FILLED_QUARTERS = 100000.0;
// Staves of all parts together.
inline constexpr std::size_t MAX_ENGRAVED_STAVES = 64;
// Measures of every staff of every part, as written and as played out.
inline constexpr std::size_t MAX_ENGRAVED_MEASURES = 8000;
inline constexpr std::size_t MAX_PERFORMED_MEASURES = 12000;
// Notes as played out, and the same times the staves of the score.
inline constexpr std::size_t MAX_PERFORMED_NOTES = 48000;
inline constexpr std::size_t MAX_PERFORMED_NOTE_STAVES = 1000000;
inline constexpr std::size_t MAX_REPEAT_PASSES = 250;
// How far a measure's notes reach, as the engraving library lays them out.
inline constexpr double MAX_MEASURE_QUARTERS = 256.0;
inline constexpr double MAX_DIVISIONS = 1000000.0;
// The text of one element (a direction's words, a lyric, a credit): the
// library lays a text out in one line, its time and memory growing with
// every character; a longer text is cut to this many bytes, well past the
// longest any real score writes.
inline constexpr std::size_t MAX_ELEMENT_TEXT_BYTES = 4096;

// Refuses MusicXML text longer than MAX_ENGRAVING_DOCUMENT_BYTES (or its
// `share`, see LimitError), before it is parsed. Raises ResourceError naming
// `path`.
void bound_document_size(std::size_t bytes, const std::filesystem::path& path, double share = 1.0);

// Holds a score document as the file writes it to the limits the lesson
// reader keeps (parts, measures per part, staves per part), before any work
// on its text. Raises ResourceError naming `path` and the limit when a limit
// is passed.
void bound_as_read(const pugi::xml_node& root, const std::filesystem::path& path);

// Holds the text the engraving library is given to the engraving limits
// above. Repeat counts are bounded in place as the reader bounds them, and
// element texts cut to MAX_ELEMENT_TEXT_BYTES (at a whole UTF-8 character).
// Raises ResourceError naming `path` and the limit when a limit is passed;
// held to a `share` of the limits on the whole score's totals, it tells a
// part of a score that costs at most that share (see LimitError).
void bound_for_engraving(const pugi::xml_node& root, const std::filesystem::path& path, double share = 1.0);

}  // namespace cantaro::score
