#pragma once

// Which hand plays each staff of a score, and what the score writes that no
// hand plays.

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/models.hpp"
#include "practice/musicxml/score.hpp"

namespace cantaro::practice::musicxml {

// The hands, as notes and parts name them.
inline const std::string RIGHT_HAND = "right";
inline const std::string LEFT_HAND = "left";

// The hand rules: one model for the lesson and the engraving, of the
// written score or the performed one alike (a measure played again is
// played as it is written).
// - An alternative the score offers is not played: a part named "Ossia", a
//   staff whose staff type is ossia or cue, and a staff on which "Ossia" is
//   written no later than in the measure of its first note. Where nothing
//   else holds notes, the alternatives are played.
// - The piano: where parts are named as a keyboard instrument (a piano,
//   harpsichord, organ, ...) or as a hand and hold notes, those parts and
//   the parts without a name; otherwise every part. A part named otherwise
//   ("Voice", "Violin") is another instrument's, as is every part written on
//   two staves or more after the first (a second piano).
// - The piano's staves that hold notes, top to bottom, are played by
//   - one staff: one hand, the one its part's name gives, else the one its
//     first clef gives (a bass clef the left, any other the right);
//   - two staves: the upper the right hand and the lower the left, but a
//     part of one staff that names its hand plays that hand, and the other
//     staff the other;
//   - three staves or more, measure by measure: of the staves that hold
//     notes in the measure the upper plays the right hand and the lowest the
//     left, and a staff between them the hand its clef there gives; a staff
//     alone in its measure plays as it stands, the piano's upper staff the
//     right hand, its lowest the left, one between them by its clef. A part
//     of one staff that names its hand plays it throughout.
//   A staff without notes plays its rests with the hand its clef gives.
class PianoHands {
public:
    explicit PianoHands(const Score& score);

    // "right" or "left": the hand that plays what `staff` writes in
    // `measure`, one of the staff's own; null for a staff no hand plays.
    const std::string* hand_of(const Part& staff, const Measure& measure) const;
    // Why no hand plays the staff; none for a staff a hand plays.
    std::optional<UnplayedReason> unplayed_reason(const Part& staff) const;
    // What no hand plays of what holds notes, in score order.
    const std::vector<UnplayedMusic>& unplayed_music() const { return unplayed_music_; }

private:
    // By written measure.
    std::unordered_map<const Part*, std::vector<const std::string*>> hands_;
    std::unordered_map<const Part*, UnplayedReason> unplayed_;
    std::vector<UnplayedMusic> unplayed_music_;
};

}  // namespace cantaro::practice::musicxml
