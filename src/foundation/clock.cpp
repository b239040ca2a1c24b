#include "foundation/clock.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "foundation/exceptions.hpp"

namespace cantaro {

PracticeClock::PracticeClock() : PracticeClock(&PracticeClock::monotonic_seconds) {}

PracticeClock::PracticeClock(TimeSource time_source) : time_source_(std::move(time_source)) {}

double PracticeClock::monotonic_seconds() {
    using Seconds = std::chrono::duration<double>;
    return std::chrono::duration_cast<Seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double PracticeClock::speed() const {
    std::lock_guard guard(lock_);
    return speed_;
}

bool PracticeClock::is_running() const {
    std::lock_guard guard(lock_);
    return running_since_.has_value();
}

void PracticeClock::start(double speed, double position) {
    validate_speed(speed);
    std::lock_guard guard(lock_);
    const double now = time_source_();
    speed_ = speed;
    position_ = position;
    wall_elapsed_ = 0.0;
    running_since_ = now;
}

void PracticeClock::stop() {
    std::lock_guard guard(lock_);
    if (running_since_) {
        accumulate(time_source_());
        running_since_.reset();
    }
}

void PracticeClock::resume() {
    std::lock_guard guard(lock_);
    if (!running_since_) {
        running_since_ = time_source_();
    }
}

void PracticeClock::seek(double position) {
    std::lock_guard guard(lock_);
    // Read the source first so a failing source leaves the clock untouched.
    const std::optional<double> now = running_since_ ? std::optional(time_source_()) : std::nullopt;
    position_ = std::isnan(position) ? 0.0 : std::max(0.0, position);
    if (now) {
        running_since_ = now;
    }
}

void PracticeClock::set_speed(double speed) {
    validate_speed(speed);
    std::lock_guard guard(lock_);
    if (running_since_) {
        // One reading serves the fold and the new interval, so no time is lost between them.
        const double now = time_source_();
        accumulate(now);
        running_since_ = now;
    }
    speed_ = speed;
}

double PracticeClock::position() const {
    std::lock_guard guard(lock_);
    if (!running_since_) {
        return position_;
    }
    return position_ + (time_source_() - *running_since_) * speed_;
}

double PracticeClock::wall_elapsed() const {
    std::lock_guard guard(lock_);
    if (!running_since_) {
        return wall_elapsed_;
    }
    return (wall_elapsed_ + time_source_()) - *running_since_;
}

void PracticeClock::accumulate(double now) {
    const double elapsed = now - *running_since_;
    position_ += elapsed * speed_;
    wall_elapsed_ += elapsed;
}

void PracticeClock::validate_speed(double speed) {
    // Written so that NaN fails both comparisons and is refused.
    if (!(speed >= MIN_SPEED && speed <= MAX_SPEED)) {
        throw ValidationError("Practice speed must be between 0.25 and 1.0.");
    }
}

}  // namespace cantaro
