/*
 * Owns one FluidSynth synthesizer with its settings and, once started, the audio driver that
 * renders it. The constructor routes the library's log, fills the settings and creates the
 * synthesizer, which needs them to exist. Starting audio adds driver settings to the same object
 * and then creates the driver from them. Notes, controllers and sound fonts are passed straight to
 * the library and its status comes back unchanged, whereas refused driver and effect settings
 * become exceptions.
 */
#include "audio/fluidsynth_engine.hpp"

#include <fmt/format.h>

#include <array>
#include <mutex>

#include "foundation/app_logging.hpp"
#include "foundation/environment.hpp"
#include "foundation/exceptions.hpp"

namespace cantaro::audio {
namespace {

// FluidSynth's group functions take -1 to mean every effects group at once.
constexpr int ALL_FX_GROUPS = -1;
constexpr const char* FILE_DRIVER = "file";
constexpr const char* DISCARDED_OUTPUT = "/dev/null";
constexpr const char* RAW_SAMPLES = "raw";

// Most drivers take their device as "audio.<driver>.device"; the file driver
// takes the name of the file it writes.
std::string device_setting(const std::string& driver) {
    // The driver "alsa" gives "audio.alsa.device".
    return driver == FILE_DRIVER ? "audio.file.name" : fmt::format("audio.{}.device", driver);
}

// Turns FluidSynth's status code into an exception; `what` completes the message, as in "refused
// the chorus level".
void require_ok(int status, const char* what) {
    if (status == FLUID_FAILED) {
        throw ExternalServiceError(fmt::format("FluidSynth refused the {}.", what));
    }
}

// FluidSynth's own messages go to the application log. A library callback:
// nothing may escape it.
void log_fluidsynth_message(int level, const char* message, void* /*data*/) noexcept {
    try {
        // Indexed by FluidSynth's level, so the order must follow its constants from FLUID_PANIC
        // to FLUID_DBG.
        constexpr std::array<spdlog::level::level_enum, FLUID_DBG + 1> LEVELS = {
            spdlog::level::critical, spdlog::level::err, spdlog::level::warn, spdlog::level::info,
            spdlog::level::debug};
        // A negative level becomes a huge index here, so one range test catches both ends and such
        // messages are logged as debug.
        const auto index = static_cast<std::size_t>(level);
        LOGGER->log(index < LEVELS.size() ? LEVELS[index] : spdlog::level::debug, "FluidSynth: {}", message);
    } catch (...) {
        // Logging must never unwind into the library.
    }
}

void route_fluidsynth_log() {
    // The log functions belong to the whole library, not to one synthesizer, so a single
    // registration serves every engine. If it throws, the flag stays unset and the next engine
    // tries again.
    static std::once_flag routed;
    std::call_once(routed, [] {
        for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level) {
            fluid_set_log_function(level, &log_fluidsynth_message, nullptr);
        }
    });
}

}  // namespace

AudioDriverChoice AudioDriverChoice::from_environment() {
    AudioDriverChoice choice;
    if (auto driver = environment_variable("FLUIDSYNTH_DRIVER")) {
        choice.driver = std::move(*driver);
    }
    choice.device = environment_variable("FLUIDSYNTH_DEVICE");
    return choice;
}

FluidSynthEngine::FluidSynthEngine(double gain) {
    // Comes first so that messages from creating the settings and the synthesizer already reach
    // the application log.
    route_fluidsynth_log();
    settings_ = new_fluid_settings();
    if (settings_ == nullptr) {
        throw ResourceError("FluidSynth could not create its settings.");
    }
    // Gain and sample rate must be in the settings before new_fluid_synth, which reads them while
    // it builds the synthesizer.
    fluid_settings_setnum(settings_, "synth.gain", gain);
    fluid_settings_setnum(settings_, "synth.sample-rate", SAMPLE_RATE);
    synth_ = new_fluid_synth(settings_);
    if (synth_ == nullptr) {
        // A constructor that throws never runs its destructor, so the settings have to be released
        // here.
        delete_fluid_settings(settings_);
        throw ResourceError("FluidSynth could not create a synthesizer.");
    }
}

FluidSynthEngine::~FluidSynthEngine() {
    // The driver calls into the synthesizer, so it goes first.
    if (driver_ != nullptr) {
        delete_fluid_audio_driver(driver_);
    }
    delete_fluid_synth(synth_);
    delete_fluid_settings(settings_);
}

// Every setting has to be stored before new_fluid_audio_driver, which reads them when it opens the
// device. A failure throws and leaves driver_ null, so the synthesizer stays usable without output
// and the destructor skips the driver. Settings stored before the failure remain.
void FluidSynthEngine::start_audio(const AudioDriverChoice& choice) {
    if (fluid_settings_setstr(settings_, "audio.driver", choice.driver.c_str()) != FLUID_OK) {
        throw ExternalServiceError(fmt::format("FluidSynth does not know the audio driver '{}'.", choice.driver));
    }
    if (fluid_settings_setint(settings_, "audio.period-size", choice.period_size) != FLUID_OK ||
        fluid_settings_setint(settings_, "audio.periods", choice.periods) != FLUID_OK) {
        throw ExternalServiceError(fmt::format("FluidSynth refused {} buffers of {} frames.", choice.periods,
                                               choice.period_size));
    }
    // Without a device the setting is left alone and the driver opens its own default.
    if (choice.device) {
        const std::string key = device_setting(choice.driver);
        if (fluid_settings_setstr(settings_, key.c_str(), choice.device->c_str()) != FLUID_OK) {
            throw ExternalServiceError(
                fmt::format("FluidSynth could not use the device '{}' of driver '{}'.", *choice.device, choice.driver));
        }
    }
    driver_ = new_fluid_audio_driver(settings_, synth_);
    if (driver_ == nullptr) {
        throw ExternalServiceError(fmt::format("FluidSynth could not start the audio driver '{}'.", choice.driver));
    }
}

void FluidSynthEngine::start_silent_output() {
    // Raw samples: a sound file format would want a named file to seek in.
    fluid_settings_setstr(settings_, "audio.file.type", RAW_SAMPLES);
    // For the file driver the device is the name of the output file, so the samples go to the null
    // device. Buffer size and count keep their defaults.
    start_audio({.driver = FILE_DRIVER, .device = DISCARDED_OUTPUT});
}

int FluidSynthEngine::active_voices() const { return fluid_synth_get_active_voice_count(synth_); }

// `value` counts only when the lookup succeeds; an unknown name or a setting of another type gives
// none.
std::optional<int> FluidSynthEngine::integer_setting(const char* name) const {
    int value = 0;
    return fluid_settings_getint(settings_, name, &value) == FLUID_OK ? std::optional(value) : std::nullopt;
}

int FluidSynthEngine::noteon(int channel, int key, int velocity) {
    return fluid_synth_noteon(synth_, channel, key, velocity);
}

int FluidSynthEngine::noteoff(int channel, int key) { return fluid_synth_noteoff(synth_, channel, key); }

int FluidSynthEngine::cc(int channel, int control, int value) { return fluid_synth_cc(synth_, channel, control, value); }

int FluidSynthEngine::program_select(int channel, int sfid, int bank, int preset) {
    return fluid_synth_program_select(synth_, channel, sfid, bank, preset);
}

// The result is the id of the loaded sound font, which program_select takes as `sfid`, or
// FLUID_FAILED.
int FluidSynthEngine::sfload(const std::string& path, bool reset_presets) {
    return fluid_synth_sfload(synth_, path.c_str(), reset_presets ? 1 : 0);
}

// The values are applied one at a time and the first refusal throws, so values set before it stay
// in force.
void FluidSynthEngine::set_chorus(int voice_count, double level, double depth) {
    require_ok(fluid_synth_set_chorus_group_nr(synth_, ALL_FX_GROUPS, voice_count), "chorus voice count");
    require_ok(fluid_synth_set_chorus_group_level(synth_, ALL_FX_GROUPS, level), "chorus level");
    require_ok(fluid_synth_set_chorus_group_depth(synth_, ALL_FX_GROUPS, depth), "chorus depth");
}

void FluidSynthEngine::set_reverb(double room_size, double damping, double width, double level) {
    require_ok(fluid_synth_set_reverb_group_roomsize(synth_, ALL_FX_GROUPS, room_size), "reverb room size");
    require_ok(fluid_synth_set_reverb_group_damp(synth_, ALL_FX_GROUPS, damping), "reverb damping");
    require_ok(fluid_synth_set_reverb_group_width(synth_, ALL_FX_GROUPS, width), "reverb width");
    require_ok(fluid_synth_set_reverb_group_level(synth_, ALL_FX_GROUPS, level), "reverb level");
}

}  // namespace cantaro::audio
