#pragma once

#include <fluidsynth/types.h>

namespace cantaro::audio {

// What the metronome needs of a synthesizer. The synthesizer control owns the
// real one and lends it. The calls answer the engine's status code, which the
// metronome does not examine: a refused note is harmless.
class MetronomeSynth {
public:
    virtual ~MetronomeSynth() = default;

    virtual int noteon(int channel, int key, int velocity) = 0;
    virtual int noteoff(int channel, int key) = 0;
    virtual int program_select(int channel, int sfid, int bank, int preset) = 0;

protected:
    MetronomeSynth() = default;
    MetronomeSynth(const MetronomeSynth&) = default;
    MetronomeSynth& operator=(const MetronomeSynth&) = default;
};

// A borrowed FluidSynth synthesizer behind that interface.
class FluidMetronomeSynth final : public MetronomeSynth {
public:
    explicit FluidMetronomeSynth(fluid_synth_t* synth) : synth_(synth) {}

    int noteon(int channel, int key, int velocity) override;
    int noteoff(int channel, int key) override;
    int program_select(int channel, int sfid, int bank, int preset) override;

private:
    fluid_synth_t* synth_;
};

}  // namespace cantaro::audio
