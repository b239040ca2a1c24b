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

// Appends `event`, or merges it into the open chain of `key` so that a tie
// chain sounds as one note. `tie_type` is the written "start", "continue" or
// "stop"; anything else (or absent) is an untied note.
void append_tied_note(std::vector<NoteEvent>& notes, ActiveTies& active_ties, const TieKey& key,
                      const NoteEvent& event, const std::optional<std::string>& tie_type);

}  // namespace cantaro::practice
