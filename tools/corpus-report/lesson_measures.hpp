#pragma once

// The lesson's performed measures in time order, and the written measure
// each plays.

#include <filesystem>
#include <vector>

#include "foundation/models.hpp"

namespace cantaro::corpus {

// One performed measure: its index, start and end.
struct LessonMeasure {
    int index = 0;
    double start = 0.0;
    double end = 0.0;
};

std::vector<LessonMeasure> lesson_measures(const MidiLesson& lesson);

// The performed measure holding a lesson time: the last that starts at or
// before it; null before the first.
const LessonMeasure* measure_at(const std::vector<LessonMeasure>& measures, double seconds);

// The written measure each performed measure of the lesson of a score plays,
// by performed index.
std::vector<int> performed_written_measures(const std::filesystem::path& path);

}  // namespace cantaro::corpus
