#include "foundation/log_outputs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <iterator>
#include <string_view>
#include <system_error>

#include "foundation/app_logging.hpp"

namespace cantaro {
namespace {

namespace fs = std::filesystem;

constexpr mode_t NEW_LOG_FILE_MODE = 0600;
constexpr long long MILLISECONDS_PER_SECOND = 1000;
constexpr int TM_BASE_YEAR = 1900;

std::string_view level_name(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::critical:
            return "CRITICAL";
        case spdlog::level::err:
            return "ERROR";
        case spdlog::level::warn:
            return "WARNING";
        case spdlog::level::info:
            return "INFO";
        case spdlog::level::debug:
            return "DEBUG";
        default:
            return "NOTSET";
    }
}

std::system_error os_error(const std::string& what) {
    return {errno, std::generic_category(), what};
}

}  // namespace

void LogLineFormatter::format(const spdlog::details::log_msg& message, spdlog::memory_buf_t& destination) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(message.time);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(message.time.time_since_epoch()).count() %
        MILLISECONDS_PER_SECOND;
    fmt::format_to(std::back_inserter(destination),
                   "{:04}-{:02}-{:02} {:02}:{:02}:{:02},{:03} {:<8} [{}] {}: {}\n",
                   local.tm_year + TM_BASE_YEAR, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                   local.tm_sec, milliseconds, level_name(message.level), current_thread_name(),
                   std::string_view(message.logger_name.data(), message.logger_name.size()),
                   std::string_view(message.payload.data(), message.payload.size()));
}

std::unique_ptr<spdlog::formatter> LogLineFormatter::clone() const {
    return std::make_unique<LogLineFormatter>();
}

RotatingLogFile::RotatingLogFile(fs::path file, std::uintmax_t max_bytes, int backup_count)
    : file_(std::move(file)), max_bytes_(max_bytes), backup_count_(backup_count) {
    open();
}

void RotatingLogFile::open() {
    const int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, NEW_LOG_FILE_MODE);
    if (fd < 0) {
        throw os_error("Could not open " + file_.string());
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const std::system_error error = os_error("Could not examine " + file_.string());
        ::close(fd);
        throw error;
    }
    stream_.reset(::fdopen(fd, "a"));
    if (!stream_) {
        const std::system_error error = os_error("Could not open " + file_.string());
        ::close(fd);
        throw error;
    }
    size_ = static_cast<std::uintmax_t>(info.st_size);
}

void RotatingLogFile::sink_it_(const spdlog::details::log_msg& message) {
    spdlog::memory_buf_t line;
    formatter_->format(message, line);
    if (size_ > 0 && size_ + line.size() >= max_bytes_) {
        roll_over();
    }
    if (!stream_) {
        open();
    }
    if (std::fwrite(line.data(), 1, line.size(), stream_.get()) != line.size() ||
        std::fflush(stream_.get()) != 0) {
        throw os_error("Could not write to " + file_.string());
    }
    size_ += line.size();
}

void RotatingLogFile::flush_() {
    if (stream_) {
        std::fflush(stream_.get());
    }
}

fs::path RotatingLogFile::backup(int number) const {
    return fs::path(file_.string() + "." + std::to_string(number));
}

void RotatingLogFile::roll_over() {
    stream_.reset();
    std::error_code error;
    fs::remove(backup(backup_count_), error);
    for (int number = backup_count_ - 1; number >= 1 && !error; --number) {
        if (fs::exists(backup(number), error)) {
            fs::rename(backup(number), backup(number + 1), error);
        }
    }
    if (!error) {
        fs::rename(file_, backup(1), error);
    }
    // Whatever happened, keep logging into a file of the log's name.
    open();
    if (error) {
        throw std::system_error(error, "Could not roll over " + file_.string());
    }
}

}  // namespace cantaro
