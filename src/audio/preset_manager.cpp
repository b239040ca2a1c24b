#include "audio/preset_manager.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "foundation/app_logging.hpp"

namespace cantaro::audio {
namespace {

constexpr std::string_view TERMINAL_PRESET_NAME = "EOP";
// Bank 0, program 0 is the acoustic grand piano of a General MIDI SoundFont.
constexpr int PIANO_BANK = 0;
constexpr int PIANO_PROGRAM = 0;

// A SoundFont may list its presets in any order (a General MIDI one may start with a sound
// effect), so the piano is looked up; without one the first listed preset is used.
int default_preset_index(const std::vector<Preset>& presets) {
    const auto piano = std::find_if(presets.begin(), presets.end(), [](const Preset& preset) {
        return preset.bank == PIANO_BANK && preset.preset == PIANO_PROGRAM;
    });
    return piano == presets.end() ? 0 : static_cast<int>(piano - presets.begin());
}

}  // namespace

PresetManager::PresetManager(Synthesizer& synth, std::string sf2_path)
    : synth_(synth), sf2_path_(std::move(sf2_path)), presets_(_load_presets(sf2_path_)) {
    if (presets_.empty()) {
        throw PresetError("SoundFont contains no usable presets: " + sf2_path_);
    }
    // Loading must not reprogram channels already set up by the caller.
    sfid_ = synth_.sfload(sf2_path_, false);
    if (sfid_ < 0) {
        throw PresetError("FluidSynth could not load SoundFont: " + sf2_path_);
    }
    change_preset(default_preset_index(presets_));
}

std::vector<Preset> PresetManager::_load_presets(const std::string& sf2_path) {
    try {
        std::vector<Preset> presets = read_preset_headers(sf2_path);
        std::erase_if(presets, [](const Preset& preset) { return preset.name == TERMINAL_PRESET_NAME; });
        LOGGER->info("Loaded {} presets from {}", presets.size(), sf2_path);
        return presets;
    } catch (const std::exception& error) {
        std::throw_with_nested(PresetError(fmt::format("Could not read SoundFont {}: {}", sf2_path, error.what())));
    }
}

void PresetManager::change_preset(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= presets_.size()) {
        throw ValidationError(fmt::format("Invalid preset index: {}", index));
    }
    const Preset& preset = presets_[static_cast<std::size_t>(index)];
    try {
        _select_program(preset);
    } catch (const std::exception& error) {
        std::throw_with_nested(PresetError(fmt::format("Could not select preset {}: {}", index, error.what())));
    }
    preset_index_ = index;
    LOGGER->info("Selected preset {}: {}", index, preset.name);
}

void PresetManager::next_preset() {
    change_preset(std::min(preset_index_ + 1, static_cast<int>(presets_.size()) - 1));
}

void PresetManager::previous_preset() { change_preset(std::max(preset_index_ - 1, 0)); }

void PresetManager::_select_program(const Preset& preset) {
    synth_.program_select(CHANNEL, sfid_, preset.bank, preset.preset);
}

}  // namespace cantaro::audio
