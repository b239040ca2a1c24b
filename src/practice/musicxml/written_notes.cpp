#include "practice/musicxml/written_notes.hpp"

#include <algorithm>

namespace cantaro::practice::musicxml {

WrittenNoteNumbers::WrittenNoteNumbers(const pugi::xml_node& root) {
    for_each_written_note(root, [&](const pugi::xml_node& note, int number) {
        numbers_.emplace_back(note.hash_value(), number);
    });
    // The reader's nodes lie mostly in document order already.
    if (!std::ranges::is_sorted(numbers_)) {
        std::ranges::sort(numbers_);
    }
}

std::optional<int> WrittenNoteNumbers::of(const pugi::xml_node& note) const {
    const std::size_t key = note.hash_value();
    const auto found = std::ranges::lower_bound(numbers_, key, {}, &std::pair<std::size_t, int>::first);
    return found == numbers_.end() || found->first != key ? std::nullopt : std::optional(found->second);
}

}  // namespace cantaro::practice::musicxml
