/*
 * Builds MusicXML text from nested pieces: notes, rests, attributes, directions and barlines are
 * joined into measure content, measure_xml wraps it, and score_xml or single_part_xml completes a
 * document that read_xml parses. The functions share no state and only concatenate. Nothing is
 * escaped or checked, so callers must pass text that is valid inside XML and put the pieces in the
 * right order themselves.
 */
#pragma once

// Small MusicXML documents for the score-model tests, written inline.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "practice/musicxml/score.hpp"
#include "practice/musicxml/score_reader.hpp"

namespace cantaro::practice::musicxml::fixtures {

// The duration counts divisions, so with the default of one division per quarter a 4 is a whole
// note. Extra attributes need a leading space, as in " dynamics=\"100\"", because they are joined
// straight onto the tag name.
inline std::string note_xml(const std::string& step, int octave, int duration, const std::string& inner = "",
                            int alter = 0, const std::string& attributes = "") {
    std::string pitch = "<pitch><step>" + step + "</step>";
    // MusicXML expects alter between step and octave, so it has to be added here. A zero
    // alteration is left out rather than written as 0.
    if (alter != 0) {
        pitch += "<alter>" + std::to_string(alter) + "</alter>";
    }
    pitch += "<octave>" + std::to_string(octave) + "</octave></pitch>";
    return "<note" + attributes + ">" + pitch + "<duration>" + std::to_string(duration) + "</duration>" + inner +
           "</note>";
}

inline std::string rest_xml(int duration, const std::string& inner = "", const std::string& attributes = "") {
    return "<note" + attributes + "><rest/><duration>" + std::to_string(duration) + "</duration>" + inner + "</note>";
}

// Negative fifths are flats: attributes_xml(1, 3, 4, -3) gives 3/4 with three flats.
inline std::string attributes_xml(int divisions = 1, int beats = 4, int beat_type = 4, int fifths = 0,
                                  int staves = 1) {
    std::string xml = "<attributes><divisions>" + std::to_string(divisions) + "</divisions><key><fifths>" +
                      std::to_string(fifths) + "</fifths></key><time><beats>" + std::to_string(beats) +
                      "</beats><beat-type>" + std::to_string(beat_type) + "</beat-type></time>";
    // A part without this element has one staff, so it is written only for more.
    if (staves > 1) {
        xml += "<staves>" + std::to_string(staves) + "</staves>";
    }
    return xml + "</attributes>";
}

// The number is text so that a measure can carry one that is not an integer. Extra attributes need
// a leading space here too.
inline std::string measure_xml(const std::string& number, const std::string& content,
                               const std::string& attributes = "") {
    return "<measure number=\"" + number + "\"" + attributes + ">" + content + "</measure>";
}

// The extra content becomes a sibling after direction-type, not a child of it.
inline std::string direction_xml(const std::string& types, const std::string& extra = "") {
    return "<direction><direction-type>" + types + "</direction-type>" + extra + "</direction>";
}

inline std::string barline_xml(const std::string& location, const std::string& content) {
    return "<barline location=\"" + location + "\">" + content + "</barline>";
}

inline std::string forward_repeat() { return barline_xml("left", "<repeat direction=\"forward\"/>"); }

// Without a count the times attribute is omitted altogether, leaving the reader to apply its own
// default.
inline std::string backward_repeat(std::optional<int> times = std::nullopt) {
    const std::string count = times ? " times=\"" + std::to_string(*times) + "\"" : "";
    return barline_xml("right", "<repeat direction=\"backward\"" + count + "/>");
}

inline std::string ending_start(const std::string& numbers) {
    return barline_xml("left", "<ending number=\"" + numbers + "\" type=\"start\"/>");
}

// With a repeat the bracket closes as "stop" and the backward repeat follows in the same barline;
// without one it closes as "discontinue" and playing goes on. Pass the same numbers as to the
// matching ending_start.
inline std::string ending_stop(const std::string& numbers, bool with_repeat) {
    return barline_xml("right", "<ending number=\"" + numbers + "\" type=\"" +
                                    std::string(with_repeat ? "stop" : "discontinue") + "\"/>" +
                                    (with_repeat ? "<repeat direction=\"backward\"/>" : ""));
}

// Filled by position in braces, so the order of the fields matters to callers.
struct PartXml {
    std::string id;
    std::string name;
    std::string measures;
};

// The part list must come before all the part bodies, so one loop fills two strings. The id is
// written in both, which is what ties a name to its measures; ids should therefore differ between
// parts.
inline std::string score_xml(const std::vector<PartXml>& parts) {
    std::string list;
    std::string bodies;
    for (const auto& part : parts) {
        list += "<score-part id=\"" + part.id + "\"><part-name>" + part.name + "</part-name></score-part>";
        bodies += "<part id=\"" + part.id + "\">" + part.measures + "</part>";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><score-partwise version=\"4.0\"><part-list>" + list +
           "</part-list>" + bodies + "</score-partwise>";
}

inline std::string single_part_xml(const std::string& measures, const std::string& name = "Piano") {
    return score_xml({{"P1", name, measures}});
}

// Measures holding one whole note each, numbered from 1, with the given
// extra content (barlines, directions) per measure.
inline std::string whole_note_measures(const std::vector<std::string>& extras) {
    // The result is a complete one-part document, not loose measures, and has one measure per
    // entry; an empty string gives a plain measure.
    std::string measures;
    for (std::size_t i = 0; i < extras.size(); ++i) {
        // Divisions, key and time carry on until changed, so the first measure alone states them.
        // The extra content goes before the note, even a right barline, whose side is given by its
        // location attribute.
        const std::string head = i == 0 ? attributes_xml() : "";
        measures += measure_xml(std::to_string(i + 1), head + extras[i] + note_xml("C", 4, 4));
    }
    return single_part_xml(measures);
}

inline std::shared_ptr<const Score> read_xml(const std::string& xml) { return read_score_from_bytes(xml); }

inline std::vector<int> printed_numbers(const Part& part) {
    std::vector<int> numbers;
    for (const auto& measure : part.measures()) {
        // A measure whose number has no integer value is shown as -1, so the list keeps one entry
        // per measure.
        numbers.push_back(measure->number().value_or(-1));
    }
    return numbers;
}

}  // namespace cantaro::practice::musicxml::fixtures
