#pragma once

#include <string_view>
#include <vector>

#include "foundation/models.hpp"
#include "foundation/records.hpp"
#include "practice/musicxml/score.hpp"

namespace cantaro::practice {

// MIDI numbers of the next letter names above and below a written pitch, each
// with the accidental the key signature gives that letter (the written note's
// own accidental does not carry over).
struct ScaleNeighbours {
    int upper = 0;
    int lower = 0;

    bool operator==(const ScaleNeighbours&) const = default;
};

// `step` is the letter name 'A'..'G'; `key_signature` counts sharps, negative
// for flats. Raises ValidationError for another step.
ScaleNeighbours scale_neighbours(char step, int octave, int key_signature);

// The notes one ornamented written note is played as ("chromatic_turn", "turn",
// "inverted_mordent", "trill", "long_trill"; any other type plays as a plain
// trill of 0.125 s notes), laid out inside the note's written time. Every copy
// keeps the written onset as `notation_started_at`. A note without length comes
// back alone and unchanged.
std::vector<NoteEvent> realize_ornament(const NoteEvent& event, std::string_view ornament_type,
                                        const ScaleNeighbours& neighbours);

// Appends the realised notes of `event` to `notes`; `source_pitch` is the
// written pitch of `event.pitch`, whose letter and octave give the neighbours.
void append_realized_ornament(std::vector<NoteEvent>& notes, const NoteEvent& event, std::string_view ornament_type,
                              int key_signature, const musicxml::Pitch& source_pitch);

}  // namespace cantaro::practice

template <>
struct std::hash<cantaro::practice::ScaleNeighbours> {
    std::size_t operator()(const cantaro::practice::ScaleNeighbours& n) const {
        return cantaro::hash_fields(n.upper, n.lower);
    }
};
