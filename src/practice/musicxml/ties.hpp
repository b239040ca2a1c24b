#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/models.hpp"

namespace cantaro::practice {

// Hand, voice identity and MIDI pitch; an absent hand or voice is a value of its own.
using TieKey = std::tuple<std::optional<std::string>, std::optional<std::string>, int>;

// Open tie chains: key -> index in the growing note list of the chain's note.
using ActiveTies = std::map<TieKey, std::size_t>;

// How far a tied note may start from the end of its chain's note and still
// continue it: exported durations are sometimes rounded a little.
inline constexpr double TIE_CONTINUATION_TOLERANCE_SECONDS = 0.01;

// Appends `event`, or merges it into the open chain of `key` so that a tie
// chain sounds as one note. `tie_type` is the written "start", "continue" or
// "stop"; anything else (or absent) is an untied note. A tied note continues
// the chain only when it starts where the chain's note ends; otherwise that
// chain was left open by mistake, is closed, and the note is handled as if
// no chain were open for its key.
void append_tied_note(std::vector<NoteEvent>& notes, ActiveTies& active_ties, const TieKey& key,
                      const NoteEvent& event, const std::optional<std::string>& tie_type);

}  // namespace cantaro::practice
