#include "practice/musicxml/note_shaping.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>

#include "practice/musicxml/interval_queries.hpp"

namespace cantaro::practice {
namespace {

// A note starting this close before a slur's start still belongs to it; one
// starting this close before its end no longer does.
constexpr double SLUR_POSITION_TOLERANCE_SECONDS = 1e-06;

using Hand = std::optional<std::string>;

// Per hand, the distinct onsets in ascending order. A NaN onset has no place
// in that order (sorting it would scramble the others): it is nobody's next
// attack and has none itself.
std::map<Hand, std::vector<double>> onsets_by_hand(const std::vector<NoteEvent>& notes) {
    std::map<Hand, std::vector<double>> onsets;
    for (const auto& note : notes) {
        auto& times = onsets[note.hand];
        if (!std::isnan(note.started_at)) {
            times.push_back(note.started_at);
        }
    }
    for (auto& [hand, times] : onsets) {
        std::sort(times.begin(), times.end());
        times.erase(std::unique(times.begin(), times.end()), times.end());
    }
    return onsets;
}

std::optional<double> next_onset_of_hand(const std::map<Hand, std::vector<double>>& onsets, const NoteEvent& note) {
    const auto& times = onsets.at(note.hand);
    const auto next = std::upper_bound(times.begin(), times.end(), note.started_at);
    return next == times.end() ? std::nullopt : std::optional<double>(*next);
}

// For every note, the end of the first slur holding its onset, if any.
std::vector<std::optional<double>> covering_slur_ends(const std::vector<NoteEvent>& notes,
                                                      const std::vector<SlurSpan>& slur_spans) {
    std::vector<TimeSpan> holding_windows;
    holding_windows.reserve(slur_spans.size());
    for (const auto& [start, end] : slur_spans) {
        holding_windows.emplace_back(start - SLUR_POSITION_TOLERANCE_SECONDS, end - SLUR_POSITION_TOLERANCE_SECONDS);
    }
    std::vector<double> onsets;
    onsets.reserve(notes.size());
    for (const auto& note : notes) {
        onsets.push_back(note.started_at);
    }
    std::vector<std::optional<double>> ends;
    ends.reserve(notes.size());
    for (const auto& slur : musicxml::first_covering_spans(holding_windows, onsets)) {
        ends.push_back(slur ? std::optional<double>(slur_spans[*slur].second) : std::nullopt);
    }
    return ends;
}

}  // namespace

double written_end(const NoteEvent& note) {
    return note.ended_at && *note.ended_at != 0.0 ? *note.ended_at : note.started_at;
}

std::vector<NoteEvent> apply_slur_legato(std::vector<NoteEvent> notes, const std::vector<SlurSpan>& slur_spans,
                                         double overlap_seconds) {
    if (slur_spans.empty()) {
        return notes;
    }
    const auto onsets = onsets_by_hand(notes);
    const auto slur_ends = covering_slur_ends(notes, slur_spans);
    for (std::size_t i = 0; i < notes.size(); ++i) {
        NoteEvent& note = notes[i];
        const auto next_onset = next_onset_of_hand(onsets, note);
        const auto& slur_end = slur_ends[i];
        if (next_onset && slur_end && *next_onset <= *slur_end + SLUR_POSITION_TOLERANCE_SECONDS) {
            const double legato_end = std::min(*slur_end, *next_onset + overlap_seconds);
            note.ended_at = std::max(written_end(note), legato_end);
        }
    }
    return notes;
}

}  // namespace cantaro::practice
