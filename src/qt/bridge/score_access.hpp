#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "score/verovio_service.hpp"

namespace cantaro::qt {

// The two engravings of a lesson: its whole score, and the excerpt of the
// practised measures, each in a score service of its own when there are two,
// so that the whole score stays engraved while the excerpt is shown.
enum class Engraving { whole, excerpt };

// The bridge's way into the score services, shared by the GUI thread and the
// score workers (a lesson load's score job, a re-render, an excerpt switch,
// a page or measure outlines made ahead).
//
// A hold runs a sequence of service calls on one engraving as one exclusive
// section of that engraving's service, so that pages, view box and cursor
// geometry read in it belong to one score and one layout. Each service has
// a section of its own: work on one never waits for the other's engraving
// host (without an excerpt service both engravings share the whole score's
// section). A thread holds one engraving at a time: one that held both could
// wait for the second while another thread held it and waited for the first,
// so a hold of another engraving inside a section is refused at once
// (std::logic_error, in every build: it costs one thread-local comparison).
// Only workers wait for a
// section: the thread that made the access (the GUI thread) only ever tries
// it, so that the window never waits for the engraving host. Two counters
// tell results apart:
// - the epoch names the score the bridge wants shown; the GUI thread advances
//   it at every step that replaces the score (a lesson load begins, an
//   excerpt is switched on or off, the lesson is unloaded). A worker started
//   under an older epoch skips its work, and its result is dropped;
// - an engraving's revision names what its service holds (a score in a
//   layout); a hold draws a new one before it changes that. Revisions are
//   never shared, also not between the two engravings, so a page rendered at
//   a revision matches the service's geometry while the engraving keeps it.
// The engraving shown is the one of the page the view shows; the holds that
// name none work on it. The presentation frame is read beside a worker's
// hold, which may last as long as the engraving host renders a page ahead:
// see `prepared_frame`. The outermost hold of a thread is a section; a
// section begun under an older epoch can have its engraving cancelled
// (cancel_stale_work), so that a newer load, an unload or quitting never
// waits for it.
class ScoreAccess {
    struct Engraved;

public:
    class Hold {
    public:
        score::VerovioScoreService& service() const { return *engraved_->service; }
        score::VerovioScoreService* operator->() const { return engraved_->service; }
        Engraving engraving() const { return engraving_; }
        // The service now holds another score or layout.
        void changed() { access_->renew_revision(*engraved_); }
        std::uint64_t revision() const { return engraved_->revision.load(); }
        std::uint64_t epoch() const { return access_->epoch(); }
        // The page size another engraving is laid out at.
        score::PageSize page_size_of(Engraving engraving) const {
            return access_->engraved(engraving).service->page_size();
        }

        Hold(Hold&&) noexcept = default;
        Hold& operator=(Hold&& other) noexcept;
        ~Hold();

    private:
        friend class ScoreAccess;
        Hold(ScoreAccess& access, Engraving engraving, std::unique_lock<std::recursive_mutex> lock,
             std::shared_ptr<score::EngravingBudget> allowance);
        void release() noexcept;

        ScoreAccess* access_;
        Engraving engraving_;
        Engraved* engraved_;
        std::unique_lock<std::recursive_mutex> lock_;
    };

    // Borrows the services, which outlive every holder of this access;
    // without an excerpt service, excerpts are engraved in the whole score's.
    // The constructing thread is the one that never waits.
    explicit ScoreAccess(score::VerovioScoreService& whole, score::VerovioScoreService* excerpt = nullptr);
    ScoreAccess(const ScoreAccess&) = delete;
    ScoreAccess& operator=(const ScoreAccess&) = delete;

    // Waits for the engraving's section; refused (StateError) on the
    // constructing thread. Without an engraving named, on the one shown as
    // it is asked for (not once the section is had). A section is one
    // engraving of its service, drawing from `allowance` (that of the action
    // it works for, which other sections may share) or, without one, from
    // an allowance of its own; a hold inside it changes nothing.
    Hold hold(std::optional<Engraving> engraving = std::nullopt,
              std::shared_ptr<score::EngravingBudget> allowance = nullptr);
    // None while another thread holds the section.
    std::optional<Hold> try_hold(std::optional<Engraving> engraving = std::nullopt,
                                 std::shared_ptr<score::EngravingBudget> allowance = nullptr);
    // The page size an engraving is laid out at; never waits.
    score::PageSize page_size_of(Engraving engraving) const { return engraved(engraving).service->page_size(); }
    // Whether excerpts have a service of their own.
    bool has_excerpt_service() const { return excerpt_.service != nullptr; }
    // A new allowance for an action whose engravings share it.
    std::shared_ptr<score::EngravingBudget> new_allowance() const { return whole_.service->new_allowance(); }

    // The engraving of the page the view shows; set by the thread that made
    // the access as it shows a page.
    Engraving shown() const { return shown_.load(); }
    void show(Engraving engraving) { shown_.store(engraving); }

    // Readies the engraving's toolkit in the background, without its section
    // (see VerovioScoreService::start_engraving_ahead). Never waits.
    void start_ahead(Engraving engraving) { engraved(engraving).service->start_engraving_ahead(); }

    std::uint64_t epoch() const { return epoch_.load(); }
    std::uint64_t advance_epoch() { return epoch_.fetch_add(1) + 1; }
    // Of the engraving shown, or of the one named.
    std::uint64_t revision() const { return revision(shown()); }
    std::uint64_t revision(Engraving engraving) const { return engraved(engraving).revision.load(); }
    // Cancels the engraving work of each section under way that began under
    // an older epoch: its service calls then fail at once with
    // EngravingCancelled until the section ends, and a request in flight
    // ends with its host, whose answer no later request can take for its
    // own. Never waits for a section.
    void cancel_stale_work();
    // Cancels every section under way, as quitting does: a host the cancel
    // stopped is started again only by a later call, since none follows.
    void close();

    // Called, on the thread whose section ends, when an engraving host was
    // started again during the section and engraved its score anew: that
    // engraving has a new revision, and the page shown from it no longer
    // matches it. Set before any hold.
    void on_remade_engraving(std::function<void()> listener) { remade_listener_ = std::move(listener); }

    // The frame at a lesson time from prepared geometry of the shown
    // engraving at `revision`, without the section: only the service's own
    // lock is tried. None while the service is busy or when a change of the
    // score began meanwhile (the frame might mix two layouts).
    std::optional<score::PreparedFrame> prepared_frame(std::uint64_t revision, std::int64_t milliseconds,
                                                       const score::SharedLessonMapping& mapping);

private:
    // One engraving's service, its revision and its section.
    struct Engraved {
        score::VerovioScoreService* service = nullptr;
        std::atomic<std::uint64_t> revision{0};
        std::recursive_mutex lock;
        // Holds of the holding thread, touched only under lock.
        int depth = 0;
        // The epoch the section under way began under, and whether its work
        // was cancelled; none between sections.
        std::mutex section_lock;
        std::optional<std::uint64_t> section_epoch;
        bool section_cancelled = false;
    };

    Engraved& engraved(Engraving engraving);
    const Engraved& engraved(Engraving engraving) const;
    // The engraving to hold, refused while the thread is in another's section.
    Engraved& engraved_to_hold(Engraving engraving);
    void renew_revision(Engraved& engraved) { engraved.revision.store(last_revision_.fetch_add(1) + 1); }
    // Every service once, the whole score's first.
    template <typename Visit>
    void for_each_engraved(Visit visit);
    void enter(Engraved& engraved, std::shared_ptr<score::EngravingBudget> allowance);
    void leave(Engraved& engraved);
    // Gives the engraving a new revision when its host engraved the score
    // anew, and tells the listener.
    void renew_remade_engraving(Engraved& engraved) noexcept;

    // The engraving whose section the calling thread is in, of any access.
    static thread_local const Engraved* held_here_;

    Engraved whole_;
    Engraved excerpt_;
    const std::thread::id owner_;
    std::atomic<Engraving> shown_{Engraving::whole};
    std::atomic<std::uint64_t> epoch_{0};
    std::atomic<std::uint64_t> last_revision_{0};
    std::atomic<bool> closed_{false};
    std::function<void()> remade_listener_;
};

}  // namespace cantaro::qt
