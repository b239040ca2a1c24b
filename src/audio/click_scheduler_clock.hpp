#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace cantaro::audio {

// The monotonic clock and the timed waits of the click scheduler, behind one
// seam so that tests can drive time by hand.
class SchedulerClock {
public:
    using Condition = std::function<bool()>;

    virtual ~SchedulerClock() = default;

    // Monotonic seconds; never goes back.
    virtual double now() = 0;

    // With `lock` held: returns true at once when `condition` holds; otherwise
    // sleeps on `wake` until it holds or `deadline` (monotonic seconds; none =
    // no limit) has passed, and returns the condition's last value.
    virtual bool wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                      std::optional<double> deadline, const Condition& condition) = 0;

protected:
    SchedulerClock() = default;
    SchedulerClock(const SchedulerClock&) = default;
    SchedulerClock& operator=(const SchedulerClock&) = default;
};

// The platform's steady clock.
class SteadySchedulerClock final : public SchedulerClock {
public:
    double now() override;
    bool wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, std::optional<double> deadline,
              const Condition& condition) override;
};

// The one steady clock instance metronomes use unless given another.
SchedulerClock& steady_scheduler_clock();

}  // namespace cantaro::audio
