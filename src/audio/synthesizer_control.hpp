#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/metronome.hpp"
#include "audio/metronome_sound.hpp"
#include "audio/preset_manager.hpp"
#include "audio/synthesizer.hpp"
#include "foundation/clock.hpp"
#include "foundation/events.hpp"
#include "foundation/interfaces.hpp"
#include "foundation/models.hpp"
#include "foundation/profile.hpp"
#include "practice/session.hpp"

namespace cantaro::audio {

// A hand's instrument: a bank and a program of the instrument SoundFont.
struct PresetSelection {
    int bank = 0;
    int preset = 0;

    bool operator==(const PresetSelection&) const = default;

    static PresetSelection of(const Preset& preset) { return {preset.bank, preset.preset}; }
};

// What happens at one moment of a lesson playback. The values order the kinds
// that share one instant: keys are released before the pedal lifts, sounds end
// before the pedal goes down again, and new notes are struck last.
enum class PlaybackEventKind { key_off = 0, pedal_off = 1, sound_off = 2, pedal_on = 3, on = 4 };

// One timed action of a lesson playback; `note` is 0 for the pedal kinds.
struct LessonPlaybackEvent {
    double time = 0.0;
    PlaybackEventKind kind = PlaybackEventKind::on;
    int note = 0;
    int velocity = 0;

    bool operator==(const LessonPlaybackEvent&) const = default;
};

// A synthesizer ready to play, and why it cannot be heard when its audio
// output failed to start.
struct SynthesizerStart {
    std::unique_ptr<Synthesizer> synth;
    std::optional<std::string> audio_problem;
};

// FluidSynth with the audio driver named by the environment. A driver that
// cannot start is logged and reported, and the synthesizer still runs.
SynthesizerStart start_fluidsynth(double gain);

// Where the control's sound comes from; the defaults are the real sources.
struct SynthesizerSources {
    std::function<SynthesizerStart(double gain)> start_synthesizer = start_fluidsynth;
    // Empty means the instrument SoundFont of the process settings.
    std::optional<std::string> instrument_soundfont;
    std::function<std::filesystem::path()> click_soundfont = generated_soundfont_path;
    // The metronome's time and waits; must outlive the control.
    SchedulerClock* metronome_clock = &steady_scheduler_clock();
};

// The one owner of the synthesizer: live notes of the MIDI keyboard and the
// on-screen keyboard on the hand channels, lesson playback on its own thread
// against the practice clock, metronome clicks, presets, volume, and the
// running practice session.
class SynthesizerControl final : public MidiMessageSink {
public:
    static constexpr double DEFAULT_BPM = 60.0;
    static constexpr int LEFT_CHANNEL = 0;
    static constexpr int RIGHT_CHANNEL = 1;
    static constexpr int METRONOME_CHANNEL = 7;
    static constexpr int PLAYBACK_CHANNEL = 8;
    static constexpr int DEFAULT_SPLIT_POINT = 60;
    static constexpr int LOWEST_KEY = 0;
    static constexpr int HIGHEST_KEY = 127;
    // The synthesizer's own gain, the same in every session: the learner's
    // volume is the channel volume alone, so one slider position always
    // sounds the same and the slider reaches from silent to full.
    static constexpr double SYNTHESIZER_GAIN = 1.0;
    static constexpr int VOLUME_CONTROLLER = 7;
    static constexpr int SUSTAIN_CONTROLLER = 64;
    static constexpr int PEDAL_DOWN_FROM = 64;
    static constexpr int PEDAL_DOWN = 127;
    static constexpr int PEDAL_UP = 0;
    static constexpr int VIRTUAL_VELOCITY = 100;
    static constexpr int DEFAULT_COUNT_IN_BEATS = 4;
    static constexpr TimeSignature STANDALONE_METRE{4, 4};
    static constexpr double STANDALONE_SPEED = 1.0;
    static constexpr double STANDALONE_START = 0.0;
    static constexpr double MIN_PLAYBACK_SPEED = 0.25;
    static constexpr double MAX_PLAYBACK_SPEED = 1.0;
    static constexpr double ROLL_STEP_SECONDS = 0.018;
    static constexpr double EARLY_EVENT_TOLERANCE = 1e-6;
    static constexpr double ONSET_WINDOW_TOLERANCE = 1e-6;
    static constexpr std::chrono::duration<double> PLAYBACK_WAIT_SLICE{0.02};
    // How long a playback waits for an earlier one to end before it plays.
    static constexpr std::chrono::duration<double> EARLIER_PLAYBACK_END_TIMEOUT{1.0};
    // How long a new playback thread waits for its start to register it; the
    // start does so at once, the bound only keeps a failed start from hanging it.
    static constexpr std::chrono::duration<double> REGISTRATION_TIMEOUT{1.0};

    // Throws what a step of construction throws (PresetError, ValidationError
    // for a tempo that is not positive, ResourceError when the click sound
    // cannot be loaded).
    explicit SynthesizerControl(double bpm = DEFAULT_BPM, std::shared_ptr<EventBus> event_bus = nullptr,
                                std::shared_ptr<PracticeClock> practice_clock = nullptr, double master_volume = 1.0,
                                SynthesizerSources sources = {});
    // Cleans up when that has not happened yet.
    ~SynthesizerControl() override;

    SynthesizerControl(const SynthesizerControl&) = delete;
    SynthesizerControl& operator=(const SynthesizerControl&) = delete;

    const std::shared_ptr<EventBus>& events() const { return events_; }
    const std::shared_ptr<PracticeClock>& practice_clock() const { return practice_clock_; }
    const PresetManager& preset_manager() const { return *preset_manager_; }
    Metronome& metronome() { return *metronome_; }
    int metronome_sfid() const { return metronome_sfid_; }
    // What cannot be heard and why: nothing, when the audio driver did not
    // start; the metronome clicks, when their sound could not be prepared.
    const std::optional<std::string>& audio_problem() const { return audio_problem_; }

    // Volume, instruments and keyboard mode.
    double master_volume() const { return master_volume_.load(); }
    void set_master_volume(double volume);
    void set_master_volume(std::string_view volume);
    static double _clamp_master_volume(double volume);
    // A number in text, blanks around it allowed; anything else counts as 1.0.
    static double _clamp_master_volume(std::string_view volume);
    PresetSelection left_preset() const { return left_preset_.load(); }
    PresetSelection right_preset() const { return right_preset_.load(); }
    void set_left_preset(const Preset& preset);
    void set_right_preset(const Preset& preset);
    void update_presets();
    std::string_view mode() const;
    // "full" or "split"; anything else is a ValidationError.
    void set_mode(std::string_view mode);
    int split_point() const { return split_point_.load(); }
    void set_split_point(int note) { split_point_.store(note); }
    // Releases every key of the channel one by one, then lifts its pedal.
    void stop_all_notes(int channel);
    // Once only: stops playback and metronome, joins their threads, then
    // deletes the synthesizer. Never throws.
    void cleanup();

    // Live notes and sustain.
    bool left_sustain_enabled() const { return left_sustain_enabled_.load(); }
    bool right_sustain_enabled() const { return right_sustain_enabled_.load(); }
    void set_sustain_enabled(std::string_view hand, bool enabled);
    void process_midi_message(const MidiMessage& message, int channel, bool with_sustain = true,
                              bool user_initiated = true);
    void play_virtual_note(int note, int velocity = VIRTUAL_VELOCITY);
    void release_virtual_note(int note);
    void handle_live_midi(const MidiMessage& message) override;

    // Lesson playback.
    double lesson_playback_speed() const { return lesson_playback_speed_.load(); }
    void set_lesson_playback_speed(double playback_speed);
    // Plays `lesson` (only `section` when given) from `start_position` (the
    // clock's position when absent) on its own thread; `on_ready` runs on this
    // thread before the playback may begin and its error reaches the caller,
    // who then has nothing started. Neither this nor the stop waits for a
    // playback thread. After cleanup nothing starts.
    void start_lesson_playback(std::shared_ptr<const MidiLesson> lesson,
                               std::optional<LessonSection> section = std::nullopt,
                               std::optional<double> start_position = std::nullopt,
                               const std::function<void()>& on_ready = {});
    void stop_lesson_playback();
    // Whether the playback last started still runs.
    bool lesson_playback_running() const;
    static std::vector<LessonPlaybackEvent> _lesson_events(const MidiLesson& lesson,
                                                           const std::optional<LessonSection>& section = std::nullopt,
                                                           std::optional<double> start_position = std::nullopt);

    // Metronome wiring.
    bool metronome_enabled() const { return metronome_enabled_.load(); }
    bool metronome_forced() const { return metronome_forced_.load(); }
    void set_metronome_enabled(bool enabled);
    void start_metronome(std::optional<double> position = std::nullopt, bool force = false);
    void stop_metronome();
    void disarm_metronome();
    // `lesson` may be null: the count-in then has the default beats.
    void start_practice_count_in(const MidiLesson* lesson, double position, Metronome::CountInCallback on_complete,
                                 Metronome::CountInBeatCallback on_beat = {});
    void synchronize_metronome(std::optional<double> position = std::nullopt);
    void configure_metronome(const MidiLesson& lesson);
    // Clicks on a plain 4/4 grid at `bpm` and full speed from position 0,
    // apart from any lesson. They last until the clicks stop or lesson clicks
    // or a count-in start, which bring back the lesson's tempo, metre and
    // measures, or until a lesson is configured.
    void start_standalone_clicks(double bpm);
    // Lock-free: asked on every frame of the view.
    bool standalone_clicks() const;
    // Each measure's earliest note onset, for the click timeline.
    static FirstNoteOnsets _first_note_onsets(const MidiLesson& lesson);

    // Practice session wiring. The session is shared: whoever took it keeps
    // it alive for the length of its call.
    std::shared_ptr<practice::PracticeSession> practice_session() const { return practice_session_.load(); }
    const std::optional<PracticeAssessment>& last_practice_assessment() const { return last_practice_assessment_; }
    // Replaces any running session (dropped unscored) and announces the
    // section's measures. std::out_of_range for a section index outside the
    // lesson when no override is given. The session reads the level from
    // `profile` at each assessment.
    void start_practice_session(std::shared_ptr<const MidiLesson> lesson, int section_index,
                                std::shared_ptr<const SharedProfile> profile, double playback_speed = 1.0,
                                std::optional<LessonSection> section_override = std::nullopt);
    // StateError when no session runs or it has not started.
    PracticeAssessment finish_practice_round();
    // As finish_practice_round, then announces that the analysis is complete.
    PracticeAssessment finish_practice_session();
    std::optional<PracticeAssessment> practice_progress() const;
    void cancel_practice_session();
    void suspend_practice_recording();
    void resume_practice_recording();
    void discard_practice_from(double song_position);

private:
    struct PlaybackRun;
    class MetronomeSynthAdapter;

    // The click setup of the lesson last configured.
    struct LessonClicks {
        double tempo_bpm = 0.0;
        TimeSignature metre;
        MeasureSpans measure_spans;
        FirstNoteOnsets first_note_onsets;
        MeasureBeats measure_beats;
    };

    void _configure_piano_ambience();
    void apply_lesson_clicks(const LessonClicks& clicks);
    void end_standalone_clicks();
    // The click SoundFont, or none (reported) when it cannot be prepared.
    std::optional<std::filesystem::path> _click_soundfont(const SynthesizerSources& sources);
    void _report_audio_problem(const std::string& problem);
    void program(int channel, PresetSelection selection);
    void publish_note(EventType type, int note, bool user_initiated);
    void record_into_practice(const MidiMessage& message);
    int live_channel(const MidiMessage& message, bool split);

    // The playback thread's body; it first lets the `earlier` playbacks end.
    void run_playback(const MidiLesson& lesson, const std::optional<LessonSection>& section, double start_position,
                      const std::vector<std::shared_ptr<PlaybackRun>>& earlier, PlaybackRun& run) noexcept;
    void _play_lesson(const MidiLesson& lesson, const std::optional<LessonSection>& section, double start_position,
                      PlaybackRun& run);
    bool wait_for_clock(double time, const PlaybackRun& run) const;
    void dispatch(const LessonPlaybackEvent& event, PlaybackRun& run);
    // Announces NOTE_OFF for every key the playback lit and did not release.
    void release_lit_keys(PlaybackRun& run);
    void join_finished_runs();
    void join_all_runs();

    std::shared_ptr<EventBus> events_;
    std::shared_ptr<PracticeClock> practice_clock_;
    std::atomic<double> master_volume_;
    std::unique_ptr<Synthesizer> synth_;
    std::optional<std::string> audio_problem_;
    std::unique_ptr<PresetManager> preset_manager_;
    enum class KeyboardMode { full, split };
    std::atomic<KeyboardMode> mode_{KeyboardMode::full};
    std::atomic<bool> left_sustain_enabled_{true};
    std::atomic<bool> right_sustain_enabled_{true};
    std::atomic<int> split_point_{DEFAULT_SPLIT_POINT};
    // Per key, the channel its live press sounds on until released.
    static constexpr int NO_CHANNEL = -1;
    std::array<std::atomic<int>, HIGHEST_KEY + 1> press_channels_;
    double bpm_;
    std::atomic<PresetSelection> left_preset_{PresetSelection{}};
    std::atomic<PresetSelection> right_preset_{PresetSelection{}};
    std::unique_ptr<MetronomeSynthAdapter> metronome_synth_;
    std::unique_ptr<Metronome> metronome_;
    int metronome_sfid_ = -1;
    std::atomic<double> lesson_playback_speed_{1.0};
    std::atomic<bool> metronome_enabled_{false};
    std::atomic<bool> metronome_forced_{false};
    // Guards what the metronome is set up for: the lesson's clicks, or the
    // standalone grid in their place. Which of them it is, is published for
    // the view's every frame, which reads it without waiting for a lesson's
    // setup under way.
    std::mutex metronome_setup_lock_;
    std::optional<LessonClicks> lesson_clicks_;
    std::atomic<bool> standalone_clicks_{false};
    static_assert(std::atomic<bool>::is_always_lock_free);
    std::atomic<std::shared_ptr<practice::PracticeSession>> practice_session_;
    std::optional<PracticeAssessment> last_practice_assessment_;
    std::atomic<bool> _cleaned{false};

    // Every playback thread not yet joined: the current one and those told
    // to stop that have not been joined yet.
    std::mutex runs_lock_;
    std::vector<std::shared_ptr<PlaybackRun>> runs_;
    std::atomic<std::shared_ptr<PlaybackRun>> current_playback_;
};

}  // namespace cantaro::audio
