/*
 * Gives threads exclusive, nestable sections on one engraving's score service and tells outdated
 * results from current ones by an epoch and revisions. hold and try_hold pick the engraving, take
 * its recursive lock and return a Hold, whose construction enters the section and whose release
 * leaves it. The outermost enter begins the service's engraving and notes the epoch; the outermost
 * leave ends it and resumes work that cancel_stale_work had stopped. Cancelling takes only the
 * small section_lock, so it can reach a section while its main lock is held.
 */
#include "qt/bridge/score_access.hpp"

#include <stdexcept>

#include "foundation/app_logging.hpp"
#include "foundation/exceptions.hpp"
#include "score/verovio_service.hpp"

namespace cantaro::qt {

// The lock arrives already taken. engraved_ may be the whole score's record although engraving_
// says excerpt, namely when there is no excerpt service.
ScoreAccess::Hold::Hold(ScoreAccess& access, Engraving engraving, std::unique_lock<std::recursive_mutex> lock,
                        std::shared_ptr<score::EngravingBudget> allowance)
    : access_(&access), engraving_(engraving), engraved_(&access.engraved(engraving)), lock_(std::move(lock)) {
    access_->enter(*engraved_, std::move(allowance));
}

ScoreAccess::Hold& ScoreAccess::Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        // The section held so far ends before the other one is taken over; moving the lock leaves
        // the source without ownership, so its destructor does nothing.
        release();
        access_ = other.access_;
        engraving_ = other.engraving_;
        engraved_ = other.engraved_;
        lock_ = std::move(other.lock_);
    }
    return *this;
}

ScoreAccess::Hold::~Hold() { release(); }

// A hold moved away from owns nothing.
void ScoreAccess::Hold::release() noexcept {
    if (lock_.owns_lock()) {
        // Leaving comes before unlocking, because the depth may only be touched under the lock.
        access_->leave(*engraved_);
        lock_.unlock();
    }
}

ScoreAccess::ScoreAccess(score::VerovioScoreService& whole, score::VerovioScoreService* excerpt)
    : owner_(std::this_thread::get_id()) {
    whole_.service = &whole;
    excerpt_.service = excerpt;
    if (excerpt != nullptr) {
        // Draws revision 1 for the excerpt while the whole score stays at 0, so the two engravings
        // never start out with the same number.
        renew_revision(excerpt_);
    }
}

ScoreAccess::Engraved& ScoreAccess::engraved(Engraving engraving) {
    return engraving == Engraving::excerpt && excerpt_.service != nullptr ? excerpt_ : whole_;
}

const ScoreAccess::Engraved& ScoreAccess::engraved(Engraving engraving) const {
    return engraving == Engraving::excerpt && excerpt_.service != nullptr ? excerpt_ : whole_;
}

template <typename Visit>
void ScoreAccess::for_each_engraved(Visit visit) {
    visit(whole_);
    if (excerpt_.service != nullptr) {
        visit(excerpt_);
    }
}

thread_local const ScoreAccess::Engraved* ScoreAccess::held_here_ = nullptr;

ScoreAccess::Engraved& ScoreAccess::engraved_to_hold(Engraving engraving) {
    Engraved& wanted = engraved(engraving);
    // Checked before the lock is tried, so a thread gets an exception instead of a deadlock.
    // Asking for the same record again passes and nests, as does asking for the excerpt when both
    // engravings share one service.
    if (held_here_ != nullptr && held_here_ != &wanted) {
        throw std::logic_error(
            "This thread already holds another engraving: a thread holds one engraving at a time, since a thread "
            "holding the one asked for could be waiting for the one this thread holds.");
    }
    return wanted;
}

ScoreAccess::Hold ScoreAccess::hold(std::optional<Engraving> engraving,
                                    std::shared_ptr<score::EngravingBudget> allowance) {
    if (std::this_thread::get_id() == owner_) {
        throw StateError("The score is worked on in the background; the window does not wait for it.");
    }
    // shown() is read once, so the lock and the Hold name the same engraving even if the view
    // switches while this thread waits.
    const Engraving held = engraving.value_or(shown());
    return Hold(*this, held, std::unique_lock(engraved_to_hold(held).lock), std::move(allowance));
}

std::optional<ScoreAccess::Hold> ScoreAccess::try_hold(std::optional<Engraving> engraving,
                                                       std::shared_ptr<score::EngravingBudget> allowance) {
    const Engraving held = engraving.value_or(shown());
    std::unique_lock lock(engraved_to_hold(held).lock, std::try_to_lock);
    if (!lock.owns_lock()) {
        return std::nullopt;
    }
    return Hold(*this, held, std::move(lock), std::move(allowance));
}

std::optional<score::PreparedFrame> ScoreAccess::prepared_frame(std::uint64_t revision,
                                                                std::int64_t milliseconds,
                                                                const score::SharedLessonMapping& mapping) {
    const Engraved& shown_engraving = engraved(shown());
    if (shown_engraving.revision.load() != revision) {
        return std::nullopt;
    }
    auto frame = shown_engraving.service->prepared_frame_at_lesson_time(milliseconds, mapping);
    // A change counted since may have begun before the frame was read.
    if (shown_engraving.revision.load() != revision) {
        return std::nullopt;
    }
    return frame;
}

void ScoreAccess::cancel_stale_work() {
    for_each_engraved([&](Engraved& engraved) {
        const std::lock_guard guard(engraved.section_lock);
        // Skips engravings with no section under way, those of the current epoch and those already
        // cancelled, so cancel_work is called once per section.
        if (engraved.section_epoch && *engraved.section_epoch != epoch() && !engraved.section_cancelled) {
            engraved.section_cancelled = true;
            engraved.service->cancel_work();
        }
    });
}

void ScoreAccess::close() {
    // Set before the cancelling, so that a section ending because of it already sees the flag in
    // leave and does not start the engine ahead.
    closed_ = true;
    advance_epoch();
    cancel_stale_work();
}

void ScoreAccess::enter(Engraved& engraved, std::shared_ptr<score::EngravingBudget> allowance) {
    // Only the outermost hold begins an engraving; a nested one just raises the depth, and its
    // allowance goes unused.
    if (engraved.depth++ == 0) {
        held_here_ = &engraved;
        engraved.service->begin_engraving(std::move(allowance));
        const std::lock_guard guard(engraved.section_lock);
        engraved.section_epoch = epoch();
    }
}

// The next section's work runs again.
void ScoreAccess::leave(Engraved& engraved) {
    if (--engraved.depth != 0) {
        return;
    }
    // Done while the section is still held, so the next holder cannot get the remade engraving
    // under its old revision.
    renew_remade_engraving(engraved);
    engraved.service->end_engraving();
    const std::lock_guard guard(engraved.section_lock);
    engraved.section_epoch.reset();
    // Reads and clears the flag in one step: a cancelled section resumes the service's work, and
    // the next section starts uncancelled.
    if (std::exchange(engraved.section_cancelled, false)) {
        engraved.service->resume_work(closed_ ? score::StoppedEngine::start_when_called
                                              : score::StoppedEngine::start_ahead);
    }
    held_here_ = nullptr;
}

void ScoreAccess::renew_remade_engraving(Engraved& engraved) noexcept {
    // This runs from a Hold's destructor by way of leave, where an escaping exception would end
    // the program, so one from the listener is logged instead.
    try {
        if (engraved.service->forget_remade_engraving()) {
            renew_revision(engraved);
            if (remade_listener_) {
                remade_listener_();
            }
        }
    } catch (...) {
        log_exception("Could not report an engraving made anew");
    }
}

}  // namespace cantaro::qt
