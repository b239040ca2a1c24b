#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "score/verovio_service.hpp"

namespace cantaro::qt {

// The bridge's way into the score service, shared by the GUI thread and the
// score workers (a lesson load's score job, a re-render, an excerpt switch,
// a page or measure outlines made ahead).
//
// A hold runs a sequence of service calls as one exclusive section, so that
// pages, view box and cursor geometry read in it belong to one score and one
// layout. Only workers wait for the section: the thread that made the access
// (the GUI thread) only ever tries it, so that the window never waits for the
// engraving host. Two counters tell results apart:
// - the epoch names the score the bridge wants shown; the GUI thread advances
//   it at every step that replaces the score (a lesson load begins, an
//   excerpt is switched on or off, the lesson is unloaded). A worker started
//   under an older epoch skips its work, and its result is dropped;
// - the revision counts changes of what the service holds (a load or a new
//   layout), made inside a hold before the change. A page rendered at an
//   older revision no longer matches the service's geometry.
// The presentation frame is read beside a worker's hold, which may last as
// long as the engraving host renders a page ahead: see `prepared_frame`.
// The outermost hold of a thread is a section; a section begun under an
// older epoch can have its engraving cancelled (cancel_stale_work), so that
// a newer load, an unload or quitting never waits for it.
class ScoreAccess {
public:
    class Hold {
    public:
        score::VerovioScoreService& service() const { return *access_->service_; }
        score::VerovioScoreService* operator->() const { return access_->service_; }
        // The service now holds another score or layout.
        void changed() { access_->revision_.fetch_add(1); }
        std::uint64_t revision() const { return access_->revision(); }
        std::uint64_t epoch() const { return access_->epoch(); }

        Hold(Hold&&) noexcept = default;
        Hold& operator=(Hold&& other) noexcept;
        ~Hold();

    private:
        friend class ScoreAccess;
        Hold(ScoreAccess& access, std::unique_lock<std::recursive_mutex> lock);
        void release() noexcept;

        ScoreAccess* access_;
        std::unique_lock<std::recursive_mutex> lock_;
    };

    // Borrows the service, which outlives every holder of this access. The
    // constructing thread is the one that never waits.
    explicit ScoreAccess(score::VerovioScoreService& service)
        : service_(&service), owner_(std::this_thread::get_id()) {}
    ScoreAccess(const ScoreAccess&) = delete;
    ScoreAccess& operator=(const ScoreAccess&) = delete;

    // Waits for the section; refused (StateError) on the constructing thread.
    Hold hold();
    // None while another thread holds the section.
    std::optional<Hold> try_hold();

    std::uint64_t epoch() const { return epoch_.load(); }
    std::uint64_t advance_epoch() { return epoch_.fetch_add(1) + 1; }
    std::uint64_t revision() const { return revision_.load(); }
    // Cancels the engraving work of the section under way when it began
    // under an older epoch: its service calls then fail at once with
    // EngravingCancelled until the section ends. Never waits for the section.
    void cancel_stale_work();

    // The frame at a lesson time from prepared geometry of the layout at
    // `revision`, without the section: only the service's own lock is
    // tried. None while the service is busy or when a change of the score
    // began meanwhile (the frame might mix two layouts).
    std::optional<score::PreparedFrame> prepared_frame(std::uint64_t revision, std::int64_t milliseconds,
                                                       const score::LessonOnsets& lesson_onsets,
                                                       const score::MeasureSpans& measure_spans);

private:
    void enter();
    void leave();

    score::VerovioScoreService* const service_;
    const std::thread::id owner_;
    std::recursive_mutex lock_;
    std::atomic<std::uint64_t> epoch_{0};
    std::atomic<std::uint64_t> revision_{0};
    // Holds of the holding thread, touched only under lock_.
    int depth_ = 0;
    // The epoch the section under way began under, and whether its work was
    // cancelled; none between sections.
    std::mutex section_lock_;
    std::optional<std::uint64_t> section_epoch_;
    bool section_cancelled_ = false;
};

}  // namespace cantaro::qt
