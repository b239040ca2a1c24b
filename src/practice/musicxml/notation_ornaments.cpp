/*
 * Turns an ornament on one note into the notes it is played as, their lengths in the same unit as
 * the note's own. The constructor picks a default ornament note length by kind; realize refuses
 * lengths that are not positive, finds the neighbours by letter name in the key and then shares
 * out the note's time by kind. An ornament holds no state but its kind and note length, so
 * realising it leaves it unchanged.
 */
#include "practice/musicxml/notation_ornaments.hpp"

#include <cmath>
#include <string_view>

#include "foundation/exceptions.hpp"

namespace cantaro::practice::musicxml {
namespace {

constexpr std::string_view LETTERS = "CDEFGAB";
// Lengths are computed in floating point; a quotient this close to a whole
// number counts as that number.
constexpr double COUNT_TOLERANCE = 1e-09;
// Bounds the notes a realisation may produce (a trill on an absurdly long note).
constexpr long long MAX_REALIZED_NOTES = 100000;

}  // namespace

Pitch neighbour_pitch(const Pitch& pitch, int direction, int sharps) {
    // A letter that is not found gives npos, which the cast turns into -1; the test below relies
    // on that.
    const auto index = static_cast<int>(LETTERS.find(pitch.step));
    if (index < 0) {
        throw ValidationError("Pitch step must be a letter from A to G.");
    }
    int target = index + (direction >= 0 ? 1 : -1);
    int octave = pitch.octave;
    // Octave numbers change between B and C, hence the letters start at C: the step above B4 is
    // C5, the step below C4 is B3.
    if (target >= static_cast<int>(LETTERS.size())) {
        target = 0;
        ++octave;
    } else if (target < 0) {
        target = static_cast<int>(LETTERS.size()) - 1;
        --octave;
    }
    const char step = LETTERS[static_cast<std::size_t>(target)];
    return Pitch{step, static_cast<double>(key_alteration(sharps, step)), octave};
}

Ornament::Ornament(OrnamentKind kind)
    : kind_(kind), note_length_(kind == OrnamentKind::TURN ? DEFAULT_TURN_NOTE_LENGTH : DEFAULT_ORNAMENT_NOTE_LENGTH) {}

OrnamentRealization Ornament::realize(const NotationNote& note, int sharps) const {
    const double length = note.quarter_length;
    if (!(length > 0.0)) {
        throw ValidationError("Cannot realise an ornament on a note without length.");
    }
    if (!(note_length_ > 0.0)) {
        throw ValidationError("An ornament's note length must be positive.");
    }
    const Pitch& principal = note.pitch;
    const Pitch upper = neighbour_pitch(principal, 1, sharps);
    OrnamentRealization realization;
    switch (kind_) {
        case OrnamentKind::TURN: {
            // With a note length of 0.25, a note of 2.0 gives three units of 0.25 and a last
            // principal of 1.25; a note of 0.5 is too short for four units and gives four of
            // 0.125.
            const double unit = 4.0 * note_length_ > length ? length / 4.0 : note_length_;
            const Pitch lower = neighbour_pitch(principal, -1, sharps);
            realization.before = {NotationNote{upper, unit}, NotationNote{principal, unit},
                                  NotationNote{lower, unit}, NotationNote{principal, length - 3.0 * unit}};
            break;
        }
        case OrnamentKind::INVERTED_MORDENT: {
            // At exactly two units the principal would be left with no time, so the quarter
            // applies there too: a note of 0.25 gives 0.0625, 0.0625 and a principal of 0.125.
            const double unit = length <= 2.0 * note_length_ ? length / 4.0 : note_length_;
            realization.before = {NotationNote{principal, unit}, NotationNote{upper, unit}};
            realization.principal = NotationNote{principal, length - 2.0 * unit};
            break;
        }
        case OrnamentKind::TRILL: {
            const double unit = length < 2.0 * note_length_ ? length / 2.0 : note_length_;
            const double count = std::floor(length / unit + COUNT_TOLERANCE);
            // Negated so that a NaN count (an endless note) fails too.
            if (!(count <= static_cast<double>(MAX_REALIZED_NOTES))) {
                throw ValidationError("An ornament would realise into too many notes.");
            }
            const auto notes = static_cast<long long>(count);
            // An odd count loses its last note, so the trill ends on the upper neighbour: 0.875 at
            // 0.125 counts 7 and gives three pairs, which fill 0.75.
            for (long long pair = 0; pair < notes / 2; ++pair) {
                realization.before.push_back(NotationNote{principal, unit});
                realization.before.push_back(NotationNote{upper, unit});
            }
            break;
        }
    }
    return realization;
}

}  // namespace cantaro::practice::musicxml
