#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <sys/types.h>

#include "score/host/child_process.hpp"
#include "score/host/engraving_budget.hpp"
#include "score/host/engraving_toolkit.hpp"
#include "score/host/host_launch.hpp"

namespace cantaro::score {

// The learner's message for a score whose engraving passed what the host may
// spend on it: what they can do about it, with no figure that reads as the
// time they waited.
inline const std::string TOO_LARGE_TO_ENGRAVE =
    "The score is too large or complex for this computer to show. Try a shorter or simpler score.";

// Verovio's WebAssembly toolkit in a long-lived Node.js child process, one
// request at a time over length-prefixed JSON frames. The host is the
// process the first frame names: the child, or a child of the child when
// `node` is a launcher that starts the real one.
//
// A host that dies is started again, with the last options and (for calls
// that need it) the last loaded score replayed, so the toolkit's document
// survives the restart, and the request is sent once more; so is a host that
// gets no processor time for the stall time-out while it owes an answer
// (stopped, or stuck). A host that fails again is an EngravingServiceError.
// One engraving (see begin_engraving), all its requests and those sent again
// together, may use what is left of its allowance of host processor time (a
// new allowance is the reply time-out), so that a busy machine does not
// shorten it; each question about it (the page of an
// element, the notes at a time) may use as much on its own. A host that uses
// it up, or that holds more than the memory ceiling while it owes an answer,
// ends the request as EngravingTooLarge (the score is too large to engrave)
// and is not asked again. The host itself keeps its library's memory within
// the ceiling less what it needs beside it, and fails the request that
// would need more, so that a score always meets the ceiling at the same
// point; the resident memory looked at while it works is the last resort.
// Either way the next call starts a new host. Cancelling work stops the host
// if a request is in flight or the host is starting.
class VerovioHostToolkit : public EngravingToolkit {
public:
    static constexpr std::chrono::milliseconds HOST_START_TIMEOUT{30'000};
    // The host processor time of one action (see begin_engraving), all its
    // requests together: six times what the whole opening of the largest
    // concert scores takes, so that a slower computer opens them too.
    static constexpr std::chrono::milliseconds HOST_REPLY_TIMEOUT{60'000};
    static constexpr std::chrono::milliseconds HOST_STALL_TIMEOUT{15'000};
    // Well above the most the largest concert scores make a host hold (about
    // 400 MB), and well below what would push a learner's machine into swap.
    static constexpr std::size_t HOST_MEMORY_CEILING_BYTES = 1024U * 1024U * 1024U;
    // What a host holds beside its library's memory: node itself, the
    // library's code, and the text of the largest request and reply.
    static constexpr std::size_t HOST_OWN_MEMORY_BYTES = 256U * 1024U * 1024U;
    static constexpr std::size_t MAXIMUM_REPLY_BYTES = 512U * 1024U * 1024U;
    // The library's memory never shrinks: a host that once engraved a large
    // score would keep what that needed beside every later one. A host
    // holding more than this when a score replaces its own is replaced by a
    // new one first (a fresh host holds about 130 MB with a piano lesson).
    static constexpr std::size_t HOST_REPLACED_RESIDENT_BYTES = 192U * 1024U * 1024U;

    // When the first host starts: with the toolkit, in the background from
    // the toolkit's construction on (a call meanwhile waits for it), or at
    // its first call, so that a toolkit never called costs no host (nor
    // reports a version).
    enum class FirstHost { at_construction, ahead, at_first_call };

    explicit VerovioHostToolkit(HostLaunch launch = default_host_launch(),
                                std::chrono::milliseconds reply_timeout = HOST_REPLY_TIMEOUT,
                                FirstHost first_host = FirstHost::at_construction,
                                std::chrono::milliseconds stall_timeout = HOST_STALL_TIMEOUT,
                                std::size_t memory_ceiling_bytes = HOST_MEMORY_CEILING_BYTES);
    // A host still starting ahead is stopped, not waited for; the running
    // host is stopped at once.
    ~VerovioHostToolkit() override;
    VerovioHostToolkit(const VerovioHostToolkit&) = delete;
    VerovioHostToolkit& operator=(const VerovioHostToolkit&) = delete;

    // The most memory a host's library may grow to under a memory ceiling.
    static std::size_t library_memory_bytes(std::size_t memory_ceiling_bytes);

    void begin_engraving(std::shared_ptr<EngravingBudget> allowance) override;
    std::shared_ptr<EngravingBudget> new_allowance() const override;
    void setOptions(const Json& options) override;
    bool loadData(const std::string& data) override;
    bool loadFile(const std::filesystem::path& path) override;
    int getPageCount() override;
    void redoLayout() override;
    std::string renderToSVG(int page) override;
    Json renderToTimemap(const Json& options) override;
    std::string getMEI() override;
    int getPageWithElement(const std::string& element_id) override;
    Json getElementsAtTime(int milliseconds) override;
    std::string version() override;

    // Starts a host on a thread of the toolkit's own when none runs.
    void start_ahead() override;
    void cancel_work() override;
    // A host that cancelling stopped is started again ahead, unless `stopped` leaves it to the next call.
    void resume_work(StoppedEngine stopped) override;
    std::uint64_t remade_engravings() const override { return remade_engravings_.load(); }

    // The running host's own process id (a launcher's child, where there is
    // one), none between a failure and the next call; read without waiting
    // for a call under way.
    std::optional<pid_t> host_pid() const;

private:
    // The call's result as a T (see reply_result).
    template <typename T>
    T call(const std::string& method, Json args);
    bool load(const std::string& method, Json args);
    // One request and its reply on a running host, marked in flight
    // meanwhile, within what is left of `budget`, which it draws from;
    // whatever fails is thrown as is, and the host is let go.
    Json exchange(const std::string& request, EngravingBudget& budget);
    Json exchange_frames(const std::string& request, EngravingBudget& budget);
    // Marks the running host in flight, so that cancelling stops it; throws
    // EngravingCancelled when work is cancelled.
    void take_off();
    void land();
    void throw_if_cancelled();
    // Starts a host when there is none (with the last options) and gives it
    // the last loaded score when the call needs one.
    void ensure_host(bool needs_document, EngravingBudget& budget);
    void start_host();
    // Whether a host let go is given time to end on its own once its input
    // closes, or stopped at once.
    enum class HostEnd { in_its_time, at_once };
    // Lets the host go after a failure; the next call starts a new one.
    void drop_host(HostEnd end = HostEnd::in_its_time);
    // Lets a host go that holds more than HOST_REPLACED_RESIDENT_BYTES.
    void drop_host_holding_much();
    void replay(const Json& request, EngravingBudget& budget);
    // `action` is what the learner reads failed; `request` tells the log more.
    [[noreturn]] void fail_host(const std::string& action, const std::string& request);
    // The host is let go; the next call starts a new one.
    template <typename TooLarge>
    [[noreturn]] void fail_too_large(const std::string& method, const std::string& what);

    const HostLaunch launch_;
    const std::chrono::milliseconds reply_timeout_;
    const std::chrono::milliseconds stall_timeout_;
    const std::size_t memory_ceiling_bytes_;
    mutable std::mutex lock_;
    // The allowance the engraving under way draws from; under a lock of its
    // own, so that beginning an engraving never waits for a call.
    mutable std::mutex engraving_lock_;
    std::shared_ptr<EngravingBudget> engraving_;
    std::unique_ptr<ChildProcess> host_;
    static constexpr pid_t NO_HOST = 0;
    std::atomic<pid_t> host_pid_{NO_HOST};
    // Whether the running host has the last options, and holds the last
    // loaded score; a host started for a load is not given the score it
    // replaces. A new host has neither until a call needs them.
    bool options_replayed_ = true;
    bool document_replayed_ = true;
    std::string version_;
    std::optional<Json> last_options_;
    std::optional<Json> last_load_request_;
    std::atomic<std::uint64_t> remade_engravings_{0};

    // The host answering a request now, and whether work is cancelled; the
    // lock is never held while waiting for the host.
    mutable std::mutex flight_lock_;
    std::optional<pid_t> in_flight_;
    bool cancelled_ = false;
    // A host was stopped by cancelling since work last resumed.
    bool stopped_by_cancel_ = false;

    // The thread that starts a host ahead, while `starting_ahead_` is set;
    // replaced under its lock once it has ended.
    std::mutex starter_lock_;
    std::atomic<bool> starting_ahead_{false};
    std::jthread starter_;
};

}  // namespace cantaro::score
