#pragma once

#include <array>

namespace cantaro::score {

// Maps the toolkit's nested "definition-scale" viewport into the page's outer
// view box: (u, v) lies at (offset_x + scale * u, offset_y + scale * v).
struct ViewportTransform {
    double scale = 1.0;
    double offset_x = 0.0;
    double offset_y = 0.0;

    bool operator==(const ViewportTransform&) const = default;
};

// (x, y, width, height).
using ViewBox = std::array<double, 4>;

// The share of a page's width its view box is widened by on each side, so
// that the Qt SVG renderer does not clip glyphs drawn past its edges.
inline constexpr double QT_CROP_LEFT = -0.015;
inline constexpr double QT_CROP_RIGHT = -0.015;

}  // namespace cantaro::score
