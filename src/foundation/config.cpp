#include "foundation/config.hpp"

#include "foundation/environment.hpp"
#include "foundation/paths.hpp"

namespace cantaro {

Settings compute_settings(const std::filesystem::path& project_root,
                          const std::optional<std::string>& soundfont_variable) {
    const std::filesystem::path default_soundfont = project_root / "soundfonts" / "piano.sf2";
    return Settings{project_root,
                    default_soundfont,
                    {{"soundfont", soundfont_variable.value_or(default_soundfont.string())}}};
}

const Settings& settings() {
    static const Settings computed =
        compute_settings(application_root(), environment_variable("SOUNDFONT_PATH"));
    return computed;
}

}  // namespace cantaro
