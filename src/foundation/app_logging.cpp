/*
 * Sets up the application's one logger and routes uncaught exceptions into it. The logger writes
 * to a single distributing sink, whose outputs are exchanged when logging is configured: first the
 * bare standard error output, then a formatted console and a rotating file. Records logged before
 * configuration therefore still appear. The terminate handler and the worker thread wrapper both
 * report through this logger, using a name kept separately for each thread.
 */
#include "foundation/app_logging.hpp"

#include <pthread.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <thread>

#include "foundation/environment.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/log_outputs.hpp"
#include "foundation/paths.hpp"

namespace cantaro {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t NATIVE_THREAD_NAME_LIMIT = 15;

// Dynamic initialisation runs on the main thread before main().
const std::thread::id MAIN_THREAD_ID = std::this_thread::get_id();

struct NamedLevel {
    std::string_view name;
    int number;
};

constexpr std::array<NamedLevel, 8> LEVEL_TABLE = {{{"CRITICAL", LOG_LEVEL_CRITICAL},
                                                    {"FATAL", LOG_LEVEL_CRITICAL},
                                                    {"ERROR", LOG_LEVEL_ERROR},
                                                    {"WARNING", LOG_LEVEL_WARNING},
                                                    {"WARN", LOG_LEVEL_WARNING},
                                                    {"INFO", LOG_LEVEL_INFO},
                                                    {"DEBUG", LOG_LEVEL_DEBUG},
                                                    {"NOTSET", LOG_LEVEL_NOTSET}}};

// Upper-cases its own copy and compares it whole, so "debug" gives 10, while " debug" with a blank
// matches nothing and falls back to INFO.
int level_by_name(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const auto found = std::find_if(LEVEL_TABLE.begin(), LEVEL_TABLE.end(),
                                    [&](const NamedLevel& level) { return level.name == text; });
    return found == LEVEL_TABLE.end() ? LOG_LEVEL_INFO : found->number;
}

// The most permissive spdlog level that still drops records below `threshold`.
spdlog::level::level_enum output_threshold(int threshold) {
    // Numbers between two named levels round up: 25 passes the INFO test's limit of 20 and becomes
    // warn, so INFO records are dropped. Anything above 50 turns the output off.
    if (threshold <= LOG_LEVEL_NOTSET) {
        return spdlog::level::trace;
    }
    if (threshold <= LOG_LEVEL_DEBUG) {
        return spdlog::level::debug;
    }
    if (threshold <= LOG_LEVEL_INFO) {
        return spdlog::level::info;
    }
    if (threshold <= LOG_LEVEL_WARNING) {
        return spdlog::level::warn;
    }
    if (threshold <= LOG_LEVEL_ERROR) {
        return spdlog::level::err;
    }
    return threshold <= LOG_LEVEL_CRITICAL ? spdlog::level::critical : spdlog::level::off;
}

// A logger threshold of NOTSET means "no threshold of its own": WARNING.
spdlog::level::level_enum logger_threshold(int threshold) {
    // Only exactly 0 is replaced. The outputs get their level without this step, so with NOTSET
    // they stand at trace and the logger's own warn decides what is written.
    return output_threshold(threshold == LOG_LEVEL_NOTSET ? LOG_LEVEL_WARNING : threshold);
}

std::string default_thread_name() {
    if (std::this_thread::get_id() == MAIN_THREAD_ID) {
        return "MainThread";
    }
    // The kernel's thread id is used here, so the name matches what system tools show for the
    // thread.
    return "Thread-" + std::to_string(::syscall(SYS_gettid));
}

std::string& thread_name_storage() {
    // Initialised on a thread's first use, unless a name is set at once afterwards; each thread
    // has its own string, so no lock is needed.
    thread_local std::string name = default_thread_name();
    return name;
}

[[noreturn]] void terminate_with_report() noexcept {
    // There is no current exception when terminate was called for another reason, such as
    // destroying a joinable thread; then nothing is logged.
    if (const std::exception_ptr error = std::current_exception()) {
        if (std::this_thread::get_id() == MAIN_THREAD_ID) {
            report_exception(error);
        } else {
            report_thread_exception(error, current_thread_name());
        }
    }
    // A terminate handler must not return, so the process ends here whether or not the report
    // succeeded.
    std::abort();
}

LoggingSetup& application_logging() {
    // Never destroyed, so that code running at exit can still log.
    static auto* setup = new LoggingSetup(std::string(APP_LOGGER_NAME));
    return *setup;
}

}  // namespace

int log_level(const LogLevelSetting& value) {
    // A number is taken as it is, even 0, so passing NOTSET does not lead to the environment.
    if (const int* number = std::get_if<int>(&value)) {
        return *number;
    }
    const std::string* given = std::get_if<std::string>(&value);
    if (given != nullptr && !given->empty()) {
        // A non-empty name settles the matter even when it is unknown: "verbose" gives INFO and
        // the environment is not consulted. The same holds for the first variable against the
        // second.
        return level_by_name(*given);
    }
    for (const char* variable : {"CANTARO_LOG_LEVEL", "HARWICK_LOG_LEVEL"}) {
        if (auto text = non_empty_environment(variable)) {
            return level_by_name(std::move(*text));
        }
    }
    return LOG_LEVEL_INFO;
}

fs::path default_log_file() {
    for (const char* variable : {"CANTARO_LOG_FILE", "HARWICK_LOG_FILE"}) {
        if (const auto text = non_empty_environment(variable)) {
            return expand_user(*text);
        }
    }
    return state_home() / APP_SLUG / "logs" / "application.log";
}

// The logger gets the distributing sink as its only output and keeps it for life, so later changes
// to the outputs need no new logger. The logger is built from outputs_, which must therefore stay
// declared before it in the class.
LoggingSetup::LoggingSetup(std::string logger_name, std::uintmax_t log_file_max_bytes)
    : log_file_max_bytes_(log_file_max_bytes),
      outputs_(std::make_shared<spdlog::sinks::dist_sink_mt>()),
      logger_(std::make_shared<spdlog::logger>(std::move(logger_name), outputs_)),
      last_resort_(std::make_shared<spdlog::sinks::stderr_sink_mt>()) {
    last_resort_->set_pattern("%v");
    outputs_->add_sink(last_resort_);
    logger_->set_level(logger_threshold(LOG_LEVEL_NOTSET));
    // Every record that passes is flushed at once, so little depends on an orderly exit; the
    // terminate handler ends in abort, which runs no destructors.
    logger_->flush_on(spdlog::level::trace);
}

std::optional<fs::path> LoggingSetup::configure(const LogLevelSetting& level,
                                                const std::optional<fs::path>& log_file) {
    const int resolved = log_level(level);
    // The logger's level filters before the outputs see a record, so it has to be set as well as
    // theirs. It is applied on every call, which lets a later call change the level of a running
    // logger.
    logger_->set_level(logger_threshold(resolved));
    // The console comes before the file, so that a failure to open the file is reported in the
    // normal format.
    if (!console_) {
        console_ = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        console_->set_formatter(std::make_unique<LogLineFormatter>());
        // If the first output stayed attached, each warning would appear twice on standard error.
        outputs_->remove_sink(last_resort_);
        outputs_->add_sink(console_);
    }
    // The pointer is set only after a complete success, which is what makes a later call try
    // again.
    if (!file_) {
        open_log_file(log_file);
    }
    // The file pointer is still null when opening failed, and the console then works alone.
    for (const auto& output : {console_, file_}) {
        if (output) {
            output->set_level(output_threshold(resolved));
        }
    }
    return configured_log_file_;
}

void LoggingSetup::open_log_file(const std::optional<fs::path>& log_file) {
    configured_log_file_.reset();
    fs::path target;
    try {
        // An empty path counts as not given. Finding the default may throw, so it has its own
        // handler, where no target path exists yet to name in the message.
        target = log_file && !log_file->empty() ? expand_user(*log_file) : default_log_file();
    } catch (const std::exception&) {
        // Without a home directory there is no file to write, but console logging must go on.
        log_failure(*logger_, spdlog::level::err, "Could not determine the application log file path",
                    std::current_exception());
        return;
    }
    try {
        // A bare file name such as "app.log" has no parent, and there is no directory to create.
        if (target.has_parent_path()) {
            fs::create_directories(target.parent_path());
        }
        auto file = std::make_shared<RotatingLogFile>(target, log_file_max_bytes_, LOG_FILE_BACKUP_COUNT);
        file->set_formatter(std::make_unique<LogLineFormatter>());
        // The canonical path can be found only for an existing file, so this follows the creation
        // of the sink. It precedes the attachment, so that a throw here leaves neither an attached
        // sink nor a set pointer behind.
        fs::path resolved = fs::canonical(target);
        outputs_->add_sink(file);
        file_ = std::move(file);
        configured_log_file_ = std::move(resolved);
    } catch (const std::exception&) {
        log_failure(*logger_, spdlog::level::err,
                    "Could not create the application log file at " + target.string(),
                    std::current_exception());
    }
}

spdlog::logger& application_logger() {
    return application_logging().logger();
}

std::optional<fs::path> configure_logging(const LogLevelSetting& level,
                                          const std::optional<fs::path>& log_file) {
    // The outputs are attached before the hook is installed, so an exception reported by the hook
    // reaches the console and the file.
    auto result = application_logging().configure(level, log_file);
    install_exception_hooks();
    return result;
}

void install_exception_hooks() {
    std::set_terminate(&terminate_with_report);
}

void report_exception(const std::exception_ptr& error) noexcept {
    try {
        log_failure(application_logger(), spdlog::level::critical, "Unhandled exception", error);
    } catch (...) {  // NOLINT(bugprone-empty-catch): a hook must not fail in turn
    }
}

void report_thread_exception(const std::exception_ptr& error,
                             const std::optional<std::string>& thread_name) noexcept {
    // The message is put together inside the try block as well, since the concatenation can throw
    // when memory runs out, and an exception leaving a noexcept function would call terminate.
    try {
        log_failure(application_logger(), spdlog::level::critical,
                    "Unhandled exception in thread " + thread_name.value_or("unknown"), error);
    } catch (...) {  // NOLINT(bugprone-empty-catch): a hook must not fail in turn
    }
}

void log_failure(spdlog::logger& logger, spdlog::level::level_enum level, std::string_view message,
                 const std::exception_ptr& error) {
    // The message goes in as an argument, not as the format, so braces in a path or an error text
    // are printed as they are. Message and description form one record.
    logger.log(level, "{}\n{}", message, describe_exception(error));
}

void set_current_thread_name(std::string name) {
    // Linux refuses a longer name outright instead of shortening it, so the cut is made here. The
    // copy must be taken before the name is moved into the storage.
    const std::string native = name.substr(0, NATIVE_THREAD_NAME_LIMIT);
    pthread_setname_np(pthread_self(), native.c_str());
    thread_name_storage() = std::move(name);
}

const std::string& current_thread_name() {
    // The reference is to the calling thread's own string: a later rename shows through it, and it
    // must not outlive the thread.
    return thread_name_storage();
}

}  // namespace cantaro
