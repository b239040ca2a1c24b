#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <unordered_map>
#include <utility>

#include "score/svg/viewport.hpp"
#include "score/view/frame_records.hpp"
#include "score/xml/xml_tree.hpp"

namespace cantaro::score {

// (x, y) in page units; both present or both absent.
using Anchor = std::pair<std::optional<double>, std::optional<double>>;

// What a system draws: its bounds, and their reach with its texts' letters.
struct SystemExtent {
    std::optional<Box> bounds;
    std::optional<Box> reach;
};

// What a page draws, read once for the drawing bounds of all its elements:
// the page's viewport and the boxes of the glyphs it defines.
class PageDrawing {
public:
    explicit PageDrawing(const pugi::xml_node& root);
    // The bounds of what the target draws: besides its elements' positions,
    // the data of its paths and point lists and the boxes of its glyphs, so
    // that staff and ledger lines, stems, clefs and noteheads count whole
    // and not by their ends' and origins' points alone; texts count by their
    // positions. None without a point.
    std::optional<Box> bounds_of(const pugi::xml_node& target) const;
    // The bounds, and the same widened to the letters of the target's texts
    // (measure numbers, tempo marks, lyrics) above and below their
    // baselines, from one walk.
    SystemExtent extent_of(const pugi::xml_node& target) const;
    // What the drawing takes in memory.
    std::size_t kept_bytes() const;

private:
    ViewportTransform _transform;
    std::map<std::string, Box, std::less<>> _glyph_boxes;
};

// A page's parsed SVG with its elements by identifier (of elements sharing an
// identifier, the last in document order) and what it draws.
struct ParsedPage {
    XmlDocument document;
    std::unordered_map<std::string, pugi::xml_node> elements;
    PageDrawing drawing;
    // What all this takes, counted once it is made.
    std::size_t bytes = 0;
};
std::size_t kept_bytes(const ParsedPage& page);

}  // namespace cantaro::score
