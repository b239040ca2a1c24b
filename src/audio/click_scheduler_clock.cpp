#include "audio/click_scheduler_clock.hpp"

#include <chrono>

namespace cantaro::audio {
namespace {

constexpr double LONGEST_SINGLE_WAIT_SECONDS = 3600.0;

}  // namespace

double SteadySchedulerClock::now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool SteadySchedulerClock::wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                                std::optional<double> deadline, const Condition& condition) {
    if (!deadline) {
        wake.wait(lock, condition);
        return true;
    }
    // Very distant deadlines (a tempo near zero) would overflow the clock's
    // integer ticks, so they are waited for in bounded steps.
    while (*deadline - now() > LONGEST_SINGLE_WAIT_SECONDS) {
        if (wake.wait_for(lock, std::chrono::duration<double>(LONGEST_SINGLE_WAIT_SECONDS), condition)) {
            return true;
        }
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
