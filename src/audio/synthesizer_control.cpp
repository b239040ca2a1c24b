/*
 * Sets up the synthesizer with its instrument and metronome, routes volume and presets to its
 * channels and shuts everything down in order. The constructor builds each part on the one before:
 * engine, presets, volume, then a metronome that plays through an adapter. Trouble with the audio
 * output or the click sound is collected as status text, while a failed SoundFont load aborts
 * construction. Mode and hand presets are kept as atomics, and update_presets sends them to the
 * channels. cleanup ends the users of the synthesizer before releasing it.
 */
#include "audio/synthesizer_control.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "audio/fluidsynth_engine.hpp"
#include "foundation/app_logging.hpp"
#include "foundation/config.hpp"
#include "foundation/numeric.hpp"

namespace cantaro::audio {
namespace {

constexpr int CHORUS_VOICES_OFF = 0;
constexpr double CHORUS_LEVEL_OFF = 0.0;
constexpr double CHORUS_DEPTH_OFF = 0.0;
constexpr double PIANO_REVERB_ROOM_SIZE = 0.68;
constexpr double PIANO_REVERB_DAMPING = 0.28;
constexpr double PIANO_REVERB_WIDTH = 72.0;
constexpr double PIANO_REVERB_LEVEL = 0.48;
constexpr double MIDI_VOLUME_SCALE = 127.0;
constexpr double DEFAULT_VOLUME = 1.0;
constexpr std::string_view BLANKS = " \t\n\r\f\v";
// What the learner is told; the log keeps the technical reason.
constexpr const char* NO_AUDIO_OUTPUT = "There is no sound: the computer's audio output could not be opened.";
constexpr const char* SILENT_METRONOME = "The metronome is silent: its click sound could not be prepared.";

std::string instrument_soundfont(const SynthesizerSources& sources) {
    return sources.instrument_soundfont ? *sources.instrument_soundfont : settings().OTHER_SETTINGS.at("soundfont");
}

// A step of the shutdown that fails is logged, and the next one still runs.
template <typename Step>
void shut_down(const char* description, Step step) noexcept {
    try {
        step();
    } catch (...) {
        log_exception("Could not shut down {}", description);
    }
}

}  // namespace

// A failure to create the engine itself reaches the caller. A failure to open audio does not: the
// engine is then returned with a message, even if the silent output fails as well.
SynthesizerStart start_fluidsynth(double gain) {
    auto engine = std::make_unique<FluidSynthEngine>(gain);
    std::optional<std::string> problem;
    try {
        engine->start_audio(AudioDriverChoice::from_environment());
    } catch (const std::exception&) {
        log_exception("Audio output could not be started");
        problem = NO_AUDIO_OUTPUT;
        try {
            engine->start_silent_output();
        } catch (const std::exception&) {
            log_exception("The synthesizer cannot run without audio output");
        }
    }
    return {std::move(engine), std::move(problem)};
}

// Without its click sound the metronome keeps time in silence: its notes
// would otherwise sound with the instrument's piano.
class SynthesizerControl::MetronomeSynthAdapter final : public MetronomeSynth {
public:
    MetronomeSynthAdapter(Synthesizer& synth, bool audible) : synth_(synth), audible_(audible) {}

    int noteon(int channel, int key, int velocity) override {
        return audible_ ? synth_.noteon(channel, key, velocity) : FLUID_OK;
    }
    int noteoff(int channel, int key) override { return audible_ ? synth_.noteoff(channel, key) : FLUID_OK; }
    // Passed on even when the metronome is silent; only notes are held back.
    int program_select(int channel, int sfid, int bank, int preset) override {
        return synth_.program_select(channel, sfid, bank, preset);
    }

private:
    Synthesizer& synth_;
    const bool audible_;
};

// The order of steps matters: synth_ must exist before effects, presets and volume can be sent to
// it, and the adapter before the metronome that borrows it. A null event bus or clock is replaced
// by a fresh one, so the members are not null afterwards.
SynthesizerControl::SynthesizerControl(double bpm, std::shared_ptr<EventBus> event_bus,
                                       std::shared_ptr<PracticeClock> practice_clock, double master_volume,
                                       SynthesizerSources sources)
    : events_(event_bus ? std::move(event_bus) : std::make_shared<EventBus>()),
      practice_clock_(practice_clock ? std::move(practice_clock) : std::make_shared<PracticeClock>()),
      master_volume_(_clamp_master_volume(master_volume)),
      bpm_(bpm) {
    // No press is in progress yet, so every slot starts out marked as having no channel.
    for (auto& channel : press_channels_) {
        channel.store(NO_CHANNEL);
    }
    SynthesizerStart started = sources.start_synthesizer(SYNTHESIZER_GAIN);
    synth_ = std::move(started.synth);
    if (started.audio_problem) {
        _report_audio_problem(*started.audio_problem);
    }
    _configure_piano_ambience();
    preset_manager_ = std::make_unique<PresetManager>(*synth_, instrument_soundfont(sources));
    // Both hands start with what channel 0 already sounds, so the instrument shown is the one heard.
    const auto initial = PresetSelection::of(preset_manager_->selected_preset());
    left_preset_.store(initial);
    right_preset_.store(initial);
    set_master_volume(master_volume_.load());
    const auto click_soundfont = _click_soundfont(sources);
    // Whether the metronome is audible is fixed here for good, by whether a click file could be
    // prepared.
    metronome_synth_ = std::make_unique<MetronomeSynthAdapter>(*synth_, click_soundfont.has_value());
    metronome_ = std::make_unique<Metronome>(*metronome_synth_, METRONOME_CHANNEL, bpm_, TimeSignature{},
                                             *sources.metronome_clock);
    // The metronome exists at this point and can run; only its sound is missing.
    if (!click_soundfont) {
        return;
    }
    // Passing false keeps the programs already selected, so the click file does not displace the
    // instrument.
    metronome_sfid_ = synth_->sfload(click_soundfont->string(), false);
    // A click file that was prepared but cannot be loaded stops construction, unlike one that
    // could not be prepared.
    if (metronome_sfid_ < 0) {
        throw ResourceError("Could not load the generated metronome sound.");
    }
    metronome_->select_generated_sound(metronome_sfid_);
}

std::optional<std::filesystem::path> SynthesizerControl::_click_soundfont(const SynthesizerSources& sources) {
    try {
        return sources.click_soundfont();
    } catch (const std::exception&) {
        log_exception("The metronome click sound could not be prepared");
        _report_audio_problem(SILENT_METRONOME);
        return std::nullopt;
    }
}

// Problems add up in one status text, which is also announced.
void SynthesizerControl::_report_audio_problem(const std::string& problem) {
    // The stored text grows, as in "first; second", while the event carries only the new problem.
    audio_problem_ = audio_problem_ ? *audio_problem_ + "; " + problem : problem;
    events_->publish(EventType::STATUS, {{"message", problem}});
}

SynthesizerControl::~SynthesizerControl() { cleanup(); }

// Each effect has its own try block, so a refused chorus setting does not prevent the reverb from
// being set. Either failure leaves a warning and the synthesizer stays usable.
void SynthesizerControl::_configure_piano_ambience() {
    try {
        synth_->set_chorus(CHORUS_VOICES_OFF, CHORUS_LEVEL_OFF, CHORUS_DEPTH_OFF);
    } catch (const std::exception&) {
        log_failure(application_logger(), spdlog::level::warn, "Could not disable FluidSynth piano chorus", std::current_exception());
    }
    try {
        synth_->set_reverb(PIANO_REVERB_ROOM_SIZE, PIANO_REVERB_DAMPING, PIANO_REVERB_WIDTH, PIANO_REVERB_LEVEL);
    } catch (const std::exception&) {
        log_failure(application_logger(), spdlog::level::warn, "Could not configure FluidSynth piano reverb", std::current_exception());
    }
}

// Brings any number into 0.0 to 1.0: 1.7 becomes 1.0, -0.2 becomes 0.0, and infinities land on the
// matching end. NaN has no place in that order and is given the default.
double SynthesizerControl::_clamp_master_volume(double volume) {
    if (std::isnan(volume)) {
        return DEFAULT_VOLUME;
    }
    return std::max(0.0, std::min(1.0, volume));
}

// The whole text apart from surrounding blanks must be one number. " +0.5 " gives 0.5, "1.7" is
// clamped to 1.0, and blank text, "abc" or "50%" give the default of 1.0 instead of an error.
double SynthesizerControl::_clamp_master_volume(std::string_view volume) {
    const auto first = volume.find_first_not_of(BLANKS);
    if (first == std::string_view::npos) {
        return DEFAULT_VOLUME;
    }
    std::string_view number = volume.substr(first, volume.find_last_not_of(BLANKS) - first + 1);
    // from_chars takes no explicit plus sign, which a written number may carry.
    if (number.size() > 1 && number.front() == '+' && number[1] != '+' && number[1] != '-') {
        number.remove_prefix(1);
    }
    double parsed = 0.0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), parsed);
    // Checking the end position as well as the error code rejects text with a valid start, such as
    // "0.5x".
    if (error != std::errc() || end != number.data() + number.size()) {
        return DEFAULT_VOLUME;
    }
    return _clamp_master_volume(parsed);
}

// Stores the clamped value, then sends it as a controller value from 0 to 127: 0.25 times 127 is
// 31.75, sent as 32. The metronome channel is included, so clicks follow the master volume too.
void SynthesizerControl::set_master_volume(double volume) {
    master_volume_.store(_clamp_master_volume(volume));
    const auto midi_volume = static_cast<int>(round_half_even_int(master_volume_.load() * MIDI_VOLUME_SCALE));
    for (const int channel : {LEFT_CHANNEL, RIGHT_CHANNEL, PLAYBACK_CHANNEL, METRONOME_CHANNEL}) {
        synth_->cc(channel, VOLUME_CONTROLLER, midi_volume);
    }
}

void SynthesizerControl::set_master_volume(std::string_view volume) {
    set_master_volume(_clamp_master_volume(volume));
}

void SynthesizerControl::program(int channel, PresetSelection selection) {
    synth_->program_select(channel, preset_manager_->sfid(), selection.bank, selection.preset);
}

// In full mode the choice is only remembered; update_presets sends it later, for instance on a
// change of mode.
void SynthesizerControl::set_left_preset(const Preset& preset) {
    left_preset_.store(PresetSelection::of(preset));
    if (mode_.load() == KeyboardMode::split) {
        program(LEFT_CHANNEL, left_preset_.load());
    }
}

void SynthesizerControl::set_right_preset(const Preset& preset) {
    right_preset_.store(PresetSelection::of(preset));
    if (mode_.load() == KeyboardMode::split) {
        program(RIGHT_CHANNEL, right_preset_.load());
    }
}

// The left channel is programmed in both modes, the right one only in split mode. The right hand's
// choice stays stored meanwhile and takes effect when split mode returns.
void SynthesizerControl::update_presets() {
    program(LEFT_CHANNEL, left_preset_.load());
    if (mode_.load() == KeyboardMode::split) {
        program(RIGHT_CHANNEL, right_preset_.load());
    }
}

std::string_view SynthesizerControl::mode() const {
    return mode_.load() == KeyboardMode::split ? "split" : "full";
}

// An unknown mode is refused before anything changes. The new mode must be stored before
// update_presets runs, because that reads it to decide which channels to program.
void SynthesizerControl::set_mode(std::string_view mode) {
    if (mode != "full" && mode != "split") {
        throw ValidationError("Mode must be 'full' or 'split'");
    }
    mode_.store(mode == "split" ? KeyboardMode::split : KeyboardMode::full);
    update_presets();
}

void SynthesizerControl::stop_all_notes(int channel) {
    for (int key = LOWEST_KEY; key <= HIGHEST_KEY; ++key) {
        synth_->noteoff(channel, key);
    }
    // Keys released while the pedal is down keep sounding, so the note-offs alone would not
    // silence the channel.
    synth_->cc(channel, SUSTAIN_CONTROLLER, PEDAL_UP);
}

void SynthesizerControl::cleanup() {
    // The exchange lets exactly one caller do the work, so an explicit cleanup followed by the
    // destructor is harmless. A second caller returns at once, without waiting for the first to
    // finish.
    if (_cleaned.exchange(true)) {
        return;
    }
    shut_down("lesson playback", [this] {
        // Playback is told to stop before its runs are joined, so the join does not have to wait
        // for a lesson to play out.
        stop_lesson_playback();
        join_all_runs();
    });
    shut_down("metronome playback", [this] { disarm_metronome(); });
    // The metronome reaches the synthesizer through a reference in its adapter, so it has to stop
    // before synth_ is released.
    shut_down("metronome worker", [this] { metronome_->stop(); });
    shut_down("FluidSynth", [this] {
        // A count-in that completed meanwhile may have started a playback.
        join_all_runs();
        synth_.reset();
    });
}

}  // namespace cantaro::audio
