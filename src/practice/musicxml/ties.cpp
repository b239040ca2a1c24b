#include "practice/musicxml/ties.hpp"

#include <algorithm>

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

}  // namespace

void append_tied_note(std::vector<NoteEvent>& notes, ActiveTies& active_ties, const TieKey& key,
                      const NoteEvent& event, const std::optional<std::string>& tie_type, const TiePlace& place) {
    const bool continues = tie_type == TIE_CONTINUE;
    const bool stops = tie_type == TIE_STOP;
    if (const auto open = active_ties.find(key); open != active_ties.end()) {
        NoteEvent& chain = notes.at(open->second.note);
        if ((continues || stops) && continues_chain(chain, open->second, event, place)) {
            chain = chain.with_ended_at(std::max(written_end(chain), written_end(event)));
            if (stops) {
                active_ties.erase(open);
            } else {
                open->second.reach = place.reach;
            }
            return;
        }
        active_ties.erase(open);
    }
    notes.push_back(event);
    if (continues || tie_type == TIE_START) {
        active_ties[key] = OpenTie{notes.size() - 1, place.reach};
    }
}

}  // namespace cantaro::practice
