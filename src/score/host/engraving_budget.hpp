#pragma once

#include <chrono>

namespace cantaro::score {

// The engraving host's processor time that one piece of work may use in all
// its requests together, those sent again to a new host included. Each
// request waits only for what is left and then draws what it used.
// Guarded by its toolkit's lock, as the requests are.
class EngravingBudget {
public:
    explicit EngravingBudget(std::chrono::milliseconds allowance) : allowance_(allowance) {}

    std::chrono::milliseconds allowance() const { return allowance_; }
    // None once the allowance is used up.
    std::chrono::milliseconds left() const;
    void draw(std::chrono::milliseconds used);

private:
    std::chrono::milliseconds allowance_;
    std::chrono::milliseconds used_{0};
};

}  // namespace cantaro::score
