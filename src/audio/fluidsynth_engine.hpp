#pragma once

#include <fluidsynth.h>

#include <optional>
#include <string>

#include "audio/synthesizer.hpp"


namespace cantaro::audio {

// Which audio driver plays the synthesizer, on which device, and with how
// much output buffering: `periods` buffers of `period_size` frames.
struct AudioDriverChoice {
    static constexpr const char* DEFAULT_DRIVER = "alsa";
    // 3 x 128 frames is 8.7 ms at 44.1 kHz: a key must sound within about
    // 10 ms, where the library's own default (16 x 64) holds 23 ms.
    static constexpr int DEFAULT_PERIOD_SIZE = 128;
    static constexpr int DEFAULT_PERIODS = 3;

    std::string driver = DEFAULT_DRIVER;
    std::optional<std::string> device;
    int period_size = DEFAULT_PERIOD_SIZE;
    int periods = DEFAULT_PERIODS;

    bool operator==(const AudioDriverChoice&) const = default;

    // The audio held in the driver's buffers at this sample rate.
    double output_buffer_seconds(double sample_rate) const { return periods * period_size / sample_rate; }

    // FLUIDSYNTH_DRIVER replaces the default when set, even when empty;
    // FLUIDSYNTH_DEVICE names the device only when set.
    static AudioDriverChoice from_environment();
};

// One FluidSynth synthesizer from the system library, optionally with an
// audio driver. FluidSynth serialises its own API calls, so every thread may
// call it directly.
class FluidSynthEngine final : public Synthesizer {
public:
    static constexpr double SAMPLE_RATE = 44100.0;

    // A synthesizer without audio output; throws ResourceError when FluidSynth
    // cannot create it.
    explicit FluidSynthEngine(double gain);
    ~FluidSynthEngine() override;

    FluidSynthEngine(const FluidSynthEngine&) = delete;
    FluidSynthEngine& operator=(const FluidSynthEngine&) = delete;

    // Starts the audio driver; throws ExternalServiceError when it cannot run.
    void start_audio(const AudioDriverChoice& choice);
    // Renders in real time into nothing, for a computer without audio output:
    // a synthesizer nobody renders never ends a voice, so its queue and its
    // voices fill up and every later note fails. Throws as start_audio.
    void start_silent_output();

    int noteon(int channel, int key, int velocity) override;
    int noteoff(int channel, int key) override;
    int cc(int channel, int control, int value) override;
    int program_select(int channel, int sfid, int bank, int preset) override;
    int sfload(const std::string& path, bool reset_presets) override;
    void set_chorus(int voice_count, double level, double depth) override;
    void set_reverb(double room_size, double damping, double width, double level) override;

    // For rendering without a driver and for inspecting the engine's state.
    fluid_synth_t* native_handle() const { return synth_; }
    // An integer setting such as "audio.periods"; none when there is no such setting.
    std::optional<int> integer_setting(const char* name) const;
    int active_voices() const;

private:
    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* synth_ = nullptr;
    fluid_audio_driver_t* driver_ = nullptr;
};

}  // namespace cantaro::audio
