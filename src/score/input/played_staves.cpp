#include "score/input/played_staves.hpp"

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "practice/musicxml/score.hpp"
#include "practice/musicxml/score_reader.hpp"
#include "practice/musicxml/structure.hpp"
#include "score/input/score_parts.hpp"
#include "score/xml/xml_tree.hpp"

namespace cantaro::score {
namespace {

using practice::musicxml::STAFF_PART_MARKER;

// For each part written on several staves of which the lesson leaves some
// out, the new number of each staff it plays.
using StaffNumbers = std::map<std::string, std::map<int, int>>;

StaffNumbers played_staves(const practice::musicxml::Score& score) {
    std::map<std::string, std::set<int>> written;
    std::map<std::string, std::set<int>> played;
    const auto hands = practice::musicxml::part_hands(score);
    for (const auto& part : score.parts()) {
        if (!part->staff()) {
            continue;
        }
        const std::string id = part->id().substr(0, part->id().rfind(STAFF_PART_MARKER));
        written[id].insert(*part->staff());
        if (hands.contains(part.get())) {
            played[id].insert(*part->staff());
        }
    }
    StaffNumbers numbers;
    for (const auto& [id, staves] : played) {
        if (staves.size() == written[id].size()) {
            continue;
        }
        int number = 0;
        for (const int staff : staves) {
            numbers[id][staff] = ++number;
        }
    }
    return numbers;
}

void renumber(pugi::xml_node element, int number) {
    if (pugi::xml_node staff = child_named(element, "staff")) {
        staff.text().set(number);
    }
}

// The first note of the chord at hand, where it was taken out, and the
// forward that stands for it (none for a grace note).
struct LeftOutHead {
    bool left_out = false;
    pugi::xml_node forward;
};

// One measure of a part kept to the staves the lesson plays.
class MeasureStaves {
public:
    explicit MeasureStaves(const std::map<int, int>& numbers) : numbers_(numbers) {}

    void keep(pugi::xml_node measure) const {
        std::vector<pugi::xml_node> elements(measure.children().begin(), measure.children().end());
        LeftOutHead head;
        for (pugi::xml_node& element : elements) {
            const std::string_view name = local_name(element);
            if (name == "note") {
                keep_note(measure, element, head);
            } else if (name == "attributes") {
                keep_attributes(element);
            } else if (name == "direction" || name == "harmony" || name == "figured-bass") {
                keep_staff_element(measure, element);
            }
        }
    }

private:
    std::optional<int> played(int staff) const {
        const auto found = numbers_.find(staff);
        return found == numbers_.end() ? std::nullopt : std::optional(found->second);
    }

    // A chord whose first note is taken out starts at its first note kept,
    // which the forward standing for the chord then gives way to.
    void keep_note(pugi::xml_node measure, pugi::xml_node note, LeftOutHead& head) const {
        const pugi::xml_node chord = child_named(note, "chord");
        if (!chord) {
            head = {};
        }
        if (const auto number = played(staff_of(note))) {
            renumber(note, *number);
            if (chord && head.left_out) {
                note.remove_child(chord);
                measure.remove_child(head.forward);
                head = {};
            }
            return;
        }
        if (!chord) {
            head.left_out = true;
            const pugi::xml_node duration = child_named(note, "duration");
            if (duration && !child_named(note, "grace")) {
                const std::string prefix =
                    std::string(note.name()).substr(0, std::string(note.name()).size() - 4);
                head.forward = measure.insert_child_before((prefix + "forward").c_str(), note);
                head.forward.append_copy(duration);
            }
        }
        measure.remove_child(note);
    }

    void keep_staff_element(pugi::xml_node measure, pugi::xml_node element) const {
        if (!child_named(element, "staff")) {
            return;
        }
        if (const auto number = played(staff_of(element))) {
            renumber(element, *number);
        } else {
            measure.remove_child(element);
        }
    }

    // Staves, and the clefs, keys, times and details of one staff.
    void keep_attributes(pugi::xml_node attributes) const {
        std::vector<pugi::xml_node> children(attributes.children().begin(), attributes.children().end());
        for (pugi::xml_node& child : children) {
            if (local_name(child) == "staves") {
                child.text().set(static_cast<int>(numbers_.size()));
                continue;
            }
            pugi::xml_attribute number = child.attribute("number");
            if (!number || local_name(child) == "part-symbol") {
                continue;
            }
            if (const auto kept = played(number.as_int())) {
                number.set_value(*kept);
            } else {
                attributes.remove_child(child);
            }
        }
    }

    const std::map<int, int>& numbers_;
};

}  // namespace

void keep_played_staves(const pugi::xml_node& root) {
    StaffNumbers numbers;
    try {
        numbers = played_staves(*practice::musicxml::read_score_from_bytes(serialize_xml(root)));
    } catch (const std::exception&) {
        return;  // a score the lesson cannot read has no hands to show
    }
    if (numbers.empty()) {
        return;
    }
    for (const auto& [part, measures] : measures_by_part(root)) {
        const auto staves = numbers.find(part);
        if (staves == numbers.end()) {
            continue;
        }
        const MeasureStaves kept(staves->second);
        for (const pugi::xml_node& measure : measures) {
            kept.keep(measure);
        }
    }
}

}  // namespace cantaro::score
