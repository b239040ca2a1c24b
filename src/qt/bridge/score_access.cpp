#include "qt/bridge/score_access.hpp"

#include "foundation/exceptions.hpp"

namespace cantaro::qt {

ScoreAccess::Hold ScoreAccess::hold() {
    if (std::this_thread::get_id() == owner_) {
        throw StateError("The score is worked on in the background; the window does not wait for it.");
    }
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
