#include "practice/musicxml/sections.hpp"

#include <algorithm>
#include <optional>

#include "foundation/exceptions.hpp"
#include "foundation/numeric.hpp"

namespace cantaro::practice::musicxml {
namespace {

using Spans = std::map<int, std::pair<double, double>>;

int printed_number(const std::map<int, int>& measure_numbers, int index) {
    const auto found = measure_numbers.find(index);
    return found == measure_numbers.end() ? 1 : found->second;
}

int bucket_of(int number, int section_measures) {
    return std::max(0, floor_div(std::max(1, number) - 1, section_measures));
}

// Runs of measures in performed order that continue one another's printed
// numbering within one bucket.
std::vector<std::vector<int>> measure_runs(const Spans& measure_spans, const std::map<int, int>& measure_numbers,
                                           int section_measures) {
    std::vector<int> ordered;
    for (const auto& [index, span] : measure_spans) {
        ordered.push_back(index);
    }
    std::ranges::stable_sort(ordered, [&](int a, int b) { return measure_spans.at(a) < measure_spans.at(b); });
    std::vector<std::vector<int>> groups;
    std::vector<int> current;
    std::optional<int> previous_number;
    std::optional<int> previous_bucket;
    for (const int index : ordered) {
        const int number = printed_number(measure_numbers, index);
        const int bucket = bucket_of(number, section_measures);
        const bool discontinuity = previous_number && number != *previous_number + 1 &&
                                   !(*previous_number <= 0 && number == 1);
        if (!current.empty() && (discontinuity || bucket != previous_bucket)) {
            groups.push_back(std::move(current));
            current.clear();
        }
        current.push_back(index);
        previous_number = number;
        previous_bucket = bucket;
    }
    if (!current.empty()) {
        groups.push_back(std::move(current));
    }
    return groups;
}

}  // namespace

std::vector<LessonSection> performance_sections(const std::vector<NoteEvent>& notes, const Spans& measure_spans,
                                                const std::map<int, int>& measure_numbers, int section_measures) {
    if (section_measures < 1) {
        throw ValidationError("A practice section must span at least one measure.");
    }
    std::vector<LessonSection> sections;
    for (const auto& run : measure_runs(measure_spans, measure_numbers, section_measures)) {
        const double span_start = measure_spans.at(run.front()).first;
        const double span_end = measure_spans.at(run.back()).second;
        std::optional<double> start_time;
        std::optional<double> end_time;
        for (const auto& note : notes) {
            if (!(span_start <= note.started_at && note.started_at < span_end)) {
                continue;
            }
            const double end = note.ended_at.value_or(note.started_at);
            start_time = start_time ? std::min(*start_time, note.started_at) : note.started_at;
            end_time = end_time ? std::max(*end_time, end) : end;
        }
        if (!start_time) {
            continue;
        }
        sections.push_back(LessonSection{static_cast<int>(sections.size()), *start_time, *end_time,
                                         std::max(1, printed_number(measure_numbers, run.front())),
                                         std::max(1, printed_number(measure_numbers, run.back()))});
    }
    return sections;
}

}  // namespace cantaro::practice::musicxml
