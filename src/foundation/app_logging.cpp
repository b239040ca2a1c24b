#include "foundation/app_logging.hpp"

#include <pthread.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <memory>

#include "foundation/exceptions.hpp"

namespace cantaro {
namespace {

constexpr std::size_t NATIVE_THREAD_NAME_LIMIT = 15;

std::string& thread_name_storage() {
    thread_local std::string name = "MainThread";
    return name;
}

}  // namespace

spdlog::logger& application_logger() {
    static const std::shared_ptr<spdlog::logger> logger = [] {
        auto created = std::make_shared<spdlog::logger>(
            std::string(APP_LOGGER_NAME), std::make_shared<spdlog::sinks::stderr_sink_mt>());
        created->set_pattern("%v");
        created->set_level(spdlog::level::warn);
        return created;
    }();
    return *logger;
}

void log_failure(spdlog::level::level_enum level, std::string_view message, const std::exception_ptr& error) {
    application_logger().log(level, "{}\n{}", message, describe_exception(error));
}

void set_current_thread_name(std::string name) {
    const std::string native = name.substr(0, NATIVE_THREAD_NAME_LIMIT);
    pthread_setname_np(pthread_self(), native.c_str());
    thread_name_storage() = std::move(name);
}

const std::string& current_thread_name() { return thread_name_storage(); }

}  // namespace cantaro
