/*
 * Numbers the written notes through their ids and reads the number back from an id, also from one
 * the library extended for a later pass.
 */
#include "score/input/written_note_ids.hpp"

#include <charconv>

#include "practice/musicxml/written_notes.hpp"
#include "score/xml/xml_tree.hpp"

namespace cantaro::score {
namespace {

// No id the library makes of its own starts so.
constexpr std::string_view WRITTEN_NOTE_PREFIX = "cn-";
// What the library appends to the ids of a note's later passes.
constexpr std::string_view PASS_MARK = "-rend";

}  // namespace

std::string written_note_id(int number) { return std::string(WRITTEN_NOTE_PREFIX) + std::to_string(number); }

std::optional<int> written_note_of(std::string_view element_id) {
    if (!element_id.starts_with(WRITTEN_NOTE_PREFIX)) {
        return std::nullopt;
    }
    const std::string_view digits = element_id.substr(WRITTEN_NOTE_PREFIX.size());
    int number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // For "cn-12-rend2" parsing stops at the second hyphen: number is 12 and rest "-rend2". What
    // follows the pass mark is not checked.
    const std::string_view rest(end, static_cast<std::size_t>(digits.data() + digits.size() - end));
    // from_chars accepts a minus sign, so "cn--3" gives -3 and is refused here, as are "cn-12a"
    // and a number too large for int.
    if (error != std::errc{} || number < 0 || end == digits.data() || (!rest.empty() && !rest.starts_with(PASS_MARK))) {
        return std::nullopt;
    }
    return number;
}

void mark_written_notes(const pugi::xml_node& root) {
    practice::musicxml::for_each_written_note(root, [](pugi::xml_node note, int number) {
        set_attribute(note, "id", written_note_id(number).c_str());
    });
}

}  // namespace cantaro::score
