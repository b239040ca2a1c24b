#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace cantaro {

// The one writer thread of a file that every save rewrites whole: submit()
// hands it a write and returns at once. Writes run one at a time in the order
// given; a write still waiting when a newer one arrives is dropped, as the
// newer one saves everything the older would have. flush() waits until every
// write submitted so far has run; the destructor flushes, then ends the
// thread. A write reports its own failures: one that throws is only logged.
class BackgroundWriter {
public:
    using Write = std::function<void()>;

    explicit BackgroundWriter(std::string thread_name);
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;
    ~BackgroundWriter();

    void submit(Write write);
    void flush();

private:
    void run(std::stop_token stop);
    void run_write(const Write& write) const;

    const std::string thread_name_;
    std::mutex lock_;
    std::condition_variable_any pending_or_stop_;
    std::condition_variable idle_;
    Write pending_;
    bool writing_ = false;
    // Started by the first write; last, so that it ends before the rest goes.
    std::jthread thread_;
};

}  // namespace cantaro
