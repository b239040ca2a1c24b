#pragma once

#include <memory>

#include "audio/event_flag.hpp"

namespace cantaro::qt {

// The time of the device sign-in's polling: a monotonic reading in seconds
// and a wait that the attempt's cancel flag ends at once.
class PollClock {
public:
    virtual ~PollClock() = default;
    virtual double now() = 0;
    // Waits `seconds` or until `cancel` is set; true when it is set.
    virtual bool wait(const audio::EventFlag& cancel, double seconds) = 0;

protected:
    PollClock() = default;
    PollClock(const PollClock&) = default;
    PollClock& operator=(const PollClock&) = default;
};

// The steady clock of the machine.
std::shared_ptr<PollClock> steady_poll_clock();

}  // namespace cantaro::qt
