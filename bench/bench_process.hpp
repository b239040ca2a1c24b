#pragma once

// What Linux keeps of a process under /proc: the processor time it has used
// and the peak of its resident memory, which can be started anew.
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace cantaro::bench {

inline constexpr double KILOBYTES_PER_MEGABYTE = 1024.0;
// Written to a process's clear_refs, starts its peak resident memory anew.
inline constexpr const char* RESET_PEAK_RESIDENT = "5";

inline std::string process_file(pid_t pid, const char* name) {
    return "/proc/" + std::to_string(pid) + "/" + name;
}

// Processor seconds a process has used, user and system.
inline double processor_seconds(pid_t pid) {
    std::ifstream stat(process_file(pid, "stat"));
    const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command name, which may hold blanks, up to utime and stime.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    constexpr int FIELDS_BEFORE_UTIME = 11;
    std::string skipped;
    for (int field = 0; field < FIELDS_BEFORE_UTIME; ++field) {
        fields >> skipped;
    }
    double user_ticks = 0;
    double system_ticks = 0;
    fields >> user_ticks >> system_ticks;
    return (user_ticks + system_ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The peak resident memory of a process in MB; 0 when there is none.
inline double peak_resident_megabytes(pid_t pid) {
    std::ifstream status(process_file(pid, "status"));
    const std::string field = "VmHWM:";
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field)) {
            return std::stod(line.substr(field.size())) / KILOBYTES_PER_MEGABYTE;
        }
    }
    return 0.0;
}

// Starts the peak resident memory of a process anew from what it holds now;
// false when the system refused it.
inline bool reset_peak_resident(pid_t pid) {
    std::ofstream clear_refs(process_file(pid, "clear_refs"));
    clear_refs << RESET_PEAK_RESIDENT << std::flush;
    return clear_refs.good();
}

}  // namespace cantaro::bench
