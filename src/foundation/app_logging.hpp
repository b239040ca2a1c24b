#pragma once

#include <spdlog/logger.h>

#include <string>
#include <string_view>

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

// Names the calling thread for log lines ("midi-input", ...). The full name is
// kept for the formatter; the native name is cut to the 15 characters Linux allows.
void set_current_thread_name(std::string name);
const std::string& current_thread_name();

}  // namespace cantaro
