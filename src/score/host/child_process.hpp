#pragma once

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "score/host/engraving_budget.hpp"

namespace cantaro::score {

// The channel to a child broke: it closed, timed out or failed.
class ChannelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The child did not answer before the deadline.
class ChannelTimeout : public ChannelError {
public:
    using ChannelError::ChannelError;
};

// The child got no processor time for the stall limit while it owed an
// answer: it is stopped, or stuck.
class ChannelStalled : public ChannelError {
public:
    using ChannelError::ChannelError;
};

// The child's resident memory passed its ceiling while it owed an answer.
class ChannelOutgrown : public ChannelError {
public:
    using ChannelError::ChannelError;
};

// What a child may use on one answer: what is left of an allowance of
// processor time, which a busy machine does not use up sooner and which
// other children may be drawing from at the same time, and resident memory;
// and how long it may get no processor time at all.
struct WorkLimits {
    EngravingBudget* allowance = nullptr;
    std::size_t resident_bytes = 0;
    std::chrono::milliseconds stall{0};
};

// How long the parent waits for a child: up to a point in time, or while the
// child works on the answer within its work limits.
class ChildDeadline {
public:
    static ChildDeadline at(std::chrono::steady_clock::time_point end);
    static ChildDeadline after_work(pid_t pid, const WorkLimits& limits);

    // How long to wait before asking again; a wait while the child works
    // draws what it has used meanwhile from its allowance. Throws
    // ChannelTimeout once the deadline has passed or the allowance is used
    // up, ChannelOutgrown once the child holds more memory than it may,
    // ChannelStalled once the child has stalled.
    std::chrono::milliseconds next_wait();

    // Draws the processor time the child has used since the last draw from
    // its allowance (nothing for a wait up to a point in time).
    void draw_work();

private:
    using Clock = std::chrono::steady_clock;

    ChildDeadline() = default;
    std::chrono::milliseconds next_wall_wait() const;
    std::chrono::milliseconds next_work_wait();
    void draw_used();

    Clock::time_point end_;
    pid_t pid_ = -1;
    WorkLimits limits_;
    std::chrono::milliseconds drawn_{0};
    std::chrono::milliseconds used_{0};
    Clock::time_point last_progress_;
};

// A child process started from a fixed argument list (no shell), whose
// standard input and output are the parent's channel to it; its standard
// error is the parent's. The destructor closes the channel and reaps it.
class ChildProcess {
public:
    // Throws ChannelError when the program cannot be started.
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const noexcept { return pid_; }
    // Ends the child at once (it is then reaped without the grace it is
    // otherwise given to end on its own).
    void kill_now() noexcept;

    void write_all(std::string_view bytes, ChildDeadline& deadline);
    std::string read_exact(std::size_t count, ChildDeadline& deadline);

private:
    void wait_ready(int fd, short events, ChildDeadline& deadline);
    void close_channel() noexcept;
    void reap() noexcept;

    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
};

}  // namespace cantaro::score
