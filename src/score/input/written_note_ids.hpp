#pragma once

// The ids by which the engraving names the written notes of a score, so that
// a lesson note finds its own engraved element (see
// practice::musicxml::WrittenNoteNumbers).

#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace cantaro::score {

// The id of the written note with this number.
std::string written_note_id(int number);
// The written note an engraved element id names (a later pass's id too);
// none for any other id.
std::optional<int> written_note_of(std::string_view element_id);

// Gives every <note> element below the root the id of its written note, in
// place of any id it had.
void mark_written_notes(const pugi::xml_node& root);

}  // namespace cantaro::score
