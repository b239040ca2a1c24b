#pragma once

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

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

// A child process started from a fixed argument list (no shell), whose
// standard input and output are the parent's channel to it; its standard
// error is the parent's. The destructor closes the channel and reaps it.
class ChildProcess {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // Throws ChannelError when the program cannot be started.
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const noexcept { return pid_; }

    void write_all(std::string_view bytes, Deadline deadline);
    std::string read_exact(std::size_t count, Deadline deadline);

private:
    void wait_ready(int fd, short events, Deadline deadline);
    void close_channel() noexcept;
    void reap() noexcept;

    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
};

}  // namespace cantaro::score
