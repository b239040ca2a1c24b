#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "practice/musicxml/score.hpp"

namespace cantaro::practice::musicxml {

inline constexpr int LEFT_HAND_REFERENCE_MIDI = 50;   // D3, middle line of the bass staff
inline constexpr int RIGHT_HAND_REFERENCE_MIDI = 71;  // B4, middle line of the treble staff

// The performed score, or `score` itself (after a logged warning) when its
// repeats cannot be unfolded. Never raises for a failed unfolding.
std::shared_ptr<const Score> expand_repeats(const std::shared_ptr<const Score>& score);

// "left", "right" or absent, from the part's identifier and name. With
// `required`, a part without a recognisable hand raises ResourceError.
std::optional<std::string> hand_from_part(const Part& part, bool required = true);

// A lesson reads the first two staves of a part as its hands.
inline constexpr int HAND_STAVES = 2;

// Whether the part holds a staff beyond those two of a MusicXML part written
// on several staves (by the number after "-Staff" that ends its identifier).
bool beyond_hand_staves(const Part& part);

// Stem direction ("up" or "down") of every member of each resolved beam group
// of the part, keyed by element identity.
using StemDirections = std::unordered_map<const GeneralNote*, std::string>;
StemDirections beam_stem_directions(const Part& part, const std::string& hand);

}  // namespace cantaro::practice::musicxml
