#include "foundation/background_writer.hpp"

#include <utility>

#include "foundation/app_logging.hpp"

namespace cantaro {

BackgroundWriter::BackgroundWriter(std::string thread_name) : thread_name_(std::move(thread_name)) {}

// The thread, destroyed first, is asked to stop and joined; it runs the
// pending write before it heeds the stop.
BackgroundWriter::~BackgroundWriter() = default;

void BackgroundWriter::submit(Write write) {
    const std::lock_guard guard(lock_);
    pending_ = std::move(write);
    if (!thread_.joinable()) {
        thread_ = std::jthread([this](std::stop_token stop) { run_thread_body(thread_name_, [&] { run(stop); }); });
    }
    pending_or_stop_.notify_one();
}

void BackgroundWriter::flush() {
    std::unique_lock guard(lock_);
    idle_.wait(guard, [this] { return !pending_ && !writing_; });
}

void BackgroundWriter::run(std::stop_token stop) {
    std::unique_lock guard(lock_);
    while (pending_or_stop_.wait(guard, stop, [this] { return static_cast<bool>(pending_); })) {
        const Write write = std::exchange(pending_, nullptr);
        writing_ = true;
        guard.unlock();
        run_write(write);
        guard.lock();
        writing_ = false;
        idle_.notify_all();
    }
}

void BackgroundWriter::run_write(const Write& write) const {
    try {
        write();
    } catch (...) {
        log_exception("A write on {} failed", thread_name_);
    }
}

}  // namespace cantaro
