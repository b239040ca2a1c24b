#pragma once

#include <functional>
#include <mutex>
#include <optional>

namespace cantaro {

// One authoritative timeline for practice playback and presentation: a lesson
// position that advances at the practice speed, plus the unscaled wall time run.
class PracticeClock {
public:
    // Seconds from a monotonic source; called only while the clock's lock is held.
    using TimeSource = std::function<double()>;

    static constexpr double MIN_SPEED = 0.25;
    static constexpr double MAX_SPEED = 1.0;
    static constexpr double DEFAULT_SPEED = 1.0;

    PracticeClock();
    explicit PracticeClock(TimeSource time_source);

    PracticeClock(const PracticeClock&) = delete;
    PracticeClock& operator=(const PracticeClock&) = delete;

    double speed() const;
    bool is_running() const;

    // Runs anew from `position` (stored unaltered) at `speed`, wall time 0.0.
    void start(double speed = DEFAULT_SPEED, double position = 0.0);
    void stop();
    void resume();
    // Moves to max(0.0, position); a NaN position becomes 0.0.
    void seek(double position);
    void set_speed(double speed);

    double position() const;
    double wall_elapsed() const;

    // The platform's steady clock in seconds.
    static double monotonic_seconds();

private:
    // Folds the running interval up to `now` into position and wall time; the
    // caller holds the lock and has checked that the clock runs.
    void accumulate(double now);
    static void validate_speed(double speed);

    TimeSource time_source_;
    mutable std::recursive_mutex lock_;
    double speed_ = DEFAULT_SPEED;
    std::optional<double> running_since_;
    double position_ = 0.0;
    double wall_elapsed_ = 0.0;
};

}  // namespace cantaro
