/*
 * Holds the plain values that describe the score view at one tick: where the cursor stands, the
 * system around it, and the outline of a measure. Each record compares by all its fields and is
 * changed by copy, a with_ method returning a new record with one field replaced. hash_value takes
 * in the same fields as the comparison, and the std::hash specialisations forward to it, so that
 * the records can be keys in unordered containers.
 */
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/records.hpp"

namespace cantaro::score {

// (left, top, right, bottom) in page view-box units, y growing downwards.
using Box = std::array<double, 4>;

// One engraved position of a set of notes.
struct CursorAnchor {
    int page = 0;
    std::vector<std::string> element_ids;
    std::optional<double> x;
    std::optional<double> y;

    bool operator==(const CursorAnchor&) const = default;

    // The braces fill the fields in declaration order, so a field added or moved needs all these
    // copies changed with it; x and y share a type, and swapping them would still compile. On {2,
    // ids, 1.0, 3.0}, with_x(5.0) gives {2, ids, 5.0, 3.0}.
    CursorAnchor with_page(int value) const { return {value, element_ids, x, y}; }
    CursorAnchor with_element_ids(std::vector<std::string> value) const { return {page, std::move(value), x, y}; }
    CursorAnchor with_x(std::optional<double> value) const { return {page, element_ids, value, y}; }
    CursorAnchor with_y(std::optional<double> value) const { return {page, element_ids, x, value}; }
};

// Everything the score view needs for one presentation tick.
struct ScoreFrame {
    std::optional<CursorAnchor> cursor;
    std::optional<CursorAnchor> sounding;
    // Stands in for the system's top when system_bounds is absent: ReadingView::entry_of finds the
    // cursor's line by element 1 of the bounds, else by this, else by 0.0.
    std::optional<double> system_y;
    std::optional<Box> system_bounds;
    // The system's bounds with the letters of its texts.
    std::optional<Box> system_reach;

    bool operator==(const ScoreFrame&) const = default;

    ScoreFrame with_cursor(std::optional<CursorAnchor> value) const {
        return {std::move(value), sounding, system_y, system_bounds, system_reach};
    }
    ScoreFrame with_sounding(std::optional<CursorAnchor> value) const {
        return {cursor, std::move(value), system_y, system_bounds, system_reach};
    }
    ScoreFrame with_system_y(std::optional<double> value) const {
        return {cursor, sounding, value, system_bounds, system_reach};
    }
    ScoreFrame with_system_bounds(std::optional<Box> value) const {
        return {cursor, sounding, system_y, value, system_reach};
    }
    ScoreFrame with_system_reach(std::optional<Box> value) const {
        return {cursor, sounding, system_y, system_bounds, value};
    }
};

// The padded outline of one lesson measure on its engraved page, in page
// view-box units.
struct MeasureRegion {
    int measure = 0;
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;

    // Coordinates are compared exactly, so outlines that differ only by rounding count as
    // different.
    bool operator==(const MeasureRegion&) const = default;

    MeasureRegion with_measure(int value) const { return {value, x, y, width, height}; }
    MeasureRegion with_x(double value) const { return {measure, value, y, width, height}; }
    MeasureRegion with_y(double value) const { return {measure, x, value, width, height}; }
    MeasureRegion with_width(double value) const { return {measure, x, y, value, height}; }
    MeasureRegion with_height(double value) const { return {measure, x, y, width, value}; }
};

std::size_t hash_value(const CursorAnchor& anchor);
std::size_t hash_value(const ScoreFrame& frame);
std::size_t hash_value(const MeasureRegion& region);

}  // namespace cantaro::score

// Stands after the hash_value declarations because its inline body calls one of them.
template <>
struct std::hash<cantaro::score::CursorAnchor> {
    std::size_t operator()(const cantaro::score::CursorAnchor& anchor) const { return cantaro::score::hash_value(anchor); }
};

template <>
struct std::hash<cantaro::score::MeasureRegion> {
    std::size_t operator()(const cantaro::score::MeasureRegion& region) const { return cantaro::score::hash_value(region); }
};

template <>
struct std::hash<cantaro::score::ScoreFrame> {
    std::size_t operator()(const cantaro::score::ScoreFrame& frame) const { return cantaro::score::hash_value(frame); }
};
