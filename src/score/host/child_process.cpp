/*
 * Starts a child program on two socket pairs and exchanges bytes with it under a deadline. Reads
 * and writes share one loop: ask the deadline how long to sleep, poll for that long, then move
 * what the socket takes or holds. A passed limit therefore surfaces as an exception thrown out of
 * the deadline in the middle of a transfer. A deadline either compares the clock with an end point
 * or samples the child's processor time and memory, charging the time to a budget that other
 * children may share.
 */
#include "score/host/child_process.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "score/host/process_times.hpp"

extern char** environ;

namespace cantaro::score {
namespace {

// How long a child gets to exit by itself once its input is closed.
constexpr auto EXIT_GRACE = std::chrono::milliseconds(500);
constexpr auto EXIT_POLL_INTERVAL = std::chrono::milliseconds(5);
// How often a wait measured in the child's processor time looks at it.
constexpr auto WORK_POLL_INTERVAL = std::chrono::milliseconds(100);

// Reads errno, so call it straight after the call that failed.
std::string system_message(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// A connected socket pair; sockets (not pipes) let writes use MSG_NOSIGNAL,
// so a dead child never raises SIGPIPE in the whole program.
struct SocketPair {
    int parent = -1;
    int child = -1;
};

SocketPair make_socket_pair() {
    int fds[2];
    // Close-on-exec keeps these descriptors out of other programs started meanwhile; the copies
    // that dup2 makes for the child do not inherit the flag.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        throw ChannelError(system_message("Cannot create the channel to the child process"));
    }
    return {fds[0], fds[1]};
}

// Resetting the caller's descriptor to -1 makes a second close do nothing, rather than close a
// number that has since been reused.
void close_fd(int& fd) noexcept {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

ChildDeadline ChildDeadline::at(Clock::time_point end) {
    ChildDeadline deadline;
    deadline.end_ = end;
    return deadline;
}

ChildDeadline ChildDeadline::after_work(pid_t pid, const WorkLimits& limits) {
    ChildDeadline deadline;
    deadline.pid_ = pid;
    deadline.limits_ = limits;
    deadline.used_ = processor_time(pid).value_or(std::chrono::milliseconds(0));
    // Time used before this point is not charged: a child that stands at 300 ms now and at 350 ms
    // later draws 50 ms.
    deadline.drawn_ = deadline.used_;
    deadline.last_progress_ = Clock::now();
    return deadline;
}

// Only after_work sets pid_, so a negative one marks a deadline made by at().
std::chrono::milliseconds ChildDeadline::next_wait() { return pid_ < 0 ? next_wall_wait() : next_work_wait(); }

std::chrono::milliseconds ChildDeadline::next_wall_wait() const {
    // The cast cuts off fractions, so 0.6 ms left counts as none and throws.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now());
    if (left.count() <= 0) {
        throw ChannelTimeout("The child process did not answer in time.");
    }
    return left;
}

std::chrono::milliseconds ChildDeadline::next_work_wait() {
    const auto now = Clock::now();
    // A child that is gone uses no more time; its closed channel ends the wait first.
    if (const auto used = processor_time(pid_); used && *used != used_) {
        // Any change in the processor time counts as progress and restarts the stall clock.
        used_ = *used;
        last_progress_ = now;
    }
    // Draw before looking at what is left, so that this sample counts. Another child's draws may
    // have used up the allowance even if this one did little.
    draw_used();
    if (limits_.allowance->left().count() == 0) {
        throw ChannelTimeout("The child process did not answer within its processor time.");
    }
    // A size that cannot be read counts as zero and does not end the wait.
    if (resident_bytes(pid_).value_or(0) > limits_.resident_bytes) {
        throw ChannelOutgrown("The child process held more memory than it may while it owed an answer.");
    }
    if (now - last_progress_ >= limits_.stall) {
        throw ChannelStalled("The child process got no processor time while it owed an answer.");
    }
    // The limits are sampled only between waits, so a child can overrun them by about one interval
    // before it is noticed.
    return WORK_POLL_INTERVAL;
}

void ChildDeadline::draw_work() {
    if (pid_ < 0) {
        return;
    }
    // If the time can no longer be read, the last sample stands and nothing more is drawn.
    used_ = processor_time(pid_).value_or(used_);
    draw_used();
}

void ChildDeadline::draw_used() {
    // Only the difference is charged: with 250 ms used and 100 ms drawn this draws 150 ms, and a
    // repeat without new work draws nothing.
    limits_.allowance->draw(used_ - drawn_);
    drawn_ = used_;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    SocketPair input = make_socket_pair();
    SocketPair output = make_socket_pair();
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        // The pointers borrow the strings of argv, which outlive the spawn; posix_spawn takes
        // non-const pointers but does not change the text.
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.child, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output.child, STDOUT_FILENO);
    // Descriptors of the rest of the program (other hosts' channels among them)
    // stay out of the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // posix_spawn returns its error number instead of setting errno, which is why the message
    // below uses status. It takes the program as a path and does not search PATH.
    const int status = ::posix_spawn(&pid_, args.front(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copies of the child's ends; while it held one, reading would never
    // report the end of the stream after the child exits.
    close_fd(input.child);
    close_fd(output.child);
    to_child_ = input.parent;
    from_child_ = output.parent;
    if (status != 0) {
        // A constructor that throws gets no destructor call, so the parent's ends are closed here
        // by hand.
        pid_ = -1;
        close_channel();
        throw ChannelError("Cannot start " + argv.front() + ": " + std::strerror(status));
    }
}

ChildProcess::~ChildProcess() {
    // Closing first matters: the end of its input is what tells the child to exit within the grace
    // that reap gives it.
    close_channel();
    reap();
}

void ChildProcess::kill_now() noexcept {
    // The check matters because kill with -1 would signal every process it may reach. pid_ stays
    // set so that reap still collects the child.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
    }
}

void ChildProcess::close_channel() noexcept {
    close_fd(to_child_);
    close_fd(from_child_);
}

void ChildProcess::reap() noexcept {
    if (pid_ <= 0) {
        return;
    }
    const auto give_up = std::chrono::steady_clock::now() + EXIT_GRACE;
    while (std::chrono::steady_clock::now() < give_up) {
        const pid_t done = ::waitpid(pid_, nullptr, WNOHANG);
        // An error other than an interruption means there is no such child left to wait for.
        if (done == pid_ || (done < 0 && errno != EINTR)) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(EXIT_POLL_INTERVAL);
    }
    ::kill(pid_, SIGKILL);
    // After SIGKILL the wait may block; it is repeated only when a signal interrupts it.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

// Returns once the descriptor has any event, a hang-up or error included; the send or recv that
// follows reports those. A poll that times out or is interrupted goes round again, and the
// deadline decides whether to go on.
void ChildProcess::wait_ready(int fd, short events, ChildDeadline& deadline) {
    for (;;) {
        const std::chrono::milliseconds wait = deadline.next_wait();
        pollfd entry{fd, events, 0};
        // poll takes its timeout as an int, so a longer wait is cut to the largest one and asked
        // for again.
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(wait.count(), INT32_MAX)));
        if (ready > 0) {
            return;
        }
        if (ready < 0 && errno != EINTR) {
            throw ChannelError(system_message("Waiting for the child process failed"));
        }
    }
}

void ChildProcess::write_all(std::string_view bytes, ChildDeadline& deadline) {
    while (!bytes.empty()) {
        wait_ready(to_child_, POLLOUT, deadline);
        // MSG_DONTWAIT keeps send from blocking where the deadline would not be asked. It may take
        // only part: of 10000 bytes with 4096 sent, 5904 remain for the next round.
        const ssize_t sent = ::send(to_child_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            throw ChannelError(system_message("Writing to the child process failed"));
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

std::string ChildProcess::read_exact(std::size_t count, ChildDeadline& deadline) {
    std::string bytes(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        wait_ready(from_child_, POLLIN, deadline);
        // Asks for no more than is missing, so bytes of a following message stay in the socket.
        const ssize_t got = ::recv(from_child_, bytes.data() + filled, count - filled, MSG_DONTWAIT);
        // Zero means the child closed its end before the full count arrived.
        if (got == 0) {
            throw ChannelError("The child process closed its output.");
        }
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            throw ChannelError(system_message("Reading from the child process failed"));
        }
        filled += static_cast<std::size_t>(got);
    }
    return bytes;
}

}  // namespace cantaro::score
