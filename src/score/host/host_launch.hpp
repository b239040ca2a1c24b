#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cantaro::score {

// Where the engraving host script lives, relative to the application root.
inline const std::filesystem::path HOST_SCRIPT_RELATIVE_PATH = "tools/verovio-host/verovio-host.mjs";
inline const std::filesystem::path FALLBACK_NODE_PATH = "/usr/bin/node";

// The option that names this process to the host: the host ends once this
// process is no longer among its ancestors, so that it does not outlive a
// program that is killed (a launcher named node may stand between them).
inline constexpr std::string_view HOST_PROGRAM_OPTION = "--program-pid=";
// The option that bounds the memory the host's engraving library may grow to.
inline constexpr std::string_view HOST_LIBRARY_MEMORY_OPTION = "--library-memory=";

// The fixed command that starts the engraving host: node, the script and the
// options naming this process and the library's memory.
struct HostLaunch {
    std::filesystem::path node;
    std::filesystem::path script;

    std::vector<std::string> argv(std::size_t library_memory_bytes) const;

    bool operator==(const HostLaunch&) const = default;
};

// The first executable "node" on PATH, else /usr/bin/node.
std::filesystem::path find_node_executable();

// The host script under the application root, else under the nearest of the
// program's directory and its ancestors that holds it (a build tree inside
// the source tree); none when there is none.
std::optional<std::filesystem::path> find_host_script();

// node and the host script. Throws ResourceError when the script is missing
// (its path goes to the log).
HostLaunch default_host_launch();

}  // namespace cantaro::score
