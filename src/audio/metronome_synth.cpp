/*
 * Passes note and program calls straight to a FluidSynth synthesizer and returns its integer
 * status, so a failure reaches the caller as FLUID_FAILED, not as an exception.
 */
#include "audio/metronome_synth.hpp"

#include <fluidsynth.h>

namespace cantaro::audio {

int FluidMetronomeSynth::noteon(int channel, int key, int velocity) {
    return fluid_synth_noteon(synth_, channel, key, velocity);
}

int FluidMetronomeSynth::noteoff(int channel, int key) { return fluid_synth_noteoff(synth_, channel, key); }

int FluidMetronomeSynth::program_select(int channel, int sfid, int bank, int preset) {
    return fluid_synth_program_select(synth_, channel, sfid, static_cast<unsigned>(bank), static_cast<unsigned>(preset));
}

}  // namespace cantaro::audio
