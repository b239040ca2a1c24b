#pragma once

#include <atomic>

#include "backend/backend_error.hpp"

namespace cantaro::backend {

// Set once by the owner of a coaching or speech operation, never cleared; the
// operation only tests it, so a transfer in flight is never interrupted.
class CancellationFlag {
public:
    void set() noexcept { set_.store(true, std::memory_order_release); }
    bool is_set() const noexcept { return set_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> set_{false};
};

// RequestCancelled when a flag is given and set.
inline void throw_if_cancelled(const CancellationFlag* cancellation) {
    if (cancellation != nullptr && cancellation->is_set()) {
        throw RequestCancelled(REQUEST_CANCELLED_MESSAGE);
    }
}

}  // namespace cantaro::backend
