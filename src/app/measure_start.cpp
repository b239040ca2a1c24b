/*
 * Finds the measure start for a position by walking the lesson's measure spans in time order.
 */
#include "app/measure_start.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace cantaro::app {

double measure_start_at(const MidiLesson* lesson, double position) {
    if (lesson == nullptr) {
        return position;
    }
    std::vector<TimeSpan> spans;
    spans.reserve(lesson->measure_spans.size());
    for (const auto& [measure, span] : lesson->measure_spans) {
        spans.push_back(span);
    }
    // The loop keeps the last start it passes, which is the latest one only in sorted order.
    std::sort(spans.begin(), spans.end());
    std::optional<double> last_start_before;
    for (const auto& [start, end] : spans) {
        // With measures 0 to 2 and 2 to 4, 1.99995 fails the first span's end check and returns 2.
        if (start - MEASURE_START_TOLERANCE <= position && position < end - MEASURE_START_TOLERANCE) {
            return start;
        }
        if (start <= position) {
            last_start_before = start;
        }
    }
    return last_start_before.value_or(position);
}

}  // namespace cantaro::app
