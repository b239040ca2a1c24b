#pragma once

#include <optional>
#include <vector>

#include "practice/musicxml/score.hpp"

namespace cantaro::practice::musicxml {

// A free-standing note to realise ornaments on; its length is settable and
// counted in quarter notes (callers may use any unit consistently).
struct NotationNote {
    Pitch pitch;
    double quarter_length = 1.0;

    bool operator==(const NotationNote&) const = default;
    int midi() const { return pitch.midi(); }
};

// Next letter name above (+1) or below (-1) a pitch, with the alteration the
// key signature of `sharps` gives that letter; the pitch's own accidental does
// not carry over.
Pitch neighbour_pitch(const Pitch& pitch, int direction, int sharps);

enum class OrnamentKind { TURN, INVERTED_MORDENT, TRILL };

// The notes an ornament is played as: before the principal note, the
// principal note itself (absent when the ornament consumes it) and after it.
struct OrnamentRealization {
    std::vector<NotationNote> before;
    std::optional<NotationNote> principal;
    std::vector<NotationNote> after;
};

inline constexpr double DEFAULT_TURN_NOTE_LENGTH = 0.25;
inline constexpr double DEFAULT_ORNAMENT_NOTE_LENGTH = 0.125;

class Ornament {
public:
    explicit Ornament(OrnamentKind kind);

    OrnamentKind kind() const { return kind_; }
    double note_length() const { return note_length_; }
    void set_note_length(double length) { note_length_ = length; }

    // Realises the ornament on `note` against a key signature of `sharps`:
    //   turn: upper neighbour, principal, lower neighbour, principal (no principal left);
    //   inverted mordent: principal and upper neighbour of one note length each
    //     (a quarter of the note when the note is at most twice that length),
    //     then the principal note for the rest;
    //   trill: floor(floor(note / length) / 2) pairs of principal and upper
    //     neighbour (length halved to the note's half when the note is shorter
    //     than two lengths), no principal left.
    // Raises ValidationError for a note of zero or negative length.
    OrnamentRealization realize(const NotationNote& note, int sharps) const;

private:
    OrnamentKind kind_;
    double note_length_;
};

}  // namespace cantaro::practice::musicxml
