/*
 * Groups a score's measures by part, whichever of the two the root nests outermost, and reads the
 * staff an element names by the lesson reader's rule.
 */
#include "score/input/score_parts.hpp"

#include "practice/musicxml/element_reading.hpp"
#include "practice/musicxml/score_reader.hpp"
#include "score/xml/xml_tree.hpp"

namespace cantaro::score {

std::map<std::string, std::vector<pugi::xml_node>> measures_by_part(const pugi::xml_node& root) {
    std::map<std::string, std::vector<pugi::xml_node>> measures;
    for (const pugi::xml_node& child : root.children()) {
        if (local_name(child) == "part") {
            // Parts with the same id, or with none (the empty key), run together into one list; a
            // part without measures still gets an empty one.
            auto& part = measures[child.attribute("id").value()];
            for (const pugi::xml_node& measure : child.children()) {
                if (local_name(measure) == "measure") {
                    part.push_back(measure);
                }
            }
        } else if (local_name(child) == "measure") {
            for (const pugi::xml_node& part : child.children()) {
                if (local_name(part) == "part") {
                    // A part absent from a measure adds nothing, so its later entries stand at
                    // lower indexes than their measures.
                    measures[part.attribute("id").value()].push_back(part);
                }
            }
        }
    }
    return measures;
}

int staff_of(const pugi::xml_node& element) {
    return practice::musicxml::written_staff(practice::musicxml::text_of(child_named(element, "staff")),
                                             practice::musicxml::MAX_STAVES_PER_PART);
}

}  // namespace cantaro::score
