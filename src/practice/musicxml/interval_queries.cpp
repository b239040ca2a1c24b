#include "practice/musicxml/interval_queries.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <numeric>
#include <queue>

namespace cantaro::practice::musicxml {
namespace {

// Indices of `values` in ascending value order, leaving out NaN; ties keep list order.
template <typename Key>
std::vector<std::size_t> ascending_indices(std::size_t count, Key key) {
    std::vector<std::size_t> indices;
    indices.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (!std::isnan(key(i))) {
            indices.push_back(i);
        }
    }
    std::ranges::stable_sort(indices, {}, key);
    return indices;
}

}  // namespace

// One sweep over the times in ascending order: spans open as the time passes
// their start, the open span with the smallest index answers, and a span
// found ended is dropped for good because later times are no earlier.
std::vector<std::optional<std::size_t>> first_covering_spans(const std::vector<TimeSpan>& spans,
                                                              const std::vector<double>& times) {
    std::vector<std::size_t> by_start;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        if (spans[i].first < spans[i].second) {  // an empty or NaN span holds no time
            by_start.push_back(i);
        }
    }
    std::ranges::stable_sort(by_start, {}, [&](std::size_t i) { return spans[i].first; });
    std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> open;
    std::vector<std::optional<std::size_t>> covering(times.size());
    std::size_t next = 0;
    for (const std::size_t query : ascending_indices(times.size(), [&](std::size_t i) { return times[i]; })) {
        const double time = times[query];
        for (; next < by_start.size() && spans[by_start[next]].first <= time; ++next) {
            open.push(by_start[next]);
        }
        while (!open.empty() && !(time < spans[open.top()].second)) {
            open.pop();
        }
        if (!open.empty()) {
            covering[query] = open.top();
        }
    }
    return covering;
}

RangeMaximum::RangeMaximum(std::vector<double> values) {
    levels_.push_back(std::move(values));
    for (std::size_t width = 1; 2 * width <= levels_.front().size(); width *= 2) {
        const auto& below = levels_.back();
        std::vector<double> level(below.size() - width);
        for (std::size_t i = 0; i < level.size(); ++i) {
            level[i] = std::max(below[i], below[i + width]);
        }
        levels_.push_back(std::move(level));
    }
}

double RangeMaximum::over(std::size_t first, std::size_t last) const {
    const auto level = static_cast<std::size_t>(std::bit_width(last - first) - 1);
    return std::max(levels_[level][first], levels_[level][last - (std::size_t{1} << level)]);
}

// Skips back over whole blocks lying below `bound`, widest first: the
// positions skipped add up to the distance to the answer.
std::optional<std::size_t> RangeMaximum::last_reaching(std::size_t limit, double bound) const {
    for (std::size_t level = levels_.size(); level-- > 0;) {
        const std::size_t width = std::size_t{1} << level;
        if (limit >= width && levels_[level][limit - width] < bound) {
            limit -= width;
        }
    }
    return limit == 0 ? std::nullopt : std::optional<std::size_t>(limit - 1);
}

}  // namespace cantaro::practice::musicxml
