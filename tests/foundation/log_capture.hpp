/*
 * Lets a test read back what the code under test logged. Construction adds a recording sink to the
 * shared application logger and lowers its level to trace; destruction undoes both, and records()
 * hands out a copy in between.
 */
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/app_logging.hpp"

namespace cantaro::test_support {

// Records what reaches the application logger while it lives, at every level.
class LogCapture {
public:
    struct Record {
        spdlog::level::level_enum level;
        std::string message;
    };

    LogCapture() : sink_(std::make_shared<Sink>()), previous_level_(application_logger().level()) {
        application_logger().sinks().push_back(sink_);
        application_logger().set_level(spdlog::level::trace);
    }
    ~LogCapture() {
        auto& sinks = application_logger().sinks();
        // Removes by pointer, so sinks added by others stay in place.
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
        application_logger().set_level(previous_level_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Record> records() const {
        std::lock_guard guard(sink_->records_lock);
        return sink_->records;
    }

private:
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        // Separate from the base sink's own mutex, because records() reads from outside the
        // logging call.
        mutable std::mutex records_lock;
        std::vector<Record> records;

        void sink_it_(const spdlog::details::log_msg& message) override {
            std::lock_guard guard(records_lock);
            // The payload is a view into the logger's buffer, so the text is copied.
            records.push_back({message.level, std::string(message.payload.begin(), message.payload.end())});
        }
        void flush_() override {}
    };

    std::shared_ptr<Sink> sink_;
    spdlog::level::level_enum previous_level_;
};

}  // namespace cantaro::test_support
