#include "practice/musicxml/note_shaping.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <optional>
#include <set>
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

// The working notes while grace groups are laid out one after another, in
// list order, with each hand's notes indexed by onset so that a group only
// visits the notes around its window rather than the whole lesson.
class GraceLayout {
public:
    explicit GraceLayout(const std::vector<NoteEvent>& notes) {
        for (const auto& note : notes) {
            add(note);
        }
    }

    // Removes the group's notes, cuts or removes the earlier notes of its hand
    // reaching into its window, and appends the group laid out in that window.
    void lay_out(const GraceGroup& group, double grace_duration) {
        const double window_start =
            std::max(0.0, group.anchor - grace_duration * static_cast<double>(group.notes.size()));
        HandNotes& hand = hands_[group.hand];
        remove_group_notes(hand, group);
        clear_window(hand, group.anchor, window_start);
        double cursor = window_start;
        for (const auto& grace : group.notes) {
            const double end = std::min(group.anchor, cursor + grace_duration);
            add(grace.with_started_at(cursor).with_ended_at(end).with_notation_started_at(group.anchor));
            cursor = end;
        }
    }

    std::vector<NoteEvent> notes() const {
        std::vector<NoteEvent> kept;
        for (const auto& note : working_) {
            if (note) {
                kept.push_back(*note);
            }
        }
        return kept;
    }

private:
    // Lengths are differences of rounded times; this covers their rounding error.
    static constexpr double LENGTH_ROUNDING_MARGIN_SECONDS = 1e-06;

    using Onsets = std::set<std::pair<double, std::size_t>>;

    struct HandNotes {
        Onsets by_onset;  // (onset, list position); notes without a number onset stay out
        double longest = 0.0;  // at least the longest written length the hand has had
    };

    void add(const NoteEvent& note) {
        const std::size_t id = working_.size();
        working_.emplace_back(note);
        if (!std::isnan(note.started_at)) {
            HandNotes& hand = hands_[note.hand];
            hand.by_onset.emplace(note.started_at, id);
            hand.longest = std::max(hand.longest, written_end(note) - note.started_at);
        }
    }

    // Only notes at the anchor can equal the group's; they are re-added at their realised times.
    void remove_group_notes(HandNotes& hand, const GraceGroup& group) {
        auto position = hand.by_onset.lower_bound({group.anchor, 0});
        while (position != hand.by_onset.end() && position->first == group.anchor) {
            const bool in_group = std::ranges::find(group.notes, *working_[position->second]) != group.notes.end();
            position = in_group ? remove(hand, position) : std::next(position);
        }
    }

    // Cuts notes started before the window at its start and removes those
    // started inside it; only notes starting within the hand's longest note
    // before the window can reach into it.
    void clear_window(HandNotes& hand, double anchor, double window_start) {
        const double earliest_reaching = window_start - (hand.longest + LENGTH_ROUNDING_MARGIN_SECONDS);
        auto position = hand.by_onset.lower_bound({anchor, 0});
        while (position != hand.by_onset.begin() && std::prev(position)->first >= earliest_reaching) {
            const auto previous = std::prev(position);
            const NoteEvent& note = *working_[previous->second];
            if (!(written_end(note) > window_start)) {
                position = previous;
            } else if (note.started_at < window_start) {
                working_[previous->second] = note.with_ended_at(window_start);
                position = previous;
            } else {
                position = remove(hand, previous);
            }
        }
    }

    Onsets::iterator remove(HandNotes& hand, Onsets::iterator position) {
        working_[position->second].reset();
        return hand.by_onset.erase(position);
    }

    std::vector<std::optional<NoteEvent>> working_;  // in list order; empty once removed
    std::map<Hand, HandNotes> hands_;
};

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

std::vector<NoteEvent> realize_grace_notes(std::vector<NoteEvent> notes, double grace_duration) {
    const auto groups = collect_grace_groups(notes);
    if (groups.empty()) {
        return notes;
    }
    GraceLayout layout(notes);
    for (const auto& group : groups) {
        layout.lay_out(group, grace_duration);
    }
    return layout.notes();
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
