#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace cantaro::score {

using SvgPoint = std::pair<double, double>;

// The points a path's data passes through or bends towards, in the path's
// own units: every end point and every curve control point, so the drawn
// line lies within their bounds (an arc counts by its end points). Reading
// stops at the first part that does not read, as a renderer's does.
std::vector<SvgPoint> path_data_points(std::string_view data);

// Where a transform made of translates and scales moves a point.
struct SvgPlacement {
    double scale_x = 1.0;
    double scale_y = 1.0;
    double offset_x = 0.0;
    double offset_y = 0.0;

    bool operator==(const SvgPlacement&) const = default;

    SvgPoint apply(const SvgPoint& point) const {
        return {offset_x + scale_x * point.first, offset_y + scale_y * point.second};
    }
};

// The placement of a "transform" attribute's text (the empty text places
// nothing); none for any other function, such as a rotation, or a list that
// does not read.
std::optional<SvgPlacement> placement_of(std::string_view transform);

}  // namespace cantaro::score
