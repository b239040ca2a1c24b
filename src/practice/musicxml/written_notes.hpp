#pragma once

// The written notes of a score document, numbered in document order. A
// lesson note carries the number of the <note> element it is read from, and
// the engraving names that element by the same number, so that the two meet
// without either's timing.

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

namespace cantaro::practice::musicxml {

// Calls visit(note, number) for every <note> element of the measures below
// `root` (of a part-wise or a time-wise score), in document order, numbered
// from 0. Only the elements that hold a score's notes are walked into: its
// parts and measures.
template <typename Visit>
void for_each_written_note(const pugi::xml_node& root, Visit visit) {
    int number = 0;
    for (pugi::xml_node node = root.first_child(); node && node != root;) {
        const std::string_view name = node.type() == pugi::node_element ? node.name() : "";
        if (name == "note") {
            visit(node, number++);
        }
        if ((name == "part" || name == "measure") && node.first_child()) {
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

// The number of each <note> element of one parsed document, for one
// reader at a time.
class WrittenNoteNumbers {
public:
    explicit WrittenNoteNumbers(const pugi::xml_node& root);

    // None for a node that is no <note> of the document.
    std::optional<int> of(const pugi::xml_node& note) const;

private:
    // Each note's node, by its number.
    std::vector<std::size_t> nodes_;
    // The number after the last one found: a reader of a part-wise score asks
    // for the notes in their order, and finds each there at once.
    mutable std::size_t next_ = 0;
    // Each note's node with its number, in the order of the nodes, which a
    // lookup halves; made when a note is first asked for out of order.
    mutable std::vector<std::pair<std::size_t, int>> by_node_;
};

}  // namespace cantaro::practice::musicxml
