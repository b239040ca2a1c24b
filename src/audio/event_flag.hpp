#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace cantaro::audio {

// A one-way event: once set it stays set, and setting wakes every waiter.
class EventFlag {
public:
    void set() {
        {
            const std::lock_guard guard(lock_);
            set_ = true;
        }
        changed_.notify_all();
    }

    bool is_set() const {
        const std::lock_guard guard(lock_);
        return set_;
    }

    // Waits at most `timeout` for the flag; true when it is set.
    template <typename Rep, typename Period>
    bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, timeout, [this] { return set_; });
    }

private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    bool set_ = false;
};

}  // namespace cantaro::audio
