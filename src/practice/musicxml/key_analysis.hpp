#pragma once

#include <string>

#include "practice/musicxml/score.hpp"

namespace cantaro::practice::musicxml {

struct EstimatedKey {
    int tonic_pitch_class = 0;  // 0 = C ... 11 = B
    std::string mode = "major"; // "major" or "minor"
    int sharps = 0;             // key signature of that key, flats negative
    double correlation = 0.0;

    bool operator==(const EstimatedKey&) const = default;
};

// Estimates the key of a score from its duration-weighted pitch classes by
// key-profile correlation. A score without pitched notes gives C major.
EstimatedKey estimate_key(const Score& score);

}  // namespace cantaro::practice::musicxml
