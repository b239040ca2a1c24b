/*
 * Works out the command that starts the engraving host, looking for node on PATH and for the
 * script in the application's and the program's directories. The two searches fail differently:
 * without a node on PATH a fixed path is used, while a missing script is logged and refused.
 */
#include "score/host/host_launch.hpp"

#include <cstdlib>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "foundation/app_logging.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/paths.hpp"

namespace cantaro::score {
namespace fs = std::filesystem;

std::vector<std::string> HostLaunch::argv(std::size_t library_memory_bytes) const {
    // Each option and its value form one argument, such as "--program-pid=4711".
    return {node.string(), script.string(), std::string(HOST_PROGRAM_OPTION) + std::to_string(::getpid()),
            std::string(HOST_LIBRARY_MEMORY_OPTION) + std::to_string(library_memory_bytes)};
}

fs::path find_node_executable() {
    const char* path_variable = std::getenv("PATH");
    std::string_view remaining = path_variable ? path_variable : "";
    while (!remaining.empty()) {
        const std::size_t colon = remaining.find(':');
        // Without a colon, substr takes all that remains. "/opt/bin:/usr/bin" yields "/opt/bin"
        // first and leaves "/usr/bin".
        const std::string_view directory = remaining.substr(0, colon);
        remaining = colon == std::string_view::npos ? std::string_view{} : remaining.substr(colon + 1);
        if (directory.empty() || directory.front() != '/') {
            continue;  // relative PATH entries would depend on the working directory
        }
        const fs::path candidate = fs::path(directory) / "node";
        // Directories can pass the X_OK check too, hence the second test.
        if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate)) {
            return candidate;
        }
    }
    // Not checked here, so a missing program shows only when the host is started.
    return FALLBACK_NODE_PATH;
}

std::optional<fs::path> find_host_script() {
    std::vector<fs::path> roots{application_root()};
    for (fs::path directory = program_directory(); ; directory = directory.parent_path()) {
        roots.push_back(directory);
        // The root is its own parent, so the climb has to stop there. From /a/b it adds /a/b, /a
        // and /.
        if (directory == directory.root_path() || directory.empty()) {
            break;
        }
    }
    for (const fs::path& root : roots) {
        if (fs::is_regular_file(root / HOST_SCRIPT_RELATIVE_PATH)) {
            return root / HOST_SCRIPT_RELATIVE_PATH;
        }
    }
    return std::nullopt;
}

HostLaunch default_host_launch() {
    const std::optional<fs::path> script = find_host_script();
    if (!script) {
        LOGGER->error("The engraving host script {} was not found under {} or the program's directories",
                      HOST_SCRIPT_RELATIVE_PATH.string(), application_root().string());
        throw ResourceError("Cantaro cannot show scores: a part of its installation is missing. Run its set-up again.");
    }
    return {find_node_executable(), *script};
}

}  // namespace cantaro::score
