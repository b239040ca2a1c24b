/*
 * Works out how many staves each part takes up and which staves, numbered from 1 through the whole
 * score, hold nothing but notes in the unplayed colour. Measures are first grouped by part id.
 * Each part's staff count then serves both as its share of the total and as the offset for the
 * parts listed after it. The text overload parses only when the colour occurs in the text, then
 * hands over to the overload taking a root.
 */
#include "score/input/library_staves.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "practice/musicxml/element_reading.hpp"
#include "practice/musicxml/score_reader.hpp"
#include "practice/musicxml/score_text.hpp"
#include "score/input/played_staves.hpp"
#include "score/input/score_parts.hpp"
#include "score/xml/xml_tree.hpp"

namespace cantaro::score {
namespace {

using PartMeasures = std::map<std::string, std::vector<pugi::xml_node>>;

// The staves a part's attributes give it, at least one.
int part_staves(const std::vector<pugi::xml_node>& measures) {
    // Starting at 1 covers a part with no readable staves element. The largest count in any
    // measure wins, and one above the limit is passed over, not clamped.
    long long staves = 1;
    for (const pugi::xml_node& measure : measures) {
        for (const pugi::xml_node& attributes : measure.children()) {
            if (local_name(attributes) != "attributes") {
                continue;
            }
            const auto written = practice::musicxml::parse_integer(
                practice::musicxml::text_of(child_named(attributes, "staves")));
            if (written && *written <= practice::musicxml::MAX_STAVES_PER_PART) {
                staves = std::max(staves, *written);
            }
        }
    }
    return static_cast<int>(staves);
}

// The parts with music, in the order the library numbers their staves.
std::vector<const std::vector<pugi::xml_node>*> parts_in_order(const pugi::xml_node& root, const PartMeasures& parts) {
    // The pointers refer into `parts`, which must outlive the result. Order comes from the
    // part-list, since the map is sorted by id; an id listed twice keeps its first place only.
    std::vector<const std::vector<pugi::xml_node>*> ordered;
    for (const pugi::xml_node& score_part : child_named(root, "part-list").children()) {
        if (local_name(score_part) != "score-part") {
            continue;
        }
        const auto part = parts.find(score_part.attribute("id").value());
        if (part != parts.end() &&
            std::find(ordered.begin(), ordered.end(), &part->second) == ordered.end()) {
            ordered.push_back(&part->second);
        }
    }
    return ordered;
}

// For each staff of the part, whether every note on it is drawn unplayed;
// none when it has no note.
std::map<int, bool> staves_all_unplayed(const std::vector<pugi::xml_node>& measures) {
    std::map<int, bool> unplayed;
    for (const pugi::xml_node& measure : measures) {
        for (const pugi::xml_node& note : measure.children()) {
            if (local_name(note) != "note") {
                continue;
            }
            const bool grey = std::string_view(note.attribute("color").value()) == UNPLAYED_NOTE_COLOR;
            // emplace leaves an existing entry alone, so the line below can only turn it false:
            // one note in another colour, or with none, settles the staff.
            const auto [entry, first] = unplayed.emplace(staff_of(note), grey);
            entry->second = entry->second && grey;
        }
    }
    return unplayed;
}

}  // namespace

std::map<std::string, int> part_staff_counts(const pugi::xml_node& root) {
    std::map<std::string, int> staves;
    for (const auto& [part, measures] : measures_by_part(root)) {
        staves[part] = part_staves(measures);
    }
    return staves;
}

int staff_count(const pugi::xml_node& root) {
    int staves = 0;
    for (const auto& [part, count] : part_staff_counts(root)) {
        staves += count;
    }
    return staves;
}

std::set<int> unplayed_library_staves(const pugi::xml_node& root) {
    const PartMeasures parts = measures_by_part(root);
    std::set<int> unplayed;
    int before = 0;
    for (const std::vector<pugi::xml_node>* measures : parts_in_order(root, parts)) {
        const int staves = part_staves(*measures);
        for (const auto& [staff, grey] : staves_all_unplayed(*measures)) {
            // A staff number beyond the part's count would land on the next part: staff 3 of a
            // leading two-staff part would give 0 + 3, the second part's first staff.
            if (grey && staff <= staves) {
                unplayed.insert(before + staff);
            }
        }
        // Added even when no staff of the part is unplayed, or later parts would be numbered too
        // low.
        before += staves;
    }
    return unplayed;
}

std::set<int> unplayed_library_staves(std::string_view text) {
    // Most scores have no unplayed staff, and need no second reading.
    if (text.find(UNPLAYED_NOTE_COLOR) == std::string_view::npos) {
        return {};
    }
    // The colour may have been found outside any note, so the parsed notes decide. Text that does
    // not parse gives an empty set.
    const XmlDocument document = parse_xml_or_null(text);
    return document ? unplayed_library_staves(document->document_element()) : std::set<int>{};
}

}  // namespace cantaro::score
