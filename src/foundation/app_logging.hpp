#pragma once

#include <spdlog/logger.h>

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace cantaro {

inline constexpr std::string_view APP_LOGGER_NAME = "cantaro";

// The one application logger. Exists before set-up (records of warning and
// above go to standard error); configure_logging gives it its real outputs.
spdlog::logger& application_logger();

// `LOGGER->info("Loaded {}", path)`: placeholders use the fmt syntax.
struct LoggerHandle {
    spdlog::logger* operator->() const { return &application_logger(); }
};
inline constexpr LoggerHandle LOGGER{};

// Logs `message` at `level` followed by the description of `error` and of
// every nested cause on further lines.
void log_failure(spdlog::level::level_enum level, std::string_view message, const std::exception_ptr& error);

// `log_exception("Could not save {}", path)` inside a catch block: an error
// record with the exception being handled attached.
template <typename... Args>
void log_exception(spdlog::format_string_t<Args...> format, Args&&... args) {
    if (application_logger().should_log(spdlog::level::err)) {
        log_failure(spdlog::level::err, fmt::format(format, std::forward<Args>(args)...), std::current_exception());
    }
}

// Names the calling thread for log lines ("midi-input", ...). The full name is
// kept for the formatter; the native name is cut to the 15 characters Linux allows.
void set_current_thread_name(std::string name);
const std::string& current_thread_name();

}  // namespace cantaro
