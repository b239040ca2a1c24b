/*
 * Runs each body on its own thread beside a flag that is set once the body has returned, so
 * counting and clean-up can tell finished threads from running ones without blocking.
 */
#include "qt/bridge/worker_threads.hpp"

#include <algorithm>

#include "foundation/app_logging.hpp"

namespace cantaro::qt {

void WorkerThreads::start(std::string name, Body body) {
    if (closed_) {
        return;
    }
    join_finished();
    auto worker = std::make_unique<Worker>();
    // The thread writes through this pointer, which stays good while workers_ grows because each
    // Worker has its own heap block.
    auto* finished = &worker->finished;
    worker->thread = std::jthread([name = std::move(name), body = std::move(body), finished](std::stop_token stop) {
        run_thread_body(name, [&] { body(stop); });
        finished->store(true);
    });
    workers_.push_back(std::move(worker));
}

void WorkerThreads::close() {
    closed_ = true;
    // Every body is asked to stop before the first join, so the waits overlap instead of adding
    // up.
    for (auto& worker : workers_) {
        worker->thread.request_stop();
    }
    workers_.clear();  // each jthread joins as it goes
}

std::size_t WorkerThreads::running() const {
    return static_cast<std::size_t>(std::count_if(workers_.begin(), workers_.end(),
                                                  [](const auto& worker) { return !worker->finished.load(); }));
}

void WorkerThreads::join_finished() {
    std::erase_if(workers_, [](const auto& worker) { return worker->finished.load(); });
}

}  // namespace cantaro::qt
