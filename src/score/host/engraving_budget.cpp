/*
 * Keeps a locked running total of processor time, which may pass the allowance while what is left
 * stops at zero.
 */
#include "score/host/engraving_budget.hpp"

#include <algorithm>

namespace cantaro::score {

std::chrono::milliseconds EngravingBudget::left() const {
    const std::lock_guard guard(lock_);
    return std::max(allowance_ - used_, std::chrono::milliseconds(0));
}

void EngravingBudget::draw(std::chrono::milliseconds used) {
    const std::lock_guard guard(lock_);
    used_ += used;
}

}  // namespace cantaro::score
