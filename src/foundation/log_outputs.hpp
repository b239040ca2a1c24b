#pragma once

#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

namespace cantaro {

// One line per record, e.g.
// "2026-01-05 14:03:07,042 CRITICAL [midi-input] cantaro: message": local
// time with milliseconds, the level name padded to eight, the full name of the
// logging thread and the logger's name.
class LogLineFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& message, spdlog::memory_buf_t& destination) override;
    std::unique_ptr<spdlog::formatter> clone() const override;
};

// A log file that rolls over by size: before a record is written, if the file
// is not empty and its size plus the record's would reach `max_bytes`, the
// file becomes "<name>.1", older backups move up one number, and the one past
// `backup_count` is deleted. Opened (appending, owner-only when created) at
// construction; throws std::system_error when it cannot be.
class RotatingLogFile final : public spdlog::sinks::base_sink<std::mutex> {
public:
    RotatingLogFile(std::filesystem::path file, std::uintmax_t max_bytes, int backup_count);

protected:
    void sink_it_(const spdlog::details::log_msg& message) override;
    void flush_() override;

private:
    struct CloseFile {
        void operator()(std::FILE* stream) const { std::fclose(stream); }
    };

    void open();
    void roll_over();
    std::filesystem::path backup(int number) const;

    std::filesystem::path file_;
    std::uintmax_t max_bytes_;
    int backup_count_;
    std::unique_ptr<std::FILE, CloseFile> stream_;
    std::uintmax_t size_ = 0;
};

}  // namespace cantaro
