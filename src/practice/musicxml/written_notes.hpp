#pragma once

// The written notes of a score document, numbered in document order. A
// lesson note carries the number of the <note> element it is read from, and
// the engraving names that element by the same number, so that the two meet
// without either's timing.

#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>

#include <pugixml.hpp>

namespace cantaro::practice::musicxml {

// Calls visit(note, number) for every <note> element below `root`, in
// document order, numbered from 0.
template <typename Visit>
void for_each_written_note(const pugi::xml_node& root, Visit visit) {
    int number = 0;
    for (pugi::xml_node node = root.first_child(); node && node != root;) {
        if (node.type() == pugi::node_element && std::string_view(node.name()) == "note") {
            visit(node, number++);
        }
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node != root && !node.next_sibling()) {
            node = node.parent();
        }
        if (node != root) {
            node = node.next_sibling();
        }
    }
}

// The number of each <note> element of one parsed document.
class WrittenNoteNumbers {
public:
    explicit WrittenNoteNumbers(const pugi::xml_node& root);

    // None for a node that is no <note> of the document.
    std::optional<int> of(const pugi::xml_node& note) const;

private:
    std::unordered_map<std::size_t, int> numbers_;
};

}  // namespace cantaro::practice::musicxml
