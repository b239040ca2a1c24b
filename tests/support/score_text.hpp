#pragma once

// Pieces of the MusicXML text that generated scores share.
#include <cstddef>
#include <ostream>
#include <string>

namespace cantaro::test_support {

// The start of a part-wise score of `parts` parts named P1, P2 and so on,
// up to its first part.
inline void write_score_start(std::ostream& out, std::size_t parts) {
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><score-partwise version=\"4.0\"><part-list>";
    for (std::size_t part = 1; part <= parts; ++part) {
        out << "<score-part id=\"P" << part << "\"><part-name>P" << part << "</part-name></score-part>";
    }
    out << "</part-list>";
}

// A score of one piano part, "P1", of `measures` measures: the text of
// each is `body(number)`, after `first_attributes` in the first.
template <typename Body>
std::string piano_part_score(int measures, const std::string& first_attributes, const Body& body) {
    std::string xml = "<?xml version=\"1.0\"?><score-partwise version=\"4.0\"><part-list><score-part id=\"P1\">"
                      "<part-name>Piano</part-name></score-part></part-list><part id=\"P1\">";
    for (int number = 1; number <= measures; ++number) {
        xml += "<measure number=\"" + std::to_string(number) + "\">" + (number == 1 ? first_attributes : "") +
               body(number) + "</measure>";
    }
    return xml + "</part></score-partwise>";
}

inline std::string repeated_text(const std::string& unit, std::size_t times) {
    std::string text;
    text.reserve(unit.size() * times);
    for (std::size_t time = 0; time < times; ++time) {
        text += unit;
    }
    return text;
}

}  // namespace cantaro::test_support
