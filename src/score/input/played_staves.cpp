#include "score/input/played_staves.hpp"

#include <exception>
#include <map>
#include <set>
#include <string>

#include "practice/musicxml/piano_hands.hpp"
#include "practice/musicxml/score.hpp"
#include "practice/musicxml/score_reader.hpp"
#include "score/input/score_parts.hpp"
#include "score/xml/xml_tree.hpp"

namespace cantaro::score {
namespace {

// The staves the lesson plays of each part, by written part identifier
// (staff 1 alone for a part on one staff); a part it plays nothing of has
// none, and a lesson that plays nothing gives no parts.
std::map<std::string, std::set<int>> played_staves(const practice::musicxml::Score& score) {
    const practice::musicxml::PianoHands hands(score);
    std::map<std::string, std::set<int>> played;
    for (const auto& part : score.parts()) {
        std::set<int>& staves = played[part->written_id()];
        if (!hands.unplayed_reason(*part)) {
            staves.insert(part->staff().value_or(1));
        }
    }
    return played;
}

}  // namespace

void mark_unplayed_staves(const pugi::xml_node& root) {
    std::map<std::string, std::set<int>> played;
    try {
        played = played_staves(*practice::musicxml::read_score_from_bytes(serialize_xml(root)));
    } catch (const std::exception&) {
        return;  // a score the lesson cannot read has no hands to show
    }
    for (const auto& [part, measures] : measures_by_part(root)) {
        const auto staves = played.find(part);
        if (staves == played.end()) {
            continue;
        }
        for (const pugi::xml_node& measure : measures) {
            for (pugi::xml_node element : measure.children()) {
                if (local_name(element) == "note" && !staves->second.contains(staff_of(element))) {
                    set_attribute(element, "color", UNPLAYED_NOTE_COLOR);
                }
            }
        }
    }
}

}  // namespace cantaro::score
