/*
 * Adds up how long each of the twelve pitch classes sounds in a score, then correlates those
 * totals with a major and a minor profile on every tonic and keeps the best match. Octaves and the
 * order of notes play no part, so the result is one key for the whole score.
 */
#include "practice/musicxml/key_analysis.hpp"

#include <array>
#include <cmath>

namespace cantaro::practice::musicxml {
namespace {

constexpr int PITCH_CLASSES = 12;
using Profile = std::array<double, PITCH_CLASSES>;

// Krumhansl-Schmuckler key finding with the Krumhansl-Kessler probe-tone profiles.
constexpr Profile MAJOR_PROFILE = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
constexpr Profile MINOR_PROFILE = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17};
// Sharps of the major key on each tonic pitch class (flats negative).
constexpr std::array<int, PITCH_CLASSES> MAJOR_SHARPS = {0, -5, 2, -3, 4, -1, 6, 1, -4, 3, -2, 5};
// A minor key shares its signature with the major key three semitones up: A minor (9) gives (9 +
// 3) % 12 = 0, C major, no sharps.
constexpr int RELATIVE_MAJOR_STEP = 3;

Profile pitch_class_weights(const Score& score) {
    Profile weights{};
    const auto add = [&](const Note& note, double length) {
        if (const auto midi = note.midi()) {
            // The second modulo keeps the index in 0..11 for a negative number: -1 % 12 is -1 in
            // C++, then 11.
            weights[static_cast<std::size_t>(((*midi % PITCH_CLASSES) + PITCH_CLASSES) % PITCH_CLASSES)] += length;
        }
    };
    for (const GeneralNote* element : notes_and_chords(score)) {
        const double length = element->quarter_length().to_double();
        if (const auto* chord = element_cast<Chord>(element)) {
            for (const auto& note : chord->notes()) {
                // Every chord note counts with the chord's full length, so a triad of length 2
                // adds 6 in all.
                add(*note, length);
            }
        } else {
            add(static_cast<const Note&>(*element), length);
        }
    }
    return weights;
}

// Pearson correlation, with the weights rotated so that the tonic meets profile entry 0: for tonic
// 7, entry 5 is compared with weight (5 + 7) % 12 = 0.
double correlation(const Profile& weights, const Profile& profile, int tonic) {
    double mean_w = 0.0;
    double mean_p = 0.0;
    for (int i = 0; i < PITCH_CLASSES; ++i) {
        mean_w += weights[static_cast<std::size_t>(i)] / PITCH_CLASSES;
        mean_p += profile[static_cast<std::size_t>(i)] / PITCH_CLASSES;
    }
    double covariance = 0.0;
    double variance_w = 0.0;
    double variance_p = 0.0;
    for (int i = 0; i < PITCH_CLASSES; ++i) {
        const double w = weights[static_cast<std::size_t>((i + tonic) % PITCH_CLASSES)] - mean_w;
        const double p = profile[static_cast<std::size_t>(i)] - mean_p;
        covariance += w * p;
        variance_w += w * w;
        variance_p += p * p;
    }
    // With all weights zero the division would be 0 / 0.
    if (variance_w == 0.0) {
        return 0.0;
    }
    return covariance / std::sqrt(variance_w * variance_p);
}

}  // namespace

EstimatedKey estimate_key(const Score& score) {
    const Profile weights = pitch_class_weights(score);
    EstimatedKey best;
    bool found = false;
    for (int tonic = 0; tonic < PITCH_CLASSES; ++tonic) {
        for (const bool minor : {false, true}) {
            const double r = correlation(weights, minor ? MINOR_PROFILE : MAJOR_PROFILE, tonic);
            // Ties keep the earlier candidate, lower tonic first and major before minor, so
            // all-zero weights leave C major.
            if (found && r <= best.correlation) {
                continue;
            }
            const int major_tonic = minor ? (tonic + RELATIVE_MAJOR_STEP) % PITCH_CLASSES : tonic;
            best = {tonic, minor ? "minor" : "major", MAJOR_SHARPS[static_cast<std::size_t>(major_tonic)], r};
            found = true;
        }
    }
    return best;
}

}  // namespace cantaro::practice::musicxml
