#include "audio/click_scheduler_clock.hpp"

#include <chrono>

namespace cantaro::audio {

double SteadySchedulerClock::now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool SteadySchedulerClock::wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                                std::optional<double> deadline, const Condition& condition) {
    if (!deadline) {
        wake.wait(lock, condition);
        return true;
    }
    const auto until = std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(*deadline)));
    return wake.wait_until(lock, until, condition);
}

SchedulerClock& steady_scheduler_clock() {
    static SteadySchedulerClock clock;
    return clock;
}

}  // namespace cantaro::audio
