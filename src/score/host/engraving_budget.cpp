#include "score/host/engraving_budget.hpp"

#include <algorithm>

namespace cantaro::score {

std::chrono::milliseconds EngravingBudget::left() const {
    return std::max(allowance_ - used_, std::chrono::milliseconds(0));
}

void EngravingBudget::draw(std::chrono::milliseconds used) { used_ += used; }

}  // namespace cantaro::score
