#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace cantaro {

// File-location settings of the synthesizer, fixed once per process.
struct Settings {
    std::filesystem::path project_root;
    std::filesystem::path default_soundfont;
    // One entry, "soundfont": the instrument SoundFont's path as text.
    std::map<std::string, std::string> OTHER_SETTINGS;

    bool operator==(const Settings&) const = default;
};

// Settings for a given root and value of SOUNDFONT_PATH (nullopt when the
// variable is absent); a present value is used verbatim, even when empty.
Settings compute_settings(const std::filesystem::path& project_root,
                          const std::optional<std::string>& soundfont_variable);

// The process's settings, computed on first use from the application root
// and the environment; later changes of either have no effect.
const Settings& settings();

}  // namespace cantaro
