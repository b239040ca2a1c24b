/*
 * Turns a lesson's measure spans into a list sorted by start, finds the measure at a time by
 * binary search in that list, and separately expands a score's repeats to map performed measures
 * to written ones.
 */
#include "lesson_measures.hpp"

#include <algorithm>

#include "practice/musicxml/score_reader.hpp"
#include "practice/musicxml/structure.hpp"
#include "practice/timeline.hpp"

namespace cantaro::corpus {

std::vector<LessonMeasure> lesson_measures(const MidiLesson& lesson) {
    std::vector<LessonMeasure> measures;
    for (const auto& [index, span] : lesson.measure_spans) {
        measures.push_back({index, span.first, span.second});
    }
    // measure_at's binary search relies on this order; measures with equal starts keep the order
    // they were read in.
    std::stable_sort(measures.begin(), measures.end(),
                     [](const LessonMeasure& a, const LessonMeasure& b) { return a.start < b.start; });
    return measures;
}

// The end is not checked: with starts 0, 2 and 4, time 3 gives the second measure and 99 the last.
// The pointer is into the caller's vector.
const LessonMeasure* measure_at(const std::vector<LessonMeasure>& measures, double seconds) {
    // The tolerance lets a time just short of a boundary count as the next measure.
    const auto after = std::upper_bound(
        measures.begin(), measures.end(), seconds + practice::MEASURE_BOUNDARY_TOLERANCE_SECONDS,
        [](double time, const LessonMeasure& measure) { return time < measure.start; });
    return after == measures.begin() ? nullptr : &*(after - 1);
}

std::vector<int> performed_written_measures(const std::filesystem::path& path) {
    const auto performed = practice::musicxml::expand_repeats(practice::musicxml::read_score(path));
    std::vector<int> written;
    for (const auto& part : performed->parts()) {
        // Parts may differ in length, so the longest one supplies the list, the first of them on a
        // tie.
        if (part->measures().size() > written.size()) {
            written.clear();
            for (const auto& measure : part->measures()) {
                written.push_back(static_cast<int>(measure->written_index()));
            }
        }
    }
    return written;
}

}  // namespace cantaro::corpus
