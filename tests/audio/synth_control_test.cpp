/*
 * Checks the synthesizer control largely by comparing the exact, ordered list of calls that the
 * recording fake received. A test builds a control, often through build() so that the construction
 * calls are gone, triggers an operation and compares call texts, stored state, status messages or
 * captured log records. Fault switches are set on the fake after sources() has made it and before
 * the step that is to fail. The driver tests at the end leave the fake aside: they set environment
 * variables for a limited scope or start real FluidSynth engines.
 */
#include <fluidsynth.h>

#include <cmath>
#include <limits>
#include <stdlib.h>

#include "audio/fluidsynth_engine.hpp"
#include "foundation/log_capture.hpp"
#include "metronome_fakes.hpp"
#include "synth_control_fixture.hpp"

namespace cantaro::audio {
namespace {

using test_support::SynthControlTest;
using Calls = std::vector<std::string>;

// Lists what one volume change sends: controller 7, the MIDI channel volume, on four channels in
// the order 0, 1, 8, 7. For 64 the first text is "cc 0 7 64" and the last "cc 7 7 64".
std::vector<std::string> volume_calls(int value) {
    Calls calls;
    for (const int channel : {0, 1, 8, 7}) {
        calls.push_back(fmt::format("cc {} 7 {}", channel, value));
    }
    return calls;
}

TEST_F(SynthControlTest, ConstructionSetsUpTheChannelPlanInOrder) {
    control = std::make_unique<SynthesizerControl>(72.0, bus, clock, 0.5, sources());
    const std::string click = (directory.path() / "click.sf2").string();

    Calls expected = {"set_chorus 0 0 0", "set_reverb 0.68 0.28 72 0.48", "sfload " + instrument + " false",
                      "program_select 0 1 0 0"};
    // Volume 0.5 gives 0.5 * 127 = 63.5, rounded to 64. These calls come before the click
    // SoundFont is loaded.
    for (const auto& call : volume_calls(64)) {
        expected.push_back(call);
    }
    expected.push_back("sfload " + click + " false");
    expected.push_back("program_select 7 2 0 0");
    EXPECT_EQ(synth->calls(), expected);
    EXPECT_EQ(synth->gain, SynthesizerControl::SYNTHESIZER_GAIN) << "the saved volume is channel volume only";
    EXPECT_EQ(control->metronome_sfid(), CLICK_SFID);
    EXPECT_EQ(control->mode(), "full");
    EXPECT_EQ(control->split_point(), 60);
    EXPECT_EQ(control->left_preset(), (PresetSelection{0, 0}));
    EXPECT_EQ(control->right_preset(), (PresetSelection{0, 0}));
    EXPECT_TRUE(control->left_sustain_enabled() && control->right_sustain_enabled());
    EXPECT_FALSE(control->metronome_enabled() || control->metronome_forced());
    EXPECT_EQ(control->lesson_playback_speed(), 1.0);
    EXPECT_EQ(control->events(), bus);
    EXPECT_EQ(control->practice_clock(), clock);
    EXPECT_FALSE(control->audio_problem());
}

TEST_F(SynthControlTest, BothHandsStartWithTheInstrumentChannelZeroSounds) {
    struct Case {
        std::vector<test_support::RawPresetHeader> presets;
        PresetSelection sounded;
    };
    // A General MIDI SoundFont may list a sound effect first; one without a piano keeps its first preset.
    const Case cases[] = {{{{"Gun Shot", 127, 0}, {"Grand", 0, 0}}, {0, 0}},
                          {{{"Organ", 19, 8}, {"Bright", 1, 0}}, {8, 19}}};
    for (const auto& c : cases) {
        instrument = directory.write("instrument.sf2", test_support::soundfont_bytes(c.presets));
        // sources() replaces synth first, and the old control is destroyed only after the new one
        // exists. Its wrapper still points at the old fake, so its teardown leaves no calls in the
        // list checked below.
        control = std::make_unique<SynthesizerControl>(60.0, bus, clock, 1.0, sources());

        EXPECT_EQ(synth->calls_starting("program_select 0 "),
                  (Calls{fmt::format("program_select 0 1 {} {}", c.sounded.bank, c.sounded.preset)}));
        EXPECT_EQ(control->left_preset(), c.sounded);
        EXPECT_EQ(control->right_preset(), c.sounded);
    }
}

TEST_F(SynthControlTest, FailedAudioDriverIsReportedInTheStatusText) {
    const std::string problem = "Audio output is unavailable: FluidSynth could not start the audio driver 'alsa'.";
    control = std::make_unique<SynthesizerControl>(60.0, bus, clock, 1.0, sources(problem));

    EXPECT_EQ(control->audio_problem(), problem);
    EXPECT_EQ(statuses(), std::vector<std::string>{problem});
}

TEST_F(SynthControlTest, RefusedEffectsAreWarningsAndConstructionGoesOn) {
    auto with_failing_effects = sources();
    synth->fail_effects = true;
    cantaro::test_support::LogCapture capture;

    control = std::make_unique<SynthesizerControl>(60.0, bus, clock, 1.0, std::move(with_failing_effects));

    std::vector<std::string> warnings;
    for (const auto& record : capture.records()) {
        if (record.level == spdlog::level::warn) {
            warnings.push_back(record.message.substr(0, record.message.find('\n')));
        }
    }
    EXPECT_EQ(warnings, (std::vector<std::string>{"Could not disable FluidSynth piano chorus",
                                                  "Could not configure FluidSynth piano reverb"}));
}

TEST_F(SynthControlTest, RefusedClickSoundIsAResourceError) {
    auto refused = sources();
    synth->refused_suffix = "click.sf2";
    try {
        SynthesizerControl failing(60.0, bus, clock, 1.0, std::move(refused));
        FAIL() << "no error";
    } catch (const ResourceError& error) {
        EXPECT_STREQ(error.what(), "Could not load the generated metronome sound.");
    }
}

// The metronome's time moves only when the test moves it; the clock outlives the control.
class SilentMetronomeTest : public SynthControlTest {
protected:
    // The control was given a pointer to scheduler, a member of this derived class that is
    // destroyed before the base destructor runs. Resetting the control here ends that use in time,
    // and the base destructor then finds a null pointer.
    ~SilentMetronomeTest() override {
        if (control) {
            control->cleanup();
            control.reset();
        }
    }

    testing::ManualSchedulerClock scheduler;
};

TEST_F(SilentMetronomeTest, WithoutAClickSoundTheMetronomeIsSilentAndEverythingElsePlays) {
    auto without_clicks = sources("Audio output is unavailable: no device.");
    // An error thrown while the click path is being prepared is tolerated, whereas a click file
    // that the synthesizer refuses to load makes construction fail, as
    // RefusedClickSoundIsAResourceError shows.
    without_clicks.click_soundfont = []() -> std::filesystem::path {
        throw ResourceError("Refusing the click sound directory /tmp/cantaro-1000: it belongs to another user.");
    };
    without_clicks.metronome_clock = &scheduler;
    control = std::make_unique<SynthesizerControl>(600.0, bus, clock, 1.0, std::move(without_clicks));

    const std::string clicks = "The metronome is silent: its click sound could not be prepared.";
    EXPECT_EQ(control->audio_problem(), "Audio output is unavailable: no device.; " + clicks);
    EXPECT_EQ(statuses(), (std::vector<std::string>{"Audio output is unavailable: no device.", clicks}));
    EXPECT_LT(control->metronome_sfid(), 0);

    std::atomic<int> beats{0};
    // The callback keeps a reference to the local counter, so the metronome is stopped before the
    // test returns.
    control->metronome().set_beat_callback([&beats](bool) { ++beats; });
    synth->clear();
    control->start_metronome(0.0, true);
    scheduler.advance_by(1.0);  // ten beats at 600 per minute
    control->stop_metronome();
    EXPECT_GE(beats.load(), 10) << "the metronome keeps time";
    EXPECT_TRUE(synth->calls_starting("noteon 7 ").empty()) << "the metronome is silent";
    control->handle_live_midi(MidiMessage::note_on(60, 90));
    EXPECT_FALSE(synth->calls_starting("noteon ").empty()) << "live notes still sound";
}

TEST_F(SynthControlTest, TempoThatIsNotPositiveFailsConstruction) {
    EXPECT_THROW(SynthesizerControl(0.0, bus, clock, 1.0, sources()), ValidationError);
}

TEST(SynthVolume, ClampsEveryValueIntoTheUnitRange) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<double, double>> numbers = {
        {1.7, 1.0}, {-0.2, 0.0}, {0.25, 0.25}, {std::nan(""), 1.0}, {-inf, 0.0}, {inf, 1.0}};
    for (const auto& [volume, expected] : numbers) {
        EXPECT_EQ(SynthesizerControl::_clamp_master_volume(volume), expected) << volume;
    }
    // Text is trimmed and may carry one plus sign. If some part cannot be read the result is full
    // volume, so "0.5x" gives 1.0, while a readable number outside the range is clamped, so "-3"
    // gives 0.0.
    const std::vector<std::pair<std::string, double>> texts = {
        {" 0.25\t", 0.25}, {"", 1.0}, {"loud", 1.0}, {"0.5x", 1.0}, {"   ", 1.0}, {"-3", 0.0},
        {" +0.25 ", 0.25}, {"+", 1.0}, {"+-0.5", 1.0}, {"++0.5", 1.0}, {"-inf", 0.0}};
    for (const auto& [volume, expected] : texts) {
        EXPECT_EQ(SynthesizerControl::_clamp_master_volume(std::string_view(volume)), expected) << volume;
    }
}

TEST_F(SynthControlTest, VolumeIsChannelVolumeRoundedHalfToEven) {
    build();
    // The second number is the volume times 127, rounded: 0.25 gives 31.75 and so 32, 0.2 gives
    // 25.4 and so 25, 0.1 gives 12.7 and so 13. Only 0.5 is a tie, 63.5, and it goes to the even
    // 64.
    const std::vector<std::pair<double, int>> cases = {{0.5, 64}, {0.25, 32}, {0.2, 25}, {0.1, 13}, {0.0, 0}};
    for (const auto& [volume, midi] : cases) {
        synth->clear();
        control->set_master_volume(volume);
        EXPECT_EQ(synth->calls(), volume_calls(midi)) << volume;
        EXPECT_EQ(control->master_volume(), volume);
    }
    synth->clear();
    control->set_master_volume(std::string_view("loud"));
    EXPECT_EQ(synth->calls(), volume_calls(127));
    EXPECT_EQ(control->master_volume(), 1.0);
}

TEST_F(SynthControlTest, ModeValidatesAndProgramsTheHandChannels) {
    build();
    for (const char* wrong : {"Split", "", "both"}) {
        try {
            control->set_mode(wrong);
            FAIL() << wrong;
        } catch (const ValidationError& error) {
            EXPECT_STREQ(error.what(), "Mode must be 'full' or 'split'");
        }
    }
    EXPECT_TRUE(synth->calls().empty());
    EXPECT_EQ(control->mode(), "full");

    // In full mode the right preset is only stored; the switch to split sends it to channel 1.
    control->set_right_preset({8, 19, "Organ"});
    EXPECT_TRUE(synth->calls().empty());
    control->set_mode("split");
    control->set_left_preset({0, 1, "Bright"});
    control->set_mode("full");
    control->set_mode("full");

    // The texts read channel, SoundFont id, bank, program. Split programs channel 0 with the left
    // preset and channel 1 with the right; the new left preset then goes out at once because split
    // mode is on. The two switches to full send channel 0 again, the second although nothing
    // changed.
    EXPECT_EQ(synth->calls(), (Calls{"program_select 0 1 0 0", "program_select 1 1 8 19", "program_select 0 1 0 1",
                                     "program_select 0 1 0 1", "program_select 0 1 0 1"}));
    EXPECT_EQ(control->left_preset(), (PresetSelection{0, 1}));
}

TEST_F(SynthControlTest, FullModeLeftPresetWaitsForUpdatePresets) {
    build();
    control->set_left_preset({0, 1, "Bright"});
    EXPECT_TRUE(synth->calls().empty());
    control->update_presets();
    EXPECT_EQ(synth->calls(), Calls{"program_select 0 1 0 1"});
}

TEST_F(SynthControlTest, StopAllNotesReleasesEveryKeyThenThePedal) {
    build();
    control->stop_all_notes(8);
    const Calls calls = synth->calls();
    // 128 key releases and one pedal message. ASSERT ends the test on a mismatch, which keeps the
    // indexing below within the vector.
    ASSERT_EQ(calls.size(), 129U);
    for (int key = 0; key < 128; ++key) {
        EXPECT_EQ(calls[static_cast<std::size_t>(key)], fmt::format("noteoff 8 {}", key));
    }
    EXPECT_EQ(calls.back(), "cc 8 64 0");
}

TEST_F(SynthControlTest, FailingShutdownStepIsLoggedAndTheNextStepsRun) {
    build();
    control->set_metronome_enabled(true);
    synth->fail_noteoff = true;
    cantaro::test_support::LogCapture capture;

    control->cleanup();

    const auto records = capture.records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front().level, spdlog::level::err);
    EXPECT_TRUE(records.front().message.starts_with("Could not shut down lesson playback\n")) << records.front().message;
    EXPECT_NE(records.front().message.find("noteoff refused"), std::string::npos);
    EXPECT_FALSE(control->metronome_enabled());
    // One owner is left, the fixture's own pointer; the wrapper held by the control and the copy
    // in the start function are gone.
    EXPECT_EQ(synth_owner.use_count(), 1) << "the synthesizer was deleted";
}

TEST_F(SynthControlTest, CleanupRunsOnce) {
    build();
    control->set_metronome_enabled(true);
    control->cleanup();
    EXPECT_FALSE(control->metronome_enabled());
    const std::size_t after_first = synth->calls().size();
    // The fixture's destructor calls cleanup() once more after a test like this, so a repeated
    // call must do nothing.
    control->cleanup();
    control->start_lesson_playback(std::make_shared<const MidiLesson>(), std::nullopt, 0.0);
    EXPECT_FALSE(control->lesson_playback_running());
    EXPECT_EQ(synth->calls().size(), after_first);
}

// Sets an environment variable, or removes it for a null value, and restores its earlier state on
// destruction. The environment belongs to the whole process, so without this a test would change
// the driver chosen in later ones. Copying is ruled out, since two copies would restore twice.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            // Copies the text, because setenv() or unsetenv() may invalidate the pointer getenv()
            // returned.
            previous_ = old;
        }
        value == nullptr ? unsetenv(name) : setenv(name, value, 1);
    }
    ~ScopedVariable() { previous_ ? setenv(name_, previous_->c_str(), 1) : unsetenv(name_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Kept as a bare pointer, so the name must outlive the object; the callers pass string
    // literals.
    const char* name_;
    std::optional<std::string> previous_;
};

TEST(SynthAudioDriver, ChoiceFollowsTheEnvironment) {
    struct Case {
        const char* driver;
        const char* device;
        AudioDriverChoice expected;
    };
    const std::vector<Case> cases = {
        {nullptr, nullptr, {"alsa", std::nullopt}},
        {"pulseaudio", nullptr, {"pulseaudio", std::nullopt}},
        {"", "hw:1", {"", "hw:1"}},
    };
    for (const auto& c : cases) {
        const ScopedVariable driver("FLUIDSYNTH_DRIVER", c.driver);
        const ScopedVariable device("FLUIDSYNTH_DEVICE", c.device);
        EXPECT_EQ(AudioDriverChoice::from_environment(), c.expected);
    }
}

TEST(SynthAudioDriver, OutputIsBufferedForAtMostTenMillisecondsUnlessChosenOtherwise) {
    constexpr double MAX_OUTPUT_BUFFER_SECONDS = 0.010;
    EXPECT_LE(AudioDriverChoice{}.output_buffer_seconds(FluidSynthEngine::SAMPLE_RATE), MAX_OUTPUT_BUFFER_SECONDS);

    test_support::TemporaryDirectory directory;
    // The "file" driver writes the output to a file and so needs no sound card. The 256 frames in
    // 4 periods set below make 1024 frames, about 23 ms at 44100 frames per second, so the ten
    // millisecond limit binds the defaults and not an explicit choice.
    AudioDriverChoice larger{"file", (directory.path() / "out.raw").string()};
    larger.period_size = 256;
    larger.periods = 4;
    for (const AudioDriverChoice& choice : {AudioDriverChoice{"file", larger.device}, larger}) {
        FluidSynthEngine engine(1.0);
        engine.start_audio(choice);
        EXPECT_EQ(engine.integer_setting("audio.period-size"), choice.period_size);
        EXPECT_EQ(engine.integer_setting("audio.periods"), choice.periods);
    }
}

TEST(SynthAudioDriver, UnknownDriverIsReportedAndTheSynthesizerStillWorks) {
    const ScopedVariable driver("FLUIDSYNTH_DRIVER", "no-such-driver");
    SynthesizerStart started = start_fluidsynth(1.0);
    // A missing driver costs the sound but not the synthesizer: the start returns both a usable
    // synth and the text of the problem.
    ASSERT_TRUE(started.synth);
    ASSERT_TRUE(started.audio_problem);
    EXPECT_EQ(started.audio_problem, "There is no sound: the computer's audio output could not be opened.");
    EXPECT_EQ(started.synth->cc(0, 7, 100), FLUID_OK);
}

TEST(SynthAudioDriver, FileDriverWritesIntoTheGivenFile) {
    test_support::TemporaryDirectory directory;
    const std::string output = (directory.path() / "out.raw").string();
    const ScopedVariable driver("FLUIDSYNTH_DRIVER", "file");
    const ScopedVariable device("FLUIDSYNTH_DEVICE", output.c_str());
    {
        // The inner scope destroys the synthesizer before the file is looked for, while both
        // variables are still set.
        SynthesizerStart started = start_fluidsynth(1.0);
        EXPECT_FALSE(started.audio_problem);
    }
    EXPECT_TRUE(std::filesystem::exists(output));
}

}  // namespace
}  // namespace cantaro::audio
