#pragma once

#include <filesystem>
#include <string>

namespace cantaro {

// The user's home directory: HOME when set and not empty, else the account's
// entry. Throws ResourceError when neither gives one.
std::filesystem::path home_directory();

// Replaces a leading "~" (the current user's home) or "~name" (that user's
// home); other paths are returned unchanged. Throws ResourceError when the
// home directory cannot be determined.
std::filesystem::path expand_user(const std::filesystem::path& path);

// XDG base directories: the variable's value unchanged when set and not empty,
// else the default under the home directory.
std::filesystem::path config_home();  // XDG_CONFIG_HOME, ~/.config
std::filesystem::path state_home();   // XDG_STATE_HOME, ~/.local/state

// The directory holding the running executable, all links resolved, as it
// was found at the first call (the start): the file replaced or removed
// later changes nothing.
std::filesystem::path program_directory();

// The application root for a program in `program_directory`: the first of the
// program directory and its ancestors that holds a "lessons" directory, else
// the first of them whose "Resources" holds one (that "Resources"), else the
// parent of the program directory. Neither the working directory nor the name
// the program was started by takes part, so neither can redirect the data tree.
std::filesystem::path find_application_root(const std::filesystem::path& program_directory);

// The directory with the application's "lessons", "soundfonts" and "assets",
// searched anew on every call from the executable's real location
// (program_directory).
std::filesystem::path application_root();

// A file as a message for the learner names it: by its name alone, since the
// folders mean nothing to the learner, who chose the file; the whole path is
// the log's. A path ending in a separator is named by its last folder, and
// one with no name at all ("/", "") as it is.
std::string shown_file_name(const std::filesystem::path& path);

}  // namespace cantaro
