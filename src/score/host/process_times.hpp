#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include <sys/types.h>

namespace cantaro::score {

// The processor time a process has used so far, user and system, as Linux
// keeps it under /proc; none when the process is gone.
std::optional<std::chrono::milliseconds> processor_time(pid_t pid);

// The memory a process holds resident now, in bytes, read beside its
// processor time; none when the process is gone.
std::optional<std::size_t> resident_bytes(pid_t pid);

// The parent of a process; none when the process is gone.
std::optional<pid_t> parent_process(pid_t pid);

// Whether `ancestor` is the process itself or one of its ancestors.
bool descends_from(pid_t pid, pid_t ancestor);

}  // namespace cantaro::score
