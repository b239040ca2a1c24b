/*
 * Checks that the scheduler's steady clock never runs backwards and that its waits end on a passed
 * deadline or a wake-up.
 */
#include "audio/click_scheduler_clock.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

namespace cantaro::audio {
namespace {

class SteadyClockWait : public ::testing::Test {
protected:
    SchedulerClock& clock = steady_scheduler_clock();
    std::mutex mutex;
    std::condition_variable wake;
    bool flag = false;
    // Reads flag without locking, so the mutex has to be held whenever it is called.
    SchedulerClock::Condition flagged = [this] { return flag; };
};

TEST_F(SteadyClockWait, NeverGoesBack) {
    const double first = clock.now();
    EXPECT_LE(first, clock.now());
}

TEST_F(SteadyClockWait, APassedDeadlineAnswersTheConditionAtOnce) {
    std::unique_lock lock(mutex);
    EXPECT_FALSE(clock.wait(lock, wake, clock.now() - 1.0, flagged));
    flag = true;
    EXPECT_TRUE(clock.wait(lock, wake, clock.now() - 1.0, flagged));
    // There is no deadline here; the wait returns because flag is already true.
    EXPECT_TRUE(clock.wait(lock, wake, std::nullopt, flagged));
}

TEST_F(SteadyClockWait, AWakeUpEndsEvenAnEndlessWait) {
    // 1e300 is finite but far beyond what a steady clock's time point can hold.
    for (const double deadline : {std::numeric_limits<double>::infinity(), 1e300}) {
        std::unique_lock lock(mutex);
        flag = false;
        // The waker blocks on the mutex until the wait releases it, so flag cannot be set before
        // the wait has begun.
        std::jthread waker([this] {
            const std::lock_guard guard(mutex);
            flag = true;
            wake.notify_all();
        });
        EXPECT_TRUE(clock.wait(lock, wake, deadline, flagged));
    }
}

}  // namespace
}  // namespace cantaro::audio
