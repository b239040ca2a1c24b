#include "qt/bridge/score_access.hpp"

namespace cantaro::qt {

ScoreAccess::Hold ScoreAccess::hold() {
    return Hold(*this, std::unique_lock(lock_));
}

std::optional<ScoreAccess::Hold> ScoreAccess::try_hold() {
    std::unique_lock lock(lock_, std::try_to_lock);
    if (!lock.owns_lock()) {
        return std::nullopt;
    }
    return Hold(*this, std::move(lock));
}

}  // namespace cantaro::qt
