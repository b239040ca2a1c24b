#include "qt/bridge/score_access.hpp"

#include "foundation/exceptions.hpp"
#include "score/verovio_service.hpp"

namespace cantaro::qt {

ScoreAccess::Hold::Hold(ScoreAccess& access, std::unique_lock<std::recursive_mutex> lock)
    : access_(&access), lock_(std::move(lock)) {
    access_->enter();
}

ScoreAccess::Hold& ScoreAccess::Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        release();
        access_ = other.access_;
        lock_ = std::move(other.lock_);
    }
    return *this;
}

ScoreAccess::Hold::~Hold() { release(); }

// A hold moved away from owns nothing.
void ScoreAccess::Hold::release() noexcept {
    if (lock_.owns_lock()) {
        access_->leave();
        lock_.unlock();
    }
}

ScoreAccess::Hold ScoreAccess::hold() {
    if (std::this_thread::get_id() == owner_) {
        throw StateError("The score is worked on in the background; the window does not wait for it.");
    }
    return Hold(*this, std::unique_lock(lock_));
}

std::optional<ScoreAccess::Hold> ScoreAccess::try_hold() {
    std::unique_lock lock(lock_, std::try_to_lock);
    if (!lock.owns_lock()) {
        return std::nullopt;
    }
    return Hold(*this, std::move(lock));
}

std::optional<score::PreparedFrame> ScoreAccess::prepared_frame(std::uint64_t revision,
                                                                std::int64_t milliseconds,
                                                                const score::LessonOnsets& lesson_onsets,
                                                                const score::MeasureSpans& measure_spans) {
    if (revision_.load() != revision) {
        return std::nullopt;
    }
    auto frame = service_->prepared_frame_at_lesson_time(milliseconds, lesson_onsets, measure_spans);
    // A change counted since may have begun before the frame was read.
    if (revision_.load() != revision) {
        return std::nullopt;
    }
    return frame;
}

void ScoreAccess::cancel_stale_work() {
    const std::lock_guard guard(section_lock_);
    if (section_epoch_ && *section_epoch_ != epoch() && !section_cancelled_) {
        section_cancelled_ = true;
        service_->cancel_work();
    }
}

void ScoreAccess::enter() {
    if (depth_++ == 0) {
        const std::lock_guard guard(section_lock_);
        section_epoch_ = epoch();
    }
}

// The next section's work runs again.
void ScoreAccess::leave() {
    if (--depth_ == 0) {
        const std::lock_guard guard(section_lock_);
        section_epoch_.reset();
        if (std::exchange(section_cancelled_, false)) {
            service_->resume_work();
        }
    }
}

}  // namespace cantaro::qt
