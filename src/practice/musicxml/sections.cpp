/*
 * Cuts a performance into practice sections by printed measure number and times each one by the
 * notes that sound in it. Measures are first put in the order they are played, then split into
 * runs wherever the numbering jumps or a block of section_measures ends. Each run's time window is
 * then looked up in an index of note onsets, which gives the section its start and end. A repeated
 * passage therefore yields a section for each time it is played.
 */
#include "practice/musicxml/sections.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "foundation/exceptions.hpp"
#include "foundation/numeric.hpp"
#include "practice/musicxml/interval_queries.hpp"

namespace cantaro::practice::musicxml {
namespace {

using Spans = std::map<int, std::pair<double, double>>;

// A measure without an entry counts as number 1.
int printed_number(const std::map<int, int>& measure_numbers, int index) {
    const auto found = measure_numbers.find(index);
    return found == measure_numbers.end() ? 1 : found->second;
}

// Blocks are counted from measure 1: with four measures to a section, 1 to 4 fall in bucket 0 and
// 5 to 8 in bucket 1. Numbers below 1, as a pickup may have, join the first bucket.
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
    // Spans compare by start, then by end; measures with equal spans keep the ascending index
    // order of the map.
    std::ranges::stable_sort(ordered, [&](int a, int b) { return measure_spans.at(a) < measure_spans.at(b); });
    std::vector<std::vector<int>> groups;
    std::vector<int> current;
    std::optional<int> previous_number;
    std::optional<int> previous_bucket;
    for (const int index : ordered) {
        const int number = printed_number(measure_numbers, index);
        const int bucket = bucket_of(number, section_measures);
        // Going from a number of 0 or less to 1 is no break, so a pickup stays with the first full
        // measure. Any other step but one up is a break: with sections of four, 1 2 3 4 1 2 3 4 5
        // gives the runs 1-4, 1-4 and 5.
        const bool discontinuity = previous_number && number != *previous_number + 1 &&
                                   !(*previous_number <= 0 && number == 1);
        if (!current.empty() && (discontinuity || bucket != previous_bucket)) {
            groups.push_back(std::move(current));
            // A moved-from vector has no promised content, so it is emptied before reuse.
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

// Notes with an onset, in ascending onset order (ties keep list order).
std::vector<const NoteEvent*> notes_by_onset(const std::vector<NoteEvent>& notes) {
    std::vector<const NoteEvent*> ordered;
    for (const auto& note : notes) {
        // A NaN onset has no place in an ordering and would break both the sort and the binary
        // searches that rely on it.
        if (!std::isnan(note.started_at)) {
            // These point into the caller's vector, which must stay unchanged while they are in
            // use.
            ordered.push_back(&note);
        }
    }
    std::ranges::stable_sort(ordered, {}, &NoteEvent::started_at);
    return ordered;
}

template <typename Value>
std::vector<double> values_of(const std::vector<const NoteEvent*>& notes, Value value) {
    std::vector<double> values;
    values.reserve(notes.size());
    for (const NoteEvent* note : notes) {
        values.push_back(value(*note));
    }
    return values;
}

// Answers, for any time window, the earliest onset and latest end of the
// notes starting inside it.
class OnsetIndex {
public:
    // Copies the times out of the notes, so the index doesn't depend on the pointers afterwards.
    // The notes must come sorted by onset, and both lists share positions. A note without an end
    // counts as ending at its onset.
    explicit OnsetIndex(const std::vector<const NoteEvent*>& ordered)
        : onsets_(values_of(ordered, [](const NoteEvent& note) { return note.started_at; })),
          ends_(values_of(ordered, [](const NoteEvent& note) { return note.ended_at.value_or(note.started_at); })) {}

    // (earliest onset, latest end) of the notes with start <= onset < end.
    std::optional<TimeSpan> extent(double start, double end) const {
        if (std::isnan(start) || std::isnan(end)) {
            return std::nullopt;
        }
        const auto first = std::lower_bound(onsets_.begin(), onsets_.end(), start);
        // Searching from `first` keeps the range from running backwards: a window whose end lies
        // before its start comes out empty. With onsets 0, 1 and 2, the window from 1 to 2 holds
        // only the note at 1.
        const auto last = std::lower_bound(first, onsets_.end(), end);
        if (first == last) {
            return std::nullopt;
        }
        return TimeSpan{*first, ends_.over(static_cast<std::size_t>(first - onsets_.begin()),
                                           static_cast<std::size_t>(last - onsets_.begin()))};
    }

private:
    std::vector<double> onsets_;
    RangeMaximum ends_;
};

}  // namespace

std::vector<LessonSection> performance_sections(const std::vector<NoteEvent>& notes, const Spans& measure_spans,
                                                const std::map<int, int>& measure_numbers, int section_measures) {
    // Checked before any work, as bucket_of divides by this number.
    if (section_measures < 1) {
        throw ValidationError("A practice section must span at least one measure.");
    }
    const OnsetIndex onsets(notes_by_onset(notes));
    std::vector<LessonSection> sections;
    for (const auto& run : measure_runs(measure_spans, measure_numbers, section_measures)) {
        // The window runs from the start of the run's first measure to the end of its last. The
        // section may end later than that, since a note starting inside can sound on past it.
        const auto extent = onsets.extent(measure_spans.at(run.front()).first, measure_spans.at(run.back()).second);
        if (!extent) {
            // A run in which no note starts gives no section. Numbering by the sections kept so
            // far leaves no gap in their indices.
            continue;
        }
        sections.push_back(LessonSection{static_cast<int>(sections.size()), extent->first, extent->second,
                                         std::max(1, printed_number(measure_numbers, run.front())),
                                         std::max(1, printed_number(measure_numbers, run.back()))});
    }
    return sections;
}

}  // namespace cantaro::practice::musicxml
