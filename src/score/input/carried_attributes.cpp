/*
 * Remembers the latest element of each lasting kind in a map keyed by kind and staff: take
 * overwrites slots as attributes elements are met, and prepend_to copies the slots into a measure.
 * The map's ordering alone decides the order written. The map holds node handles, not copies, so
 * the source document and the elements taken must still exist when prepend_to runs.
 */
#include "score/input/carried_attributes.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string_view>

#include "practice/musicxml/score_text.hpp"
#include "score/xml/xml_tree.hpp"

namespace cantaro::score {
namespace {

struct Kind {
    std::string_view name;
    bool per_staff;
};

// The kinds that stay in force until another of their kind, in the order
// an attributes element holds them. Footnotes, directives and measure
// styles (a multi-measure rest, slashes) speak of their own measures only.
constexpr std::array<Kind, 9> CARRIED_KINDS{{
    {"divisions", false},
    {"key", true},
    {"time", true},
    {"staves", false},
    {"part-symbol", false},
    {"instruments", false},
    {"clef", true},
    {"staff-details", true},
    {"transpose", true},
}};

// Zero sorts before every real staff number, so {kind, 0} is the lowest slot a kind can have; the
// range erased in take relies on this.
constexpr int EVERY_STAFF = 0;
constexpr int FIRST_STAFF = 1;

std::optional<std::size_t> kind_of(const pugi::xml_node& element) {
    const std::string_view name = local_name(element);
    const auto kind = std::find_if(CARRIED_KINDS.begin(), CARRIED_KINDS.end(),
                                   [&](const Kind& candidate) { return candidate.name == name; });
    return kind == CARRIED_KINDS.end() ? std::nullopt
                                       : std::optional(static_cast<std::size_t>(kind - CARRIED_KINDS.begin()));
}

// A number that is zero, negative or too large for an int counts as not given. Only a clef then
// falls to staff 1; other kinds kept per staff go to the slot for every staff.
int staff_of_attribute(const pugi::xml_node& element, const Kind& kind) {
    if (!kind.per_staff) {
        return EVERY_STAFF;
    }
    const std::optional<long long> number = practice::musicxml::parse_integer(element.attribute("number").value());
    if (number && *number > 0 && *number <= std::numeric_limits<int>::max()) {
        return static_cast<int>(*number);
    }
    return kind.name == "clef" ? FIRST_STAFF : EVERY_STAFF;
}

}  // namespace

void CarriedAttributes::take(const pugi::xml_node& attributes) {
    for (const pugi::xml_node& child : attributes.children()) {
        if (child.type() != pugi::node_element) {
            continue;
        }
        const std::optional<std::size_t> kind = kind_of(child);
        if (!kind) {
            continue;
        }
        const int staff = staff_of_attribute(child, CARRIED_KINDS[*kind]);
        if (staff == EVERY_STAFF) {
            // Clears the kind's whole range of slots, up to the first possible slot of the next
            // kind. A key without a number (kind 1) removes {1, 0}, {1, 1} and {1, 2} before it is
            // stored at {1, 0}. A later key for staff 2 leaves {1, 0} in place and is written
            // after it.
            in_force_.erase(in_force_.lower_bound({*kind, EVERY_STAFF}), in_force_.lower_bound({*kind + 1, EVERY_STAFF}));
        }
        in_force_[{*kind, staff}] = child;
    }
}

// With nothing in force this still adds an attributes element, an empty one; empty() tells
// beforehand.
void CarriedAttributes::prepend_to(pugi::xml_node measure, const std::string& attributes_name) const {
    pugi::xml_node attributes = measure.prepend_child(attributes_name.c_str());
    for (const auto& [slot, element] : in_force_) {
        attributes.append_copy(element);
    }
}

}  // namespace cantaro::score
