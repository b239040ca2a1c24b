/*
 * Numbers a document's notes in one walk and finds a note's number again by its node's hash value,
 * which is the same for handles to the same node. Lookups change cached state although they are
 * const.
 */
#include "practice/musicxml/written_notes.hpp"

#include <algorithm>

namespace cantaro::practice::musicxml {

WrittenNoteNumbers::WrittenNoteNumbers(const pugi::xml_node& root) {
    for_each_written_note(root, [&](const pugi::xml_node& note, int) { nodes_.push_back(note.hash_value()); });
}

std::optional<int> WrittenNoteNumbers::of(const pugi::xml_node& note) const {
    const std::size_t node = note.hash_value();
    if (next_ < nodes_.size() && nodes_[next_] == node) {
        return static_cast<int>(next_++);
    }
    if (by_node_.empty()) {
        by_node_.reserve(nodes_.size());
        for (std::size_t number = 0; number < nodes_.size(); ++number) {
            by_node_.emplace_back(nodes_[number], static_cast<int>(number));
        }
        std::ranges::sort(by_node_);
    }
    const auto found = std::ranges::lower_bound(by_node_, node, {}, &std::pair<std::size_t, int>::first);
    if (found == by_node_.end() || found->first != node) {
        return std::nullopt;
    }
    // Reading in order can resume from any note: once number 5 is found here, number 6 is matched
    // without a search.
    next_ = static_cast<std::size_t>(found->second) + 1;
    return found->second;
}

}  // namespace cantaro::practice::musicxml
