/*
 * Implements PollClock with the practice clock's monotonic seconds and the cancel flag's own timed
 * wait, so setting the flag ends a wait before its time.
 */
#include "qt/bridge/poll_clock.hpp"

#include <chrono>

#include "foundation/clock.hpp"

namespace cantaro::qt {

namespace {

class SteadyPollClock final : public PollClock {
public:
    double now() override { return PracticeClock::monotonic_seconds(); }
    bool wait(const audio::EventFlag& cancel, double seconds) override {
        return cancel.wait_for(std::chrono::duration<double>(seconds));
    }
};

}  // namespace

std::shared_ptr<PollClock> steady_poll_clock() {
    return std::make_shared<SteadyPollClock>();
}

}  // namespace cantaro::qt
