/*
 * Copies the whole state under one lock, so no write lands midway.
 */
#include "foundation/state.hpp"

namespace cantaro {

ApplicationState::Values ApplicationState::snapshot() const {
    std::lock_guard guard(lock_);
    return values_;
}

}  // namespace cantaro
