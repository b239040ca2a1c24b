#include "practice/musicxml/grace_notes.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "practice/musicxml/note_shaping.hpp"

namespace cantaro::practice {
namespace {

using Hand = std::optional<std::string>;

// Onsets this close are one moment: a note starting so little before a
// grace group's onset starts with it.
constexpr double SAME_ONSET_TOLERANCE_SECONDS = 1e-06;
// Grace notes take at most this share of the time from the hand's previous
// attack up to the note they lead into (or, on the beat, of the time the
// notes they lead into sound): the notes there keep the rest.
constexpr double GRACE_SHARE_OF_NEIGHBOUR = 0.5;

bool is_grace_note(const NoteEvent& note, const WrittenGraceNotes& written) {
    return !std::isnan(note.started_at) && (written_end(note) <= note.started_at || written.find(note) != nullptr);
}

// Where a written note is struck, as grace notes must leave it: not the
// notes an ornament adds after its first.
bool is_attack(const NoteEvent& note, const WrittenGraceNotes& written) {
    return !is_grace_note(note, written) && note.notation_started_at.value_or(note.started_at) == note.started_at;
}

struct GraceEntry {
    NoteEvent note;
    std::size_t input = 0;  // its position in the notes laid out
    std::size_t step = 0;  // a grace chord's notes share one
    bool ends_measure = false;
};

struct GraceGroup {
    double anchor = 0.0;
    std::vector<Hand> hands;
    std::vector<GraceEntry> entries;  // in written order

    std::size_t step_count() const { return entries.empty() ? 0 : entries.back().step + 1; }
};

// A grace note and its position in the notes laid out.
struct InputGrace {
    NoteEvent note;
    std::size_t input = 0;
};

// Whether a grace note sounds with the one before it in its group: written
// right after it as a chord.
bool chorded_with(const NoteEvent& note, const NoteEvent& previous, const WrittenGraceNotes& written) {
    const GraceWriting* writing = written.find(note);
    return writing != nullptr && writing->chord_with_previous && previous.written_note &&
           *previous.written_note + 1 == *note.written_note;
}

// Written order where every note names its written note, else input order.
GraceGroup ordered_group(double anchor, std::vector<InputGrace> graces, const WrittenGraceNotes& written) {
    if (std::ranges::all_of(graces, [](const InputGrace& grace) { return grace.note.written_note.has_value(); })) {
        std::ranges::stable_sort(graces, {}, [](const InputGrace& grace) { return *grace.note.written_note; });
    }
    GraceGroup group{anchor, {}, {}};
    for (auto& [note, input] : graces) {
        if (std::ranges::find(group.hands, note.hand) == group.hands.end()) {
            group.hands.push_back(note.hand);
        }
        const std::size_t step = group.entries.empty() ? 0
                                 : group.entries.back().step +
                                       (chorded_with(note, group.entries.back().note, written) ? 0 : 1);
        const GraceWriting* writing = written.find(note);
        group.entries.push_back({std::move(note), input, step, writing != nullptr && writing->ends_measure});
    }
    return group;
}

// The grace notes of one hand at one onset, joined with those of another
// hand where one voice's grace notes at that onset stand in both.
class GraceGrouping {
public:
    explicit GraceGrouping(const WrittenGraceNotes& written) : written_(written) {}

    void add(const NoteEvent& note, std::size_t input) {
        const auto [entry, inserted] = by_hand_.try_emplace({note.hand, note.started_at}, notes_.size());
        if (inserted) {
            notes_.emplace_back();
            parents_.push_back(entry->second);
        }
        notes_[entry->second].push_back({note, input});
        if (const GraceWriting* writing = written_.find(note)) {
            const auto [run, first] = by_voice_.try_emplace({writing->voice, note.started_at}, entry->second);
            if (!first) {
                parents_[root(entry->second)] = root(run->second);
            }
        }
    }

    // In order of onset, of first appearance among equal ones.
    std::vector<GraceGroup> groups() {
        std::vector<std::size_t> joined_into(notes_.size());
        std::vector<std::vector<InputGrace>> joined;
        std::vector<double> anchors;
        for (std::size_t id = 0; id < notes_.size(); ++id) {
            if (root(id) == id) {
                joined_into[id] = joined.size();
                joined.emplace_back();
                anchors.push_back(notes_[id].front().note.started_at);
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
    std::vector<std::vector<InputGrace>> notes_;  // per hand and onset, in input order
    std::vector<std::size_t> parents_;
};

std::vector<GraceGroup> collect_grace_groups(const std::vector<NoteEvent>& notes, const WrittenGraceNotes& written) {
    GraceGrouping grouping(written);
    for (std::size_t input = 0; input < notes.size(); ++input) {
        if (is_grace_note(notes[input], written)) {
            grouping.add(notes[input], input);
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
        remove_group_notes(group);
        const double wanted = grace_duration * static_cast<double>(group.step_count());
        double earliest = 0.0;
        for (const Hand& hand : group.hands) {
            earliest = std::max(earliest, earliest_grace_start(hands_[hand], group.anchor));
        }
        if (group.anchor - earliest > SAME_ONSET_TOLERANCE_SECONDS) {
            const double start = std::max(earliest, group.anchor - wanted);
            for (const Hand& hand : group.hands) {
                clear_window(hands_[hand], {group.anchor, start, struck_keys(group, hand)});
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

    static std::optional<double> previous_attack(const HandNotes& hand, double anchor) {
        const auto next = hand.attacks.lower_bound(anchor - SAME_ONSET_TOLERANCE_SECONDS);
        return next == hand.attacks.begin() ? std::nullopt : std::optional(*std::prev(next));
    }

    // Half the time since the hand's previous attack; with none, the time
    // back to the lesson's start.
    static double earliest_grace_start(const HandNotes& hand, double anchor) {
        const auto previous = previous_attack(hand, anchor);
        return previous ? *previous + (anchor - *previous) * (1.0 - GRACE_SHARE_OF_NEIGHBOUR) : 0.0;
    }

    // Where the group's notes are shown: at its onset, or those ending their
    // measure with their hand's previous attack.
    std::vector<double> shown_at(const GraceGroup& group) const {
        std::vector<double> shown;
        for (const GraceEntry& entry : group.entries) {
            const auto hand = hands_.find(entry.note.hand);
            shown.push_back(entry.ends_measure && hand != hands_.end()
                                ? previous_attack(hand->second, group.anchor).value_or(group.anchor)
                                : group.anchor);
        }
        return shown;
    }

    // The group's notes in steps of equal length from `start` to `end`; one
    // tied on sounds as long as its tie.
    void place_steps(const GraceGroup& group, double start, double end) {
        const std::size_t count = group.step_count();
        const double step = (end - start) / static_cast<double>(count);
        const std::vector<double> shown = shown_at(group);
        for (std::size_t i = 0; i < group.entries.size(); ++i) {
            const GraceEntry& entry = group.entries[i];
            const double onset = start + static_cast<double>(entry.step) * step;
            const double release =
                entry.step + 1 == count ? end : start + static_cast<double>(entry.step + 1) * step;
            const NoteEvent& grace = entry.note;
            const double tied_end = written_end(grace) > grace.started_at ? written_end(grace) : release;
            add(grace.with_started_at(onset).with_ended_at(std::max(release, tied_end)).with_notation_started_at(shown[i]),
                true);
        }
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

    // They are re-added at their realised times. No group before has
    // changed them: those stood earlier, or in other hands.
    void remove_group_notes(const GraceGroup& group) {
        for (const GraceEntry& entry : group.entries) {
            hands_[entry.note.hand].by_onset.erase({entry.note.started_at, entry.input});
            working_[entry.input].reset();
        }
    }

    // The time a group's grace notes take in one hand, and the keys they strike there.
    struct Window {
        double anchor;
        double start;
        std::vector<int> struck;
    };

    static std::vector<int> struck_keys(const GraceGroup& group, const Hand& hand) {
        std::vector<int> keys;
        for (const GraceEntry& entry : group.entries) {
            if (entry.note.hand == hand) {
                keys.push_back(entry.note.pitch);
            }
        }
        return keys;
    }

    // A note held on past the group's onset (another voice's, which the hand
    // keeps down) sounds through the grace notes, unless one strikes its key.
    static bool held_through(const NoteEvent& note, const Window& window) {
        return written_end(note) > window.anchor + SAME_ONSET_TOLERANCE_SECONDS &&
               std::ranges::find(window.struck, note.pitch) == window.struck.end();
    }

    // Cuts notes started before the window at its start, but those held
    // through it, and leaves out those started inside it (which no attack
    // is); only notes starting within the hand's longest note before the
    // window can reach into it.
    void clear_window(HandNotes& hand, const Window& window) {
        const double earliest_reaching = window.start - (hand.longest + LENGTH_ROUNDING_MARGIN_SECONDS);
        auto position = hand.by_onset.lower_bound({window.anchor - SAME_ONSET_TOLERANCE_SECONDS, 0});
        while (position != hand.by_onset.begin() && std::prev(position)->first >= earliest_reaching) {
            const auto previous = std::prev(position);
            const NoteEvent& note = *working_[previous->second];
            if (!(written_end(note) > window.start)) {
                position = previous;
            } else if (note.started_at < window.start) {
                if (!held_through(note, window)) {
                    working_[previous->second] = note.with_ended_at(window.start);
                }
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

}  // namespace

void WrittenGraceNotes::add(int written_note, GraceWriting writing) {
    writings_.insert_or_assign(written_note, std::move(writing));
}

const GraceWriting* WrittenGraceNotes::find(const NoteEvent& note) const {
    if (!note.written_note) {
        return nullptr;
    }
    const auto found = writings_.find(*note.written_note);
    return found != writings_.end() ? &found->second : nullptr;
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

}  // namespace cantaro::practice
