#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace cantaro::qt {

// The bridge's worker threads. Each runs one body under its thread name; a
// body that fails is logged like any other thread's failure. Owned and used
// on the GUI thread: finished threads are joined when the next one starts,
// and close() asks every body to stop and waits for all of them.
class WorkerThreads {
public:
    using Body = std::function<void(std::stop_token)>;

    WorkerThreads() = default;
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;
    ~WorkerThreads() { close(); }

    // Runs `body` on a new thread named `name`; after close() nothing starts.
    void start(std::string name, Body body);
    void close();

    std::size_t running() const;

private:
    struct Worker {
        std::atomic<bool> finished{false};
        std::jthread thread;
    };

    void join_finished();

    std::vector<std::unique_ptr<Worker>> workers_;
    bool closed_ = false;
};

}  // namespace cantaro::qt
