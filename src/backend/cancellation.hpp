#pragma once

#include <atomic>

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

}  // namespace cantaro::backend
