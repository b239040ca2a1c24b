#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "practice/musicxml/piano_hands.hpp"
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

// Stem direction ("up" or "down") of every member of each resolved beam group
// of the part, keyed by element identity.
using StemDirections = std::unordered_map<const GeneralNote*, std::string>;
StemDirections beam_stem_directions(const Part& part, const std::string& hand);
// The same with each group's reference pitch that of the hand playing its
// first member (see PianoHands): a staff's hand may change from measure to
// measure. A staff no hand plays has no directions.
StemDirections beam_stem_directions(const Part& part, const PianoHands& hands);

}  // namespace cantaro::practice::musicxml
