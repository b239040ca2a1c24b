#pragma once

#include <memory>
#include <string>

#include "score/view/frame_records.hpp"

namespace cantaro::score {

// The MusicXML text of a score, shared by those that keep it.
using ScoreText = std::shared_ptr<const std::string>;

// One horizontal slice of a page: its top and height in page view-box units
// and a self-contained SVG document of the slice.
struct SvgTile {
    double top = 0.0;
    double height = 0.0;
    std::string svg;

    bool operator==(const SvgTile&) const = default;
};

}  // namespace cantaro::score
