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

// Onsets this close are one moment: a note starting so little before a
// grace group's onset starts with it.
constexpr double SAME_ONSET_TOLERANCE_SECONDS = 1e-06;
// Grace notes take at most this share of the time from the hand's previous
// attack up to the note they lead into (or, on the beat, of the time the
// notes they lead into sound): the notes there keep the rest.
constexpr double GRACE_SHARE_OF_NEIGHBOUR = 0.5;

bool is_grace_note(const NoteEvent& note, const WrittenGraceNotes& written) {
    return !std::isnan(note.started_at) && (written_end(note) <= note.started_at || written.contains(note));
}

// Where a written note is struck, as grace notes must leave it: not the
// notes an ornament adds after its first.
bool is_attack(const NoteEvent& note, const WrittenGraceNotes& written) {
    return !is_grace_note(note, written) && note.notation_started_at.value_or(note.started_at) == note.started_at;
}

struct GraceGroup {
    double anchor = 0.0;
    std::vector<Hand> hands;
    std::vector<NoteEvent> notes;  // in written order
    std::vector<std::size_t> steps;  // the step each note sounds in: a grace chord's notes share one

    std::size_t step_count() const { return steps.empty() ? 0 : steps.back() + 1; }
};

// Whether a grace note sounds with the one before it in its group: written
// right after it as a chord.
bool chorded_with(const NoteEvent& note, const NoteEvent& previous, const WrittenGraceNotes& written) {
    return written.sounds_with_previous(note) && previous.written_note && *previous.written_note + 1 == *note.written_note;
}

// Written order where every note names its written note, else input order.
GraceGroup ordered_group(double anchor, std::vector<NoteEvent> notes, const WrittenGraceNotes& written) {
    if (std::ranges::all_of(notes, [](const NoteEvent& note) { return note.written_note.has_value(); })) {
        std::ranges::stable_sort(notes, {}, [](const NoteEvent& note) { return *note.written_note; });
    }
    GraceGroup group{anchor, {}, {}, {}};
    for (auto& note : notes) {
        if (std::ranges::find(group.hands, note.hand) == group.hands.end()) {
            group.hands.push_back(note.hand);
        }
        const bool chorded = !group.notes.empty() && chorded_with(note, group.notes.back(), written);
        group.steps.push_back(group.notes.empty() ? 0 : group.steps.back() + (chorded ? 0 : 1));
        group.notes.push_back(std::move(note));
    }
    return group;
}

// The grace notes of one hand at one onset, joined with those of another
// hand where one voice's grace notes at that onset stand in both.
class GraceGrouping {
public:
    explicit GraceGrouping(const WrittenGraceNotes& written) : written_(written) {}

    void add(const NoteEvent& note) {
        const auto [entry, inserted] = by_hand_.try_emplace({note.hand, note.started_at}, notes_.size());
        if (inserted) {
            notes_.emplace_back();
            parents_.push_back(entry->second);
        }
        notes_[entry->second].push_back(note);
        if (const std::string* voice = written_.voice_of(note)) {
            const auto [run, first] = by_voice_.try_emplace({*voice, note.started_at}, entry->second);
            if (!first) {
                parents_[root(entry->second)] = root(run->second);
            }
        }
    }

    // In order of onset, of first appearance among equal ones.
    std::vector<GraceGroup> groups() {
        std::vector<std::size_t> joined_into(notes_.size());
        std::vector<std::vector<NoteEvent>> joined;
        std::vector<double> anchors;
        for (std::size_t id = 0; id < notes_.size(); ++id) {
            const std::size_t top = root(id);
            if (top == id) {
                joined_into[id] = joined.size();
                joined.emplace_back();
                anchors.push_back(notes_[id].front().started_at);
            }
        }
        for (std::size_t id = 0; id < notes_.size(); ++id) {
            auto& into = joined[joined_into[root(id)]];
            into.insert(into.end(), notes_[id].begin(), notes_[id].end());
        }
        std::vector<GraceGroup> groups;
        for (std::size_t i = 0; i < joined.size(); ++i) {
            groups.push_back(ordered_group(anchors[i], std::move(joined[i]), written_));
        }
        std::ranges::stable_sort(groups, {}, &GraceGroup::anchor);
        return groups;
    }

private:
    std::size_t root(std::size_t id) {
        while (parents_[id] != id) {
            id = parents_[id] = parents_[parents_[id]];
        }
        return id;
    }

    const WrittenGraceNotes& written_;
    std::map<std::pair<Hand, double>, std::size_t> by_hand_;
    std::map<std::pair<std::string, double>, std::size_t> by_voice_;
    std::vector<std::vector<NoteEvent>> notes_;  // per hand and onset, in input order
    std::vector<std::size_t> parents_;
};

std::vector<GraceGroup> collect_grace_groups(const std::vector<NoteEvent>& notes, const WrittenGraceNotes& written) {
    GraceGrouping grouping(written);
    for (const auto& note : notes) {
        if (is_grace_note(note, written)) {
            grouping.add(note);
        }
    }
    return grouping.groups();
}

// The working notes while grace groups are laid out one after another, with
// each hand's notes indexed by onset so that a group only visits the notes
// around its window rather than the whole lesson.
class GraceLayout {
public:
    GraceLayout(const std::vector<NoteEvent>& notes, const WrittenGraceNotes& written) {
        for (const auto& note : notes) {
            add(note, is_attack(note, written));
        }
    }

    // Removes the group's notes and lays them out before its onset, or on the
    // beat where no time comes before.
    void lay_out(const GraceGroup& group, double grace_duration) {
        for (const Hand& hand : group.hands) {
            remove_group_notes(hands_[hand], group);
        }
        const double wanted = grace_duration * static_cast<double>(group.step_count());
        double earliest = 0.0;
        for (const Hand& hand : group.hands) {
            earliest = std::max(earliest, earliest_grace_start(hands_[hand], group.anchor));
        }
        if (group.anchor - earliest > SAME_ONSET_TOLERANCE_SECONDS) {
            const double start = std::max(earliest, group.anchor - wanted);
            for (const Hand& hand : group.hands) {
                clear_window(hands_[hand], group.anchor, start);
            }
            place_steps(group, start, group.anchor);
            return;
        }
        double length = wanted;
        for (const Hand& hand : group.hands) {
            length = std::min(length, on_beat_length(hands_[hand], group.anchor, wanted));
        }
        for (const Hand& hand : group.hands) {
            delay_notes_at(hands_[hand], group.anchor, group.anchor + length);
        }
        place_steps(group, group.anchor, group.anchor + length);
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
        std::set<double> attacks;
        double longest = 0.0;  // at least the longest written length the hand has had
    };

    void add(const NoteEvent& note, bool attack) {
        const std::size_t id = working_.size();
        working_.emplace_back(note);
        if (!std::isnan(note.started_at)) {
            HandNotes& hand = hands_[note.hand];
            hand.by_onset.emplace(note.started_at, id);
            hand.longest = std::max(hand.longest, written_end(note) - note.started_at);
            if (attack) {
                hand.attacks.insert(note.started_at);
            }
        }
    }

    // The group's notes in steps of equal length from `start` to `end`; one
    // tied on sounds as long as its tie.
    void place_steps(const GraceGroup& group, double start, double end) {
        const std::size_t count = group.step_count();
        const double step = (end - start) / static_cast<double>(count);
        for (std::size_t i = 0; i < group.notes.size(); ++i) {
            const std::size_t position = group.steps[i];
            const double onset = start + static_cast<double>(position) * step;
            const double release = position + 1 == count ? end : start + static_cast<double>(position + 1) * step;
            const NoteEvent& grace = group.notes[i];
            const double tied_end = written_end(grace) > grace.started_at ? written_end(grace) : release;
            add(grace.with_started_at(onset)
                    .with_ended_at(std::max(release, tied_end))
                    .with_notation_started_at(group.anchor),
                true);
        }
    }

    // Half the time since the hand's previous attack; with none, the time
    // back to the lesson's start.
    static double earliest_grace_start(const HandNotes& hand, double anchor) {
        const auto next = hand.attacks.lower_bound(anchor - SAME_ONSET_TOLERANCE_SECONDS);
        if (next == hand.attacks.begin()) {
            return 0.0;
        }
        const double previous = *std::prev(next);
        return previous + (anchor - previous) * (1.0 - GRACE_SHARE_OF_NEIGHBOUR);
    }

    // On the beat the group takes at most its share of the time up to the
    // hand's next attack and of every note of the hand struck with it.
    double on_beat_length(const HandNotes& hand, double anchor, double wanted) const {
        std::optional<double> limit;
        if (const auto next = hand.attacks.upper_bound(anchor + SAME_ONSET_TOLERANCE_SECONDS);
            next != hand.attacks.end()) {
            limit = *next;
        }
        for (const std::size_t id : ids_at(hand, anchor)) {
            const double end = written_end(*working_[id]);
            limit = std::min(limit.value_or(end), end);
        }
        return limit ? std::min(wanted, (*limit - anchor) * GRACE_SHARE_OF_NEIGHBOUR) : wanted;
    }

    // The hand's notes at the onset start once the grace notes have been
    // played, and are still shown where they are written.
    void delay_notes_at(HandNotes& hand, double anchor, double start) {
        const auto ids = ids_at(hand, anchor);
        for (const std::size_t id : ids) {
            const NoteEvent& note = *working_[id];
            hand.by_onset.erase({note.started_at, id});
            hand.attacks.erase(note.started_at);
            working_[id] = note.with_started_at(start).with_notation_started_at(
                note.notation_started_at.value_or(note.started_at));
            hand.by_onset.emplace(start, id);
        }
        if (!ids.empty()) {
            hand.attacks.insert(start);
        }
    }

    static std::vector<std::size_t> ids_at(const HandNotes& hand, double onset) {
        std::vector<std::size_t> ids;
        for (auto position = hand.by_onset.lower_bound({onset - SAME_ONSET_TOLERANCE_SECONDS, 0});
             position != hand.by_onset.end() && position->first <= onset + SAME_ONSET_TOLERANCE_SECONDS; ++position) {
            ids.push_back(position->second);
        }
        return ids;
    }

    // Only notes at the anchor can equal the group's; they are re-added at their realised times.
    void remove_group_notes(HandNotes& hand, const GraceGroup& group) {
        auto position = hand.by_onset.lower_bound({group.anchor, 0});
        while (position != hand.by_onset.end() && position->first == group.anchor) {
            const bool in_group = std::ranges::find(group.notes, *working_[position->second]) != group.notes.end();
            position = in_group ? remove(hand, position) : std::next(position);
        }
    }

    // Cuts notes started before the window at its start and leaves out those
    // started inside it (which no attack is); only notes starting within the
    // hand's longest note before the window can reach into it.
    void clear_window(HandNotes& hand, double anchor, double window_start) {
        const double earliest_reaching = window_start - (hand.longest + LENGTH_ROUNDING_MARGIN_SECONDS);
        auto position = hand.by_onset.lower_bound({anchor - SAME_ONSET_TOLERANCE_SECONDS, 0});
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

void WrittenGraceNotes::add(int written_note, std::string voice, bool chord_with_previous) {
    writings_.insert_or_assign(written_note, Writing{std::move(voice), chord_with_previous});
}

const WrittenGraceNotes::Writing* WrittenGraceNotes::find(const NoteEvent& note) const {
    if (!note.written_note) {
        return nullptr;
    }
    const auto found = writings_.find(*note.written_note);
    return found != writings_.end() ? &found->second : nullptr;
}

bool WrittenGraceNotes::contains(const NoteEvent& note) const { return find(note) != nullptr; }

const std::string* WrittenGraceNotes::voice_of(const NoteEvent& note) const {
    const Writing* writing = find(note);
    return writing != nullptr ? &writing->voice : nullptr;
}

bool WrittenGraceNotes::sounds_with_previous(const NoteEvent& note) const {
    const Writing* writing = find(note);
    return writing != nullptr && writing->chord_with_previous;
}

std::vector<NoteEvent> realize_grace_notes(std::vector<NoteEvent> notes, double grace_duration,
                                           const WrittenGraceNotes& written) {
    const auto groups = collect_grace_groups(notes, written);
    if (groups.empty()) {
        return notes;
    }
    GraceLayout layout(notes, written);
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
