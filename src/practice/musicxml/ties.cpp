#include "practice/musicxml/ties.hpp"

#include <algorithm>
#include <cmath>

#include "practice/musicxml/note_shaping.hpp"

namespace cantaro::practice {
namespace {

constexpr const char* TIE_START = "start";
constexpr const char* TIE_CONTINUE = "continue";
constexpr const char* TIE_STOP = "stop";

bool continues_chain(const NoteEvent& chain, const OpenTie& open, const NoteEvent& event, const TiePlace& place) {
    if (event.started_at < chain.started_at - TIE_CONTINUATION_TOLERANCE_SECONDS) {
        return false;
    }
    const bool joins_or_overlaps = event.started_at <= written_end(chain) + TIE_CONTINUATION_TOLERANCE_SECONDS;
    return joins_or_overlaps || place.measure <= open.reach;
}

// A note of another voice takes a chain over only right where the chain's
// note ends: a held note the score ties into a second voice of the hand.
bool takes_chain_over(const NoteEvent& chain, const NoteEvent& event) {
    return std::abs(event.started_at - written_end(chain)) <= TIE_CONTINUATION_TOLERANCE_SECONDS;
}

// The open chain a tied note continues: its own voice's, or, when its voice
// has none, one of another voice of its hand and pitch that it takes over.
ActiveTies::iterator continued_chain(const std::vector<NoteEvent>& notes, ActiveTies& active_ties, const TieKey& key,
                                     const NoteEvent& event, const TiePlace& place) {
    if (const auto own = active_ties.find(key); own != active_ties.end()) {
        return continues_chain(notes.at(own->second.note), own->second, event, place) ? own : active_ties.end();
    }
    const auto& hand = std::get<0>(key);
    const auto& pitch = std::get<2>(key);
    return std::find_if(active_ties.begin(), active_ties.end(), [&](const auto& open) {
        return std::get<0>(open.first) == hand && std::get<2>(open.first) == pitch &&
               takes_chain_over(notes.at(open.second.note), event);
    });
}

}  // namespace

void append_tied_note(std::vector<NoteEvent>& notes, ActiveTies& active_ties, const TieKey& key,
                      const NoteEvent& event, const std::optional<std::string>& tie_type, const TiePlace& place) {
    const bool continues = tie_type == TIE_CONTINUE;
    const bool stops = tie_type == TIE_STOP;
    if (continues || stops) {
        if (const auto open = continued_chain(notes, active_ties, key, event, place); open != active_ties.end()) {
            NoteEvent& chain = notes.at(open->second.note);
            chain = chain.with_ended_at(std::max(written_end(chain), written_end(event)));
            const OpenTie continued{open->second.note, place.reach};
            active_ties.erase(open);
            if (continues) {
                active_ties[key] = continued;
            }
            return;
        }
    }
    active_ties.erase(key);
    notes.push_back(event);
    if (continues || tie_type == TIE_START) {
        active_ties[key] = OpenTie{notes.size() - 1, place.reach};
    }
}

}  // namespace cantaro::practice
