/*
 * Builds the command that starts the engraving host from two searches: one along PATH for node,
 * one upwards from the running program for the script. default_host_launch joins the results. A
 * missing script is an error there, while a missing node is not: that search ends in a fixed path
 * that is returned unchecked.
 */
#include "score/host_launch.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

#include <unistd.h>

#include "foundation/exceptions.hpp"

namespace cantaro::score {
namespace fs = std::filesystem;

fs::path find_node_executable() {
    const char* path_variable = std::getenv("PATH");
    std::string_view remaining = path_variable ? path_variable : "";
    while (!remaining.empty()) {
        const std::size_t colon = remaining.find(':');
        const std::string_view directory = remaining.substr(0, colon);
        // The last entry has no colon after it, so the rest becomes empty and ends the loop:
        // "/a:/b" yields "/a", then "/b".
        remaining = colon == std::string_view::npos ? std::string_view{} : remaining.substr(colon + 1);
        if (directory.empty() || directory.front() != '/') {
            continue;  // relative PATH entries would depend on the working directory
        }
        const fs::path candidate = fs::path(directory) / "node";
        // access alone would accept a directory named node, since execute permission on a
        // directory means it may be searched.
        if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate)) {
            return candidate;
        }
    }
    return FALLBACK_NODE_PATH;
}

std::optional<fs::path> find_application_root() {
    std::error_code error;
    // The link names the running binary, so the search does not depend on the working directory.
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::nullopt;
    }
    for (fs::path directory = executable.parent_path(); !directory.empty();
         directory = directory.parent_path()) {
        if (fs::is_regular_file(directory / HOST_SCRIPT_RELATIVE_PATH)) {
            return directory;
        }
        // The parent of "/" is "/" again, so the path never becomes empty and the loop would not
        // end without this check.
        if (directory == directory.root_path()) {
            break;
        }
    }
    return std::nullopt;
}

HostLaunch default_host_launch() {
    const std::optional<fs::path> root = find_application_root();
    if (!root) {
        throw ResourceError("The engraving host script " + HOST_SCRIPT_RELATIVE_PATH.string() +
                            " was not found above the program's directory.");
    }
    return {find_node_executable(), *root / HOST_SCRIPT_RELATIVE_PATH};
}

}  // namespace cantaro::score
