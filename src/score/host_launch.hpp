#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cantaro::score {

// Where the engraving host script lives, relative to the application root.
inline const std::filesystem::path HOST_SCRIPT_RELATIVE_PATH = "tools/verovio-host/verovio-host.mjs";
inline const std::filesystem::path FALLBACK_NODE_PATH = "/usr/bin/node";

// The option that names the host's parent, this process: the host ends when
// its parent is another, so that it does not outlive a program that is killed.
inline constexpr std::string_view HOST_PARENT_OPTION = "--parent-pid=";

// The fixed command that starts the engraving host: node, the script and the
// option naming this process.
struct HostLaunch {
    std::filesystem::path node;
    std::filesystem::path script;

    std::vector<std::string> argv() const;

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
