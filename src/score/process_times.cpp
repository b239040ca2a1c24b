#include "score/process_times.hpp"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace cantaro::score {

std::optional<std::chrono::milliseconds> processor_time(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t name_end = line.rfind(')');
    if (name_end == std::string::npos || name_end + 2 > line.size()) {
        return std::nullopt;
    }
    // The fields after the command name, which may hold blanks, up to utime and stime.
    std::istringstream fields(line.substr(name_end + 2));
    constexpr int FIELDS_BEFORE_UTIME = 11;
    std::string skipped;
    for (int field = 0; field < FIELDS_BEFORE_UTIME; ++field) {
        fields >> skipped;
    }
    long long user_ticks = 0;
    long long system_ticks = 0;
    if (!(fields >> user_ticks >> system_ticks)) {
        return std::nullopt;
    }
    constexpr long long MILLISECONDS_PER_SECOND = 1000;
    return std::chrono::milliseconds((user_ticks + system_ticks) * MILLISECONDS_PER_SECOND / ::sysconf(_SC_CLK_TCK));
}

std::optional<std::size_t> resident_bytes(pid_t pid) {
    // The size of the whole address space, then the resident part, in pages.
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    std::size_t size_pages = 0;
    std::size_t resident_pages = 0;
    if (!(statm >> size_pages >> resident_pages)) {
        return std::nullopt;
    }
    return resident_pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace cantaro::score
