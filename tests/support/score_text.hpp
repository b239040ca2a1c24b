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

inline std::string repeated_text(const std::string& unit, std::size_t times) {
    std::string text;
    text.reserve(unit.size() * times);
    for (std::size_t time = 0; time < times; ++time) {
        text += unit;
    }
    return text;
}

}  // namespace cantaro::test_support
