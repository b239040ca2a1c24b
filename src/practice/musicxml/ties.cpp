#include "practice/musicxml/ties.hpp"

#include <algorithm>
#include <cmath>

#include "practice/musicxml/note_shaping.hpp"

namespace cantaro::practice {
namespace {

constexpr const char* TIE_START = "start";
constexpr const char* TIE_CONTINUE = "continue";
constexpr const char* TIE_STOP = "stop";

bool starts_where_chain_ends(const NoteEvent& chain, const NoteEvent& event) {
    return std::abs(event.started_at - written_end(chain)) <= TIE_CONTINUATION_TOLERANCE_SECONDS;
}

}  // namespace

void append_tied_note(std::vector<NoteEvent>& notes, ActiveTies& active_ties, const TieKey& key,
                      const NoteEvent& event, const std::optional<std::string>& tie_type) {
    const bool continues = tie_type == TIE_CONTINUE;
    const bool stops = tie_type == TIE_STOP;
    if (const auto open = active_ties.find(key); (continues || stops) && open != active_ties.end()) {
        NoteEvent& chain = notes.at(open->second);
        if (starts_where_chain_ends(chain, event)) {
            chain = chain.with_ended_at(std::max(written_end(chain), written_end(event)));
            if (stops) {
                active_ties.erase(open);
            }
            return;
        }
        active_ties.erase(open);
    }
    notes.push_back(event);
    if (continues || tie_type == TIE_START) {
        active_ties[key] = notes.size() - 1;
    }
}

}  // namespace cantaro::practice
