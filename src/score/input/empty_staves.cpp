/*
 * Edits a score's part list in place: sound settings are removed, then pairs of part-group marks
 * are put around single parts and at last around the whole list. New group numbers come from one
 * counter, which reads the existing groups before any mark is added. The enclosing group must come
 * last, so that its marks stand outside the braces.
 */
#include "score/input/empty_staves.hpp"

#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "practice/musicxml/score_text.hpp"
#include "score/input/library_staves.hpp"
#include "score/xml/xml_tree.hpp"

namespace cantaro::score {
namespace {

// The element name with the namespace prefix of `beside`, if it has one.
std::string named_like(const pugi::xml_node& beside, std::string_view name) {
    // Beside "m:part-list", the name "part-group" becomes "m:part-group"; without a colon the name
    // is returned as it is.
    const std::string_view full = beside.name();
    const std::size_t colon = full.find(':');
    return (colon == std::string_view::npos ? std::string() : std::string(full.substr(0, colon + 1))) +
           std::string(name);
}

// The matches are gathered before the caller acts on them, so it can remove children from the
// parent while looping over the result.
std::vector<pugi::xml_node> children_of(const pugi::xml_node& parent, std::string_view name) {
    std::vector<pugi::xml_node> children;
    for (const pugi::xml_node& child : parent.children()) {
        if (local_name(child) == name) {
            children.push_back(child);
        }
    }
    return children;
}

void drop_sound_settings(const pugi::xml_node& part_list) {
    for (const pugi::xml_node& score_part : children_of(part_list, "score-part")) {
        for (const pugi::xml_node& instrument : children_of(score_part, "midi-instrument")) {
            pugi::xml_node(score_part).remove_child(instrument);
        }
    }
}

// Numbers for new groups, none of them a number the list's groups have.
class GroupNumbers {
public:
    // Leaves last_ at the highest number in use: groups 1 and 3 make next() return "4", and a list
    // without groups starts at "1". Numbers that cannot be read are passed over.
    explicit GroupNumbers(const pugi::xml_node& part_list) {
        for (const pugi::xml_node& group : children_of(part_list, "part-group")) {
            const auto number = practice::musicxml::parse_integer(group.attribute("number").value());
            if (number && *number > last_ && *number < MOST_GROUPS) {
                last_ = *number;
            }
        }
    }

    std::string next() { return std::to_string(++last_); }

private:
    // Far beyond any list's groups; a number past it is not counted on.
    static constexpr long long MOST_GROUPS = std::numeric_limits<int>::max() / 2;
    long long last_ = 0;
};

// A null `before` stands for the end of the list, where the mark is appended.
pugi::xml_node group_mark(pugi::xml_node part_list, const pugi::xml_node& before, const char* type,
                          const std::string& number) {
    const std::string name = named_like(part_list, "part-group");
    pugi::xml_node mark = before ? part_list.insert_child_before(name.c_str(), before)
                                 : part_list.append_child(name.c_str());
    mark.append_attribute("type").set_value(type);
    mark.append_attribute("number").set_value(number.c_str());
    return mark;
}

// Puts the list's children from `first` to `last` in a group of the symbol.
void enclose(pugi::xml_node part_list, const pugi::xml_node& first, const pugi::xml_node& last,
             const char* symbol, GroupNumbers& numbers) {
    // The start and stop marks share this number, which is what pairs them.
    const std::string number = numbers.next();
    group_mark(part_list, first, "start", number)
        .append_child(named_like(part_list, "group-symbol").c_str())
        .text()
        .set(symbol);
    // When `last` is the list's final child, its next sibling is null and the stop mark goes to
    // the end.
    group_mark(part_list, last.next_sibling(), "stop", number);
}

// The parts of several staves that no group holds, which the library gives a
// brace of their own only while no group stands around them.
std::vector<pugi::xml_node> ungrouped_staves(const pugi::xml_node& part_list, const std::map<std::string, int>& staves) {
    std::vector<pugi::xml_node> ungrouped;
    // Holds the numbers of the groups begun and not yet stopped, as text, since groups may overlap
    // or nest. A mark without a number counts as "1" for start and stop alike. A part is outside
    // all groups only while this set is empty.
    std::set<std::string> open;
    for (const pugi::xml_node& child : part_list.children()) {
        const std::string_view name = local_name(child);
        const std::string number = child.attribute("number").as_string("1");
        if (name == "part-group" && std::string_view(child.attribute("type").value()) == "start") {
            open.insert(number);
        } else if (name == "part-group") {
            open.erase(number);
        } else if (name == "score-part" && open.empty()) {
            const auto part = staves.find(child.attribute("id").value());
            if (part != staves.end() && part->second > 1) {
                ungrouped.push_back(child);
            }
        }
    }
    return ungrouped;
}

}  // namespace

void let_empty_staves_go(const pugi::xml_node& root) {
    const pugi::xml_node part_list = child_named(root, "part-list");
    if (!part_list.first_child() || staff_count(root) <= STAVES_ALWAYS_SHOWN) {
        return;
    }
    drop_sound_settings(part_list);
    GroupNumbers numbers(part_list);
    // The list of parts is complete before the first brace is inserted, so the new marks cannot
    // change which parts count as ungrouped.
    for (const pugi::xml_node& part : ungrouped_staves(part_list, part_staff_counts(root))) {
        enclose(part_list, part, part, "brace", numbers);
    }
    // The first and last children are looked up only now, so they may be marks just added. With no
    // groups before, P1 of two staves and P2 of one give: start 2, start 1, P1, stop 1, P2, stop
    // 2.
    enclose(part_list, part_list.first_child(), part_list.last_child(), "none", numbers);
}

}  // namespace cantaro::score
