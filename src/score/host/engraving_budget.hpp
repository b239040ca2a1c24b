#pragma once

#include <chrono>
#include <mutex>

namespace cantaro::score {

// The engraving hosts' processor time that one action of the learner (a
// score's opening, a page, a new size) may use in all its requests
// together, on every host that works for it and with those sent again to a
// new host. Each request draws what its host uses as the host works, so
// that hosts working for the action at the same time stop together once it
// is used up. Shared by the hosts' threads.
class EngravingBudget {
public:
    explicit EngravingBudget(std::chrono::milliseconds allowance) : allowance_(allowance) {}

    std::chrono::milliseconds allowance() const { return allowance_; }
    // None once the allowance is used up.
    std::chrono::milliseconds left() const;
    void draw(std::chrono::milliseconds used);

private:
    const std::chrono::milliseconds allowance_;
    mutable std::mutex lock_;
    std::chrono::milliseconds used_{0};
};

}  // namespace cantaro::score
