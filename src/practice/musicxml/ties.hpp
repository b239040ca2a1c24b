#pragma once

#include <cstddef>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "foundation/models.hpp"

namespace cantaro::practice {

// Hand, voice identity and MIDI pitch; an absent hand or voice is a value of its own.
using TieKey = std::tuple<std::optional<std::string>, std::optional<std::string>, int>;

// Where a tied note lies in the performed order of measures: the position of
// its measure, and the last position a later note may start in and still
// continue its chain (the next measure, or its own measure when the
// performance jumps back after it).
struct TiePlace {
    std::size_t measure = 0;
    std::size_t reach = 0;

    bool operator==(const TiePlace&) const = default;
};

// A note outside any measure: its chain continues only where its note ends.
inline constexpr TiePlace UNPLACED{std::numeric_limits<std::size_t>::max(), 0};

// An open tie chain: the index in the growing note list of the chain's note,
// and the last measure position its next tied note may start in.
struct OpenTie {
    std::size_t note = 0;
    std::size_t reach = 0;

    bool operator==(const OpenTie&) const = default;
};

// The tie chains open while a lesson's notes are read, and the tied notes
// that no chain had reached when they were read, by hand and pitch at their
// onsets: a tie written later, in a voice after theirs, may still reach them.
struct ActiveTies {
    std::map<TieKey, OpenTie> open;
    std::map<std::pair<std::optional<std::string>, int>, std::multimap<double, std::size_t>> unreached;
};

// How far a tied note may start from the end of its chain's note (or before
// the chain's first onset) and still continue it: exported durations are
// sometimes rounded a little.
inline constexpr double TIE_CONTINUATION_TOLERANCE_SECONDS = 0.01;

// Appends `event`, or merges it into the open chain of `key` so that a tie
// chain sounds as one note. `tie_type` is the written "start", "continue" or
// "stop"; anything else (or absent) is an untied note. A tied note continues
// the chain when it starts no earlier than the chain's first onset and either
// where the chain's note ends (or inside it), or anywhere up to the end of the
// measure after the chain's last note: exporters tie over other notes of the
// voice. Otherwise that chain was left open by mistake, is closed, and the
// note is handled as if no chain were open for its key. A note struck again
// on the key without continuing the chain closes it too. A tied note whose
// voice has no open chain continues the chain of another voice of its hand
// and pitch that ends right where it starts: the score ties the note into
// the other voice. The same holds the other way round: a note that starts
// a tie and ends right where a tied note of its hand and pitch that no chain
// reached starts (one of a voice written before its own) takes that note
// over, which then sounds from the tie's start.
void append_tied_note(std::vector<NoteEvent>& notes, ActiveTies& active_ties, const TieKey& key,
                      const NoteEvent& event, const std::optional<std::string>& tie_type, const TiePlace& place);

}  // namespace cantaro::practice
