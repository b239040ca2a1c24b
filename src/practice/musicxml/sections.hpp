#pragma once

// Build practice sections from performed score order.

#include <map>
#include <utility>
#include <vector>

#include "foundation/models.hpp"

namespace cantaro::practice::musicxml {

// Build practice sections in performed rather than printed order.
std::vector<LessonSection> performance_sections(const std::vector<NoteEvent>& notes,
                                                const std::map<int, std::pair<double, double>>& measure_spans,
                                                const std::map<int, int>& measure_numbers,
                                                int section_measures);

}  // namespace cantaro::practice::musicxml
