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
std::map<TieKey, OpenTie>::iterator continued_chain(const std::vector<NoteEvent>& notes,
                                                    ActiveTies& active_ties, const TieKey& key,
                                                    const NoteEvent& event, const TiePlace& place) {
    auto& open = active_ties.open;
    if (const auto own = open.find(key); own != open.end()) {
        return continues_chain(notes.at(own->second.note), own->second, event, place) ? own : open.end();
    }
    const auto& hand = std::get<0>(key);
    const auto& pitch = std::get<2>(key);
    return std::find_if(open.begin(), open.end(), [&](const auto& chain) {
        return std::get<0>(chain.first) == hand && std::get<2>(chain.first) == pitch &&
               takes_chain_over(notes.at(chain.second.note), event);
    });
}

// A tied note no chain reached that starts right where `event` ends: it
// takes `event` in as its chain's start, which then sounds as one note.
bool takes_in_reached_note(std::vector<NoteEvent>& notes, ActiveTies& active_ties, const TieKey& key,
                           const NoteEvent& event) {
    const auto by_key = active_ties.unreached.find({std::get<0>(key), std::get<2>(key)});
    if (by_key == active_ties.unreached.end()) {
        return false;
    }
    const double end = written_end(event);
    auto& waiting = by_key->second;
    const auto reached = waiting.lower_bound(end - TIE_CONTINUATION_TOLERANCE_SECONDS);
    if (reached == waiting.end() || reached->first > end + TIE_CONTINUATION_TOLERANCE_SECONDS) {
        return false;
    }
    NoteEvent& tied = notes.at(reached->second);
    tied = event.with_ended_at(std::max(written_end(event), written_end(tied)));
    waiting.erase(reached);
    return true;
}

}  // namespace

void append_tied_note(std::vector<NoteEvent>& notes, ActiveTies& active_ties, const TieKey& key,
                      const NoteEvent& event, const std::optional<std::string>& tie_type, const TiePlace& place) {
    const bool continues = tie_type == TIE_CONTINUE;
    const bool stops = tie_type == TIE_STOP;
    auto& open_ties = active_ties.open;
    if (continues || stops) {
        if (const auto open = continued_chain(notes, active_ties, key, event, place);
            open != open_ties.end()) {
            NoteEvent& chain = notes.at(open->second.note);
            chain = chain.with_ended_at(std::max(written_end(chain), written_end(event)));
            const OpenTie continued{open->second.note, place.reach};
            open_ties.erase(open);
            if (continues) {
                open_ties[key] = continued;
            }
            return;
        }
    }
    open_ties.erase(key);
    if ((continues || tie_type == TIE_START) && takes_in_reached_note(notes, active_ties, key, event)) {
        return;
    }
    notes.push_back(event);
    if (continues || tie_type == TIE_START) {
        open_ties[key] = OpenTie{notes.size() - 1, place.reach};
    }
    if (continues || stops) {
        active_ties.unreached[{std::get<0>(key), std::get<2>(key)}].emplace(event.started_at,
                                                                            notes.size() - 1);
    }
}

}  // namespace cantaro::practice
