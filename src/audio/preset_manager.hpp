#pragma once

#include <string>
#include <vector>

#include "audio/soundfont_preset_reader.hpp"
#include "audio/synthesizer.hpp"
#include "foundation/exceptions.hpp"

namespace cantaro::audio {

// A SoundFont or one of its presets cannot be used.
class PresetError : public ResourceError {
public:
    using ResourceError::ResourceError;
};

// One preset of the instrument SoundFont: "bank", "preset" and "name".
using Preset = PresetHeader;

// Lists the instrument SoundFont's presets, loads it into the synthesizer and
// selects presets on channel 0. Never reloads: the list and id stay fixed.
class PresetManager {
public:
    static constexpr int CHANNEL = 0;

    // Reads the preset list of `sf2_path`, loads the file into `synth` and
    // selects the piano (bank 0, program 0), or the first listed preset when
    // there is none; throws PresetError.
    PresetManager(Synthesizer& synth, std::string sf2_path);

    PresetManager(const PresetManager&) = delete;
    PresetManager& operator=(const PresetManager&) = delete;

    const std::string& sf2_path() const { return sf2_path_; }
    const std::vector<Preset>& presets() const { return presets_; }
    int preset_index() const { return preset_index_; }
    const Preset& selected_preset() const { return presets_[static_cast<std::size_t>(preset_index_)]; }
    int sfid() const { return sfid_; }

    // ValidationError for an index outside the list; PresetError when the
    // synthesizer fails while selecting.
    void change_preset(int index);
    // Step through the list, staying at its ends.
    void next_preset();
    void previous_preset();

private:
    static std::vector<Preset> _load_presets(const std::string& sf2_path);
    void _select_program(const Preset& preset);

    Synthesizer& synth_;
    std::string sf2_path_;
    std::vector<Preset> presets_;
    int preset_index_ = 0;
    int sfid_ = -1;
};

}  // namespace cantaro::audio
