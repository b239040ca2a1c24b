#include "foundation/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/environment.hpp"
#include "foundation/exceptions.hpp"

namespace cantaro {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t FALLBACK_PASSWD_BUFFER = 16384;

// The home directory of the account `name`, or of the current user when empty.
std::optional<fs::path> account_home(const std::string& name) {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : FALLBACK_PASSWD_BUFFER);
    passwd entry{};
    passwd* found = nullptr;
    const int error = name.empty() ? ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)
                                   : ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (error != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
        return std::nullopt;
    }
    return fs::path(found->pw_dir);
}

fs::path xdg_directory(const char* variable, const fs::path& below_home) {
    if (const auto value = non_empty_environment(variable)) {
        return fs::path(*value);
    }
    return home_directory() / below_home;
}

bool holds_lessons(const fs::path& directory) {
    std::error_code error;
    return fs::is_directory(directory / "lessons", error);
}

// The directory and each of its ancestors, up to and including the file-system root.
std::vector<fs::path> self_and_ancestors(const fs::path& directory) {
    std::vector<fs::path> chain{directory};
    while (chain.back().has_relative_path()) {
        chain.push_back(chain.back().parent_path());
    }
    return chain;
}

}  // namespace

fs::path home_directory() {
    if (const auto home = non_empty_environment("HOME")) {
        return fs::path(*home);
    }
    if (auto home = account_home({})) {
        return *home;
    }
    throw ResourceError("Could not determine the home directory.");
}

fs::path expand_user(const fs::path& path) {
    const std::string text = path.string();
    if (text.empty() || text.front() != '~') {
        return path;
    }
    const std::size_t slash = text.find('/');
    const std::string user = text.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    const std::string rest = slash == std::string::npos ? std::string() : text.substr(slash + 1);
    if (user.empty()) {
        return rest.empty() ? home_directory() : home_directory() / rest;
    }
    const auto home = account_home(user);
    if (!home) {
        throw ResourceError("Could not determine the home directory of user " + user + ".");
    }
    return rest.empty() ? *home : *home / rest;
}

fs::path config_home() {
    return xdg_directory("XDG_CONFIG_HOME", ".config");
}

fs::path state_home() {
    return xdg_directory("XDG_STATE_HOME", fs::path(".local") / "state");
}

// Found once: a program whose own file is replaced while it runs (a package
// upgrade) names a file that no longer exists.
fs::path program_directory() {
    static const fs::path directory = fs::canonical("/proc/self/exe").parent_path();
    return directory;
}

fs::path find_application_root(const fs::path& program_directory) {
    const std::vector<fs::path> candidates = self_and_ancestors(program_directory);
    for (const auto& candidate : candidates) {
        if (holds_lessons(candidate)) {
            return candidate;
        }
    }
    for (const auto& candidate : candidates) {
        if (holds_lessons(candidate / "Resources")) {
            return candidate / "Resources";
        }
    }
    return program_directory.parent_path();
}

fs::path application_root() {
    return find_application_root(program_directory());
}

std::string shown_file_name(const fs::path& path) {
    const fs::path name = path.has_filename() ? path.filename() : path.parent_path().filename();
    return name.empty() ? path.string() : name.string();
}

}  // namespace cantaro
