#include "practice/musicxml/written_notes.hpp"

namespace cantaro::practice::musicxml {

WrittenNoteNumbers::WrittenNoteNumbers(const pugi::xml_node& root) {
    for_each_written_note(root, [&](const pugi::xml_node& note, int number) {
        numbers_.emplace(note.hash_value(), number);
    });
}

std::optional<int> WrittenNoteNumbers::of(const pugi::xml_node& note) const {
    const auto found = numbers_.find(note.hash_value());
    return found == numbers_.end() ? std::nullopt : std::optional(found->second);
}

}  // namespace cantaro::practice::musicxml
