#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "practice/musicxml/score.hpp"

namespace cantaro::practice::musicxml {

inline constexpr int LEFT_HAND_REFERENCE_MIDI = 50;   // D3, middle line of the bass staff
inline constexpr int RIGHT_HAND_REFERENCE_MIDI = 71;  // B4, middle line of the treble staff

// The performed score, or `score` itself (after a logged warning) when its
// repeats cannot be unfolded. Never raises for a failed unfolding.
std::shared_ptr<const Score> expand_repeats(const std::shared_ptr<const Score>& score);

// How many measures a score is written in, and the indices of those its
// lesson plays, in order.
struct PerformedMeasures {
    std::size_t written = 0;
    std::vector<std::size_t> order;
};

// The performed measures of a score's text, unfolded as the lesson unfolds
// it; none when the lesson reader cannot read the text.
std::optional<PerformedMeasures> performed_measures_of(std::string_view score_text);

// "left", "right" or absent, from the part's identifier and name. With
// `required`, a part without a recognisable hand raises ResourceError.
std::optional<std::string> hand_from_part(const Part& part, bool required = true);

// A lesson reads two staves of a part written on several as its hands.
inline constexpr std::size_t HAND_STAVES = 2;

// The hand each part plays, keyed by part identity; a part without one is
// left out of the lesson (and greyed on the page). One model for the lesson
// and the engraving, of the written score or the performed one alike:
// - a written part named as an ossia plays nothing when another part holds
//   notes;
// - a part written on several staves plays the two staves that hold the most
//   notes (of as many, the first), the upper one as the right hand, so that
//   a short ossia on staves of its own is left out and a two-staff part
//   always plays both;
// - any other part plays the hand its identifier or name gives
//   (hand_from_part);
// - when no part has a hand so far and exactly two parts of one staff hold
//   notes, the upper one plays the right hand and the lower one the left.
using PartHands = std::unordered_map<const Part*, std::string>;
PartHands part_hands(const Score& score);

// Stem direction ("up" or "down") of every member of each resolved beam group
// of the part, keyed by element identity.
using StemDirections = std::unordered_map<const GeneralNote*, std::string>;
StemDirections beam_stem_directions(const Part& part, const std::string& hand);

}  // namespace cantaro::practice::musicxml
