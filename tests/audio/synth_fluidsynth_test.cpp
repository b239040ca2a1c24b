#include <fluidsynth.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "audio/fluidsynth_engine.hpp"
#include "audio/synthesizer_control.hpp"
#include "foundation/scoped_environment.hpp"

namespace cantaro::audio {
namespace {

constexpr const char* GM_SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
constexpr int BLOCK_FRAMES = 4410;  // 0.1 s
constexpr float SILENCE = 1e-4F;
// The reverb tail outlives the notes; a hundredth of the sounding level counts as ended.
constexpr float ENDED_SHARE = 0.01F;
// How long released voices may take to fade out when the engine renders in real time.
constexpr auto VOICE_END_POLL = std::chrono::milliseconds(50);
constexpr int VOICE_END_POLLS = 400;

// A control on a real FluidSynth without audio driver, rendered by the test.
class SynthFluidSynthTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(GM_SOUNDFONT)) {
            GTEST_SKIP() << "General MIDI SoundFont not installed";
        }
        build(1.0);
    }

    // A new control, as at a start of the program with this saved volume.
    void build(double saved_volume) {
        control.reset();
        SynthesizerSources sources;
        sources.start_synthesizer = [this](double gain) {
            auto created = std::make_unique<FluidSynthEngine>(gain);
            engine = created.get();
            return SynthesizerStart{std::move(created), std::nullopt};
        };
        sources.instrument_soundfont = GM_SOUNDFONT;
        control = std::make_unique<SynthesizerControl>(72.0, nullptr, nullptr, saved_volume, std::move(sources));
    }

    std::tuple<int, int, int> program_of(int channel) const {
        int sfid = -1;
        int bank = -1;
        int program = -1;
        fluid_synth_get_program(engine->native_handle(), channel, &sfid, &bank, &program);
        return {sfid, bank, program};
    }

    // The loudest sample of the next rendered block.
    float render_peak() const {
        std::vector<float> left(BLOCK_FRAMES);
        std::vector<float> right(BLOCK_FRAMES);
        fluid_synth_write_float(engine->native_handle(), BLOCK_FRAMES, left.data(), 0, 1, right.data(), 0, 1);
        float peak = 0.0F;
        for (int i = 0; i < BLOCK_FRAMES; ++i) {
            peak = std::max({peak, std::abs(left[static_cast<std::size_t>(i)]), std::abs(right[static_cast<std::size_t>(i)])});
        }
        return peak;
    }

    FluidSynthEngine* engine = nullptr;
    std::unique_ptr<SynthesizerControl> control;
};

TEST_F(SynthFluidSynthTest, ChannelsCarryTheirPrograms) {
    const int sfid = control->preset_manager().sfid();
    // The General MIDI bank lists a sound effect first; the keys sound its piano, the left preset.
    EXPECT_EQ(control->left_preset(), (PresetSelection{0, 0}));
    EXPECT_EQ(program_of(0), std::tuple(sfid, 0, 0));
    EXPECT_EQ(program_of(7), std::tuple(control->metronome_sfid(), 0, 0));

    control->set_right_preset({0, 40, "Violin"});
    control->set_mode("split");
    EXPECT_EQ(program_of(1), std::tuple(sfid, 0, 40));
    control->set_right_preset({0, 0, "Piano"});
    control->set_mode("full");
    EXPECT_EQ(program_of(1), std::tuple(sfid, 0, 0));
}

TEST_F(SynthFluidSynthTest, LiveNotesSoundAndChannelSilencingEndsThem) {
    EXPECT_LT(render_peak(), SILENCE);
    control->play_virtual_note(60);
    const float sounding = render_peak();
    EXPECT_GT(sounding, SILENCE);

    control->handle_live_midi(MidiMessage::control_change(64, 127));
    control->release_virtual_note(60);

    control->stop_all_notes(0);
    float peak = 1.0F;
    for (int block = 0; block < 30 && peak >= sounding * ENDED_SHARE; ++block) {
        peak = render_peak();
    }
    EXPECT_LT(peak, sounding * ENDED_SHARE);
}

// What one slider position sounds like does not depend on the volume the
// program started with, and the slider reaches from silent to full.
TEST_F(SynthFluidSynthTest, ASliderPositionSoundsTheSameWhateverVolumeWasSaved) {
    std::map<double, std::vector<float>> peaks;
    for (const double saved : {0.0, 1.0}) {
        build(saved);
        control->play_virtual_note(60);
        for (const double slider : {0.0, 0.5, 1.0}) {
            control->set_master_volume(slider);
            peaks[saved].push_back(render_peak());
        }
    }
    EXPECT_EQ(peaks[0.0], peaks[1.0]);
    EXPECT_LT(peaks[0.0][0], SILENCE);
    EXPECT_GT(peaks[0.0][1], SILENCE);
    EXPECT_GT(peaks[0.0][2], peaks[0.0][1]);
}

TEST_F(SynthFluidSynthTest, VolumeBecomesChannelVolume) {
    control->set_master_volume(0.5);
    int value = -1;
    fluid_synth_get_cc(engine->native_handle(), 8, 7, &value);
    EXPECT_EQ(value, 64);
}

// A computer without audio output: the synthesizer is still rendered, into
// nothing, so the voices of released notes end and later notes find room.
TEST(FluidSynthWithoutAudioOutput, VoicesStillEnd) {
    if (!std::filesystem::exists(GM_SOUNDFONT)) {
        GTEST_SKIP() << "General MIDI SoundFont not installed";
    }
    cantaro::test_support::ScopedEnvironment environment;
    environment.set("FLUIDSYNTH_DRIVER", "cantaro-absent-driver");
    const SynthesizerStart started = start_fluidsynth(SynthesizerControl::SYNTHESIZER_GAIN);
    ASSERT_TRUE(started.audio_problem);
    auto& engine = dynamic_cast<FluidSynthEngine&>(*started.synth);
    const int sfid = engine.sfload(GM_SOUNDFONT, true);
    ASSERT_GE(sfid, 0);
    for (int key = 48; key < 72; ++key) {
        engine.noteon(0, key, 100);
        engine.noteoff(0, key);
    }
    ASSERT_GT(engine.active_voices(), 0);
    for (int poll = 0; poll < VOICE_END_POLLS && engine.active_voices() > 0; ++poll) {
        std::this_thread::sleep_for(VOICE_END_POLL);
    }
    EXPECT_EQ(engine.active_voices(), 0);
}

}  // namespace
}  // namespace cantaro::audio
