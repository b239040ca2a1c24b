#pragma once

#include "foundation/models.hpp"

namespace cantaro::app {

// Measure boundaries count this much early: a position just before a measure
// start, or in the last instant of a measure, belongs to the next measure.
inline constexpr double MEASURE_START_TOLERANCE = 0.0001;

// The start of the lesson's measure that holds `position`. Between or after
// the spans: the last start before it; before them, or without a lesson:
// `position` itself.
double measure_start_at(const MidiLesson* lesson, double position);

}  // namespace cantaro::app
