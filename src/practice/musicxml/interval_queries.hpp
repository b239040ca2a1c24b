#pragma once

// Batch and indexed lookups over intervals and ranges, so that passes over a
// whole lesson stay near linear in its size.

#include <cstddef>
#include <optional>
#include <vector>

#include "foundation/models.hpp"

namespace cantaro::practice::musicxml {

// For every time, the index of the first span in list order with
// first <= time < second; absent when no span holds it (and for NaN times).
// Spans and times may come in any order.
std::vector<std::optional<std::size_t>> first_covering_spans(const std::vector<TimeSpan>& spans,
                                                              const std::vector<double>& times);

// Maximum of any index range of a fixed list of numbers (a sparse table:
// n log n to build, constant time per range).
class RangeMaximum {
public:
    explicit RangeMaximum(std::vector<double> values);

    // The largest value of positions [first, last); `first < last <= size`.
    double over(std::size_t first, std::size_t last) const;

    // The last position before `limit` whose value is at least `bound`.
    std::optional<std::size_t> last_reaching(std::size_t limit, double bound) const;

private:
    // levels_[k][i] is the maximum of positions [i, i + 2^k).
    std::vector<std::vector<double>> levels_;
};

}  // namespace cantaro::practice::musicxml
