/*
 * Answers questions about a process from the text Linux serves under /proc, keeping no state
 * between calls. Processor time and parent come from one stat line, split into fields and read by
 * index; resident memory comes from statm. A process that is gone yields no text, which ends as no
 * value rather than an exception.
 */
#include "score/host/process_times.hpp"

#include <unistd.h>

#include <exception>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace cantaro::score {
namespace {

// Fields of /proc/<pid>/stat counted from the state, which follows the
// command name in parentheses (and the name may hold blanks and parentheses).
constexpr std::size_t PARENT_FIELD = 1;
constexpr std::size_t USER_TIME_FIELD = 11;
constexpr std::size_t SYSTEM_TIME_FIELD = 12;

// The fields from the state on; empty when the process is gone.
std::vector<std::string> stat_fields(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The last parenthesis ends the name: in "7 (a) b) S 1" the fields become "S", "1".
    const std::size_t name_end = line.rfind(')');
    // Text cut off right after the name would otherwise make substr throw.
    if (name_end == std::string::npos || name_end + 2 > line.size()) {
        return {};
    }
    std::istringstream text(line.substr(name_end + 2));
    return {std::istream_iterator<std::string>(text), std::istream_iterator<std::string>()};
}

// None for a missing field as well as for one stoll rejects, so callers need not check the field
// count.
std::optional<long long> number_field(const std::vector<std::string>& fields, std::size_t index) {
    if (index >= fields.size()) {
        return std::nullopt;
    }
    try {
        return std::stoll(fields[index]);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::chrono::milliseconds> processor_time(pid_t pid) {
    const std::vector<std::string> fields = stat_fields(pid);
    const std::optional<long long> user_ticks = number_field(fields, USER_TIME_FIELD);
    const std::optional<long long> system_ticks = number_field(fields, SYSTEM_TIME_FIELD);
    if (!user_ticks || !system_ticks) {
        return std::nullopt;
    }
    constexpr long long MILLISECONDS_PER_SECOND = 1000;
    // Multiplying before dividing keeps fractions of a second: at 100 ticks a second, 250 ticks
    // give 2500 ms, not 2000.
    return std::chrono::milliseconds((*user_ticks + *system_ticks) * MILLISECONDS_PER_SECOND /
                                     ::sysconf(_SC_CLK_TCK));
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

std::optional<pid_t> parent_process(pid_t pid) {
    const std::optional<long long> parent = number_field(stat_fields(pid), PARENT_FIELD);
    return parent ? std::optional<pid_t>(static_cast<pid_t>(*parent)) : std::nullopt;
}

// Climbs from the process itself, so a positive pid descends from itself; it ends at parent 0,
// above the first process, or where a process is gone.
bool descends_from(pid_t pid, pid_t ancestor) {
    for (std::optional<pid_t> process = pid; process && *process > 0; process = parent_process(*process)) {
        if (*process == ancestor) {
            return true;
        }
    }
    return false;
}

}  // namespace cantaro::score
