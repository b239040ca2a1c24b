#pragma once

// What Linux keeps of a process under /proc: the processor time it has used
// and the peak of its resident memory, which can be started anew.
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "score/host/process_times.hpp"

namespace cantaro::bench {

inline constexpr double KILOBYTES_PER_MEGABYTE = 1024.0;
// Written to a process's clear_refs, starts its peak resident memory anew.
inline constexpr const char* RESET_PEAK_RESIDENT = "5";

inline std::string process_file(pid_t pid, const char* name) {
    return "/proc/" + std::to_string(pid) + "/" + name;
}

// Processor seconds a process has used, user and system; 0 when it is gone.
inline double processor_seconds(pid_t pid) {
    return std::chrono::duration<double>(score::processor_time(pid).value_or(std::chrono::milliseconds(0))).count();
}

// A memory figure of a process's status, given in kB there, in MB; 0 when
// there is none.
inline double status_megabytes(pid_t pid, const std::string& field) {
    std::ifstream status(process_file(pid, "status"));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field)) {
            return std::stod(line.substr(field.size())) / KILOBYTES_PER_MEGABYTE;
        }
    }
    return 0.0;
}

// The peak resident memory of a process in MB; 0 when there is none.
inline double peak_resident_megabytes(pid_t pid) { return status_megabytes(pid, "VmHWM:"); }

// The resident memory of a process now, in MB; 0 when there is none.
inline double resident_megabytes(pid_t pid) { return status_megabytes(pid, "VmRSS:"); }

// Starts the peak resident memory of a process anew from what it holds now;
// false when the system refused it.
inline bool reset_peak_resident(pid_t pid) {
    std::ofstream clear_refs(process_file(pid, "clear_refs"));
    clear_refs << RESET_PEAK_RESIDENT << std::flush;
    return clear_refs.good();
}

}  // namespace cantaro::bench
