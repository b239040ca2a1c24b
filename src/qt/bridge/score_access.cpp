#include "qt/bridge/score_access.hpp"

#include "foundation/exceptions.hpp"

namespace cantaro::qt {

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

}  // namespace cantaro::qt
