#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "practice/musicxml/score.hpp"

namespace cantaro::practice::musicxml {

// Longest performance an unfolding may produce, against runaway jump loops.
inline constexpr std::size_t MAX_PERFORMED_MEASURES = 100000;
// Most element copies an unfolding may make, against unbounded allocation.
inline constexpr std::size_t MAX_PERFORMED_ELEMENTS = 2000000;

// Indices of the written measures in the order they are played: repeat
// barlines with counts, volta brackets, da capo and dal segno with segno, coda
// and fine. Raises ResourceError for parts of different lengths, a part
// without measures or a performance that would not end or is too long.
std::vector<std::size_t> performed_measure_order(const Score& score);

// A new score whose parts hold copies of their measures in performed order.
// Every copied element is a new object; each measure copy keeps the printed
// number of the written measure. Spanners are copied when both ends fall in
// one pass; an end not played in that pass is left missing. Raises as
// performed_measure_order does.
std::shared_ptr<const Score> unfold_repeats(const Score& score);

}  // namespace cantaro::practice::musicxml
