#pragma once

#include <cxxabi.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/dist_sink.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "foundation/branding.hpp"

namespace cantaro {

inline constexpr std::string_view APP_LOGGER_NAME = APP_SLUG;

// Level numbers of the level table; a threshold passes records at or above it.
inline constexpr int LOG_LEVEL_NOTSET = 0;
inline constexpr int LOG_LEVEL_DEBUG = 10;
inline constexpr int LOG_LEVEL_INFO = 20;
inline constexpr int LOG_LEVEL_WARNING = 30;
inline constexpr int LOG_LEVEL_ERROR = 40;
inline constexpr int LOG_LEVEL_CRITICAL = 50;

inline constexpr std::uintmax_t LOG_FILE_MAX_BYTES = 2097152;
inline constexpr int LOG_FILE_BACKUP_COUNT = 5;

// A level given as a number (used unchanged), as a name in any case, or not at all.
using LogLevelSetting = std::variant<std::monostate, int, std::string>;

// The level number for a setting: a number as it is; otherwise the first
// non-empty of the text, CANTARO_LOG_LEVEL and HARWICK_LOG_LEVEL, looked up by
// name; INFO when none is given or the name is unknown.
int log_level(const LogLevelSetting& value = {});

// CANTARO_LOG_FILE or HARWICK_LOG_FILE ("~" expanded) when set, else
// application.log under the state directory's "cantaro/logs".
std::filesystem::path default_log_file();

// The outputs of one logger and their set-up. Before `configure` the logger
// writes records of WARNING and above to standard error as the bare message.
class LoggingSetup {
public:
    explicit LoggingSetup(std::string logger_name, std::uintmax_t log_file_max_bytes = LOG_FILE_MAX_BYTES);

    spdlog::logger& logger() { return *logger_; }

    // Resolves the level for the logger and both outputs, attaches the console
    // output and the rotating file once each, and returns the file's resolved
    // path, or nullopt when no file could be opened (reported on the console;
    // a later call tries again). An existing file output ignores `log_file`.
    std::optional<std::filesystem::path> configure(const LogLevelSetting& level,
                                                   const std::optional<std::filesystem::path>& log_file);

private:
    void open_log_file(const std::optional<std::filesystem::path>& log_file);

    std::uintmax_t log_file_max_bytes_;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> outputs_;
    std::shared_ptr<spdlog::logger> logger_;
    std::shared_ptr<spdlog::sinks::sink> last_resort_;
    std::shared_ptr<spdlog::sinks::sink> console_;
    std::shared_ptr<spdlog::sinks::sink> file_;
    std::optional<std::filesystem::path> configured_log_file_;
};

// The one application logger, usable before set-up.
spdlog::logger& application_logger();

// `LOGGER->info("Loaded {}", path)`: placeholders use the fmt syntax.
struct LoggerHandle {
    spdlog::logger* operator->() const { return &application_logger(); }
};
inline constexpr LoggerHandle LOGGER{};

// Start-up's first step: configures the application logger's outputs and
// installs the exception hooks. Returns the log file's path, if one is open.
std::optional<std::filesystem::path> configure_logging(
    const LogLevelSetting& level = {}, const std::optional<std::filesystem::path>& log_file = {});

// Makes std::terminate log the exception that nothing caught at critical level
// before the process ends: "Unhandled exception" on the main thread,
// "Unhandled exception in thread <name>" on any other.
void install_exception_hooks();
void report_exception(const std::exception_ptr& error) noexcept;
void report_thread_exception(const std::exception_ptr& error,
                             const std::optional<std::string>& thread_name) noexcept;

// Logs `message` at `level` followed by the description of `error` and of
// every nested cause on further lines.
void log_failure(spdlog::logger& logger, spdlog::level::level_enum level, std::string_view message,
                 const std::exception_ptr& error);

// `log_exception("Could not save {}", path)` inside a catch block: an error
// record with the exception being handled attached.
template <typename... Args>
void log_exception(spdlog::format_string_t<Args...> format, Args&&... args) {
    if (application_logger().should_log(spdlog::level::err)) {
        log_failure(application_logger(), spdlog::level::err,
                    fmt::format(format, std::forward<Args>(args)...), std::current_exception());
    }
}

// Names the calling thread for log lines ("midi-input", ...). The full name is
// kept for the formatter; the native name is cut to the 15 characters Linux
// allows. The main thread is "MainThread"; an unnamed worker "Thread-<id>".
void set_current_thread_name(std::string name);
const std::string& current_thread_name();

// The body of a worker thread: names the thread and runs `body`; an exception
// that would end the thread is logged as an unhandled one instead. Thread
// cancellation unwinding passes through, as it must.
template <typename Body>
void run_thread_body(std::string thread_name, Body&& body) {
    set_current_thread_name(std::move(thread_name));
    try {
        std::forward<Body>(body)();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        report_thread_exception(std::current_exception(), current_thread_name());
    }
}

}  // namespace cantaro
