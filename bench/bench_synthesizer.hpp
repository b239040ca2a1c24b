#pragma once

// A synthesizer control for the benchmarks: the instrument bank is read, the
// sound goes nowhere.
#include <memory>
#include <optional>
#include <string>

#include "audio/synthesizer_control.hpp"

namespace cantaro::bench {

// BM_TickPracticeLoop checks that this file exists and skips itself otherwise.
inline constexpr const char* GM_SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

class SilentSynthesizer final : public audio::Synthesizer {
public:
    int noteon(int, int, int) override { return 0; }
    int noteoff(int, int) override { return 0; }
    int cc(int, int, int) override { return 0; }
    int program_select(int, int, int, int) override { return 0; }
    // Opens no file: ids count up from 1, so two loads give 1 and 2.
    int sfload(const std::string&, bool) override { return ++loaded_; }
    void set_chorus(int, double, double) override {}
    void set_reverb(double, double, double, double) override {}

private:
    int loaded_ = 0;
};

inline audio::SynthesizerSources silent_sources() {
    audio::SynthesizerSources sources;
    // Each start makes a new synthesizer, so its ids begin at 1 again.
    sources.start_synthesizer = [](double) {
        return audio::SynthesizerStart{std::make_unique<SilentSynthesizer>(), std::nullopt};
    };
    sources.instrument_soundfont = GM_SOUNDFONT;
    return sources;
}

}  // namespace cantaro::bench
