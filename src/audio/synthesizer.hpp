#pragma once

#include <string>

namespace cantaro::audio {

// The operations the application needs of its one software synthesizer. The
// FluidSynth engine implements it; tests substitute a recording fake. Sound
// calls answer the engine's status code, which callers do not examine.
class Synthesizer {
public:
    virtual ~Synthesizer() = default;

    virtual int noteon(int channel, int key, int velocity) = 0;
    virtual int noteoff(int channel, int key) = 0;
    virtual int cc(int channel, int control, int value) = 0;
    virtual int program_select(int channel, int sfid, int bank, int preset) = 0;

    // Loads a SoundFont file and answers its id, negative on failure.
    // `reset_presets` false leaves every channel's program as it was.
    virtual int sfload(const std::string& path, bool reset_presets) = 0;

    // Effect setters throw ExternalServiceError when the engine refuses a value.
    virtual void set_chorus(int voice_count, double level, double depth) = 0;
    virtual void set_reverb(double room_size, double damping, double width, double level) = 0;

protected:
    Synthesizer() = default;
    Synthesizer(const Synthesizer&) = default;
    Synthesizer& operator=(const Synthesizer&) = default;
};

}  // namespace cantaro::audio
