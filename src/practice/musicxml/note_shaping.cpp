#include "practice/musicxml/note_shaping.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "practice/musicxml/interval_queries.hpp"

namespace cantaro::practice {
namespace {

// A note starting this close before a slur's start still belongs to it; one
// starting this close before its end no longer does.
constexpr double SLUR_POSITION_TOLERANCE_SECONDS = 1e-06;

using Hand = std::optional<std::string>;

bool is_grace_note(const NoteEvent& note) { return written_end(note) <= note.started_at; }

struct GraceGroup {
    Hand hand;
    double anchor = 0.0;
    std::vector<NoteEvent> notes;
};

// Groups in order of first appearance, notes in input order.
std::vector<GraceGroup> collect_grace_groups(const std::vector<NoteEvent>& notes) {
    std::vector<GraceGroup> groups;
    std::map<std::pair<Hand, double>, std::size_t> group_index;
    for (const auto& note : notes) {
        if (!is_grace_note(note)) {
            continue;
        }
        const auto [entry, inserted] = group_index.try_emplace({note.hand, note.started_at}, groups.size());
        if (inserted) {
            groups.push_back(GraceGroup{note.hand, note.started_at, {}});
        }
        groups[entry->second].notes.push_back(note);
    }
    return groups;
}

std::vector<NoteEvent> lay_out_grace_group(const std::vector<NoteEvent>& working, const GraceGroup& group,
                                           double grace_duration) {
    const double window_start =
        std::max(0.0, group.anchor - grace_duration * static_cast<double>(group.notes.size()));
    std::vector<NoteEvent> laid_out;
    laid_out.reserve(working.size());
    for (const auto& note : working) {
        if (std::find(group.notes.begin(), group.notes.end(), note) != group.notes.end()) {
            continue;  // re-added below at its realised time
        }
        const bool reaches_into_window =
            note.hand == group.hand && note.started_at < group.anchor && written_end(note) > window_start;
        if (!reaches_into_window) {
            laid_out.push_back(note);
        } else if (note.started_at < window_start) {
            laid_out.push_back(note.with_ended_at(window_start));
        }
    }
    double cursor = window_start;
    for (const auto& grace : group.notes) {
        const double end = std::min(group.anchor, cursor + grace_duration);
        laid_out.push_back(
            grace.with_started_at(cursor).with_ended_at(end).with_notation_started_at(group.anchor));
        cursor = end;
    }
    return laid_out;
}

// Per hand, the distinct onsets in ascending order.
std::map<Hand, std::vector<double>> onsets_by_hand(const std::vector<NoteEvent>& notes) {
    std::map<Hand, std::vector<double>> onsets;
    for (const auto& note : notes) {
        onsets[note.hand].push_back(note.started_at);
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

std::vector<NoteEvent> realize_grace_notes(const std::vector<NoteEvent>& notes, double grace_duration) {
    std::vector<NoteEvent> working = notes;
    for (const auto& group : collect_grace_groups(notes)) {
        working = lay_out_grace_group(working, group, grace_duration);
    }
    return working;
}

std::vector<NoteEvent> apply_slur_legato(const std::vector<NoteEvent>& notes, const std::vector<SlurSpan>& slur_spans,
                                         double overlap_seconds) {
    if (slur_spans.empty()) {
        return notes;
    }
    const auto onsets = onsets_by_hand(notes);
    const auto slur_ends = covering_slur_ends(notes, slur_spans);
    std::vector<NoteEvent> shaped;
    shaped.reserve(notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const NoteEvent& note = notes[i];
        const auto next_onset = next_onset_of_hand(onsets, note);
        const auto& slur_end = slur_ends[i];
        if (!next_onset || !slur_end || *next_onset > *slur_end + SLUR_POSITION_TOLERANCE_SECONDS) {
            shaped.push_back(note);
            continue;
        }
        const double legato_end = std::min(*slur_end, *next_onset + overlap_seconds);
        shaped.push_back(note.with_ended_at(std::max(written_end(note), legato_end)));
    }
    return shaped;
}

}  // namespace cantaro::practice
