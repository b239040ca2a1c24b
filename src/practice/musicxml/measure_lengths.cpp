/*
 * Takes the longest length of each measure index over all parts, then gives every part the same
 * list. Both passes are needed because a later part can still lengthen a measure.
 */
#include "practice/musicxml/measure_lengths.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace cantaro::practice::musicxml {

void align_measures(Score& score) {
    std::vector<std::optional<Rational>> written;
    std::vector<Rational> unwritten;
    for (const auto& part : score.parts()) {
        const auto& measures = part->measures();
        // Parts may differ in measure count; the lists grow to the longest.
        written.resize(std::max(written.size(), measures.size()));
        unwritten.resize(std::max(unwritten.size(), measures.size()));
        for (std::size_t index = 0; index < measures.size(); ++index) {
            const MeasureInfo& info = measures[index]->info();
            if (info.written) {
                written[index] = std::max(written[index].value_or(info.quarter_length), info.quarter_length);
            } else {
                unwritten[index] = std::max(unwritten[index], info.quarter_length);
            }
        }
    }
    std::vector<Rational> lengths;
    lengths.reserve(written.size());
    for (std::size_t index = 0; index < written.size(); ++index) {
        // A written length wins even when shorter: 3 written beside an unwritten 4 gives 3.
        lengths.push_back(written[index].value_or(unwritten[index]));
    }
    for (const auto& part : score.parts()) {
        part->set_measure_lengths(lengths);
    }
}

}  // namespace cantaro::practice::musicxml
