#pragma once

#include <string_view>
#include <vector>

#include "foundation/models.hpp"
#include "practice/musicxml/notation_library.hpp"

namespace cantaro::practice {

// Appends to `notes` the notes one ornamented written note is played as
// ("chromatic_turn", "turn", "inverted_mordent", "trill", "long_trill"; any
// other type plays as a trill of the library's default note length), laid out
// inside the note's written time. Every copy keeps the written onset as
// `notation_started_at`. A note without length is appended unchanged.
// Except for the chromatic turn, the notes come from the library's ornament
// realised on `source_pitch` (the written pitch of `event.pitch`) against a key
// signature of `key_signature` sharps.
void append_realized_ornament(std::vector<NoteEvent>& notes, const NoteEvent& event,
                              std::string_view ornament_type, int key_signature,
                              const musicxml::ExpressionsFacility& expressions_module,
                              const musicxml::KeyFacility& key_module,
                              const musicxml::NoteFacility& note_module, const musicxml::Pitch& source_pitch);

}  // namespace cantaro::practice
