#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/measure_start.hpp"
#include "audio/synthesizer_control.hpp"
#include "backend/backend.hpp"
#include "foundation/clock.hpp"
#include "foundation/events.hpp"
#include "foundation/models.hpp"
#include "foundation/profile.hpp"
#include "foundation/profile_store.hpp"
#include "foundation/state.hpp"

namespace cantaro::app {

// One completed practice round, shared read-only with the bridges and workers.
using PracticeRound = std::shared_ptr<const PracticeAssessment>;

// A coaching result map, shared read-only with the bridges and workers.
using CoachingResult = std::shared_ptr<const Json>;

// A finished practice with its coaching.
struct PracticeFeedback {
    PracticeRound assessment;
    CoachingResult coaching;
};

// Sends one to three rounds, oldest first, for coaching and answers the
// coaching result map; blocks on the network.
using Coach = std::function<Json(const std::vector<PracticeAssessment>& rounds, const backend::CoachOptions& options)>;
// Makes one coach for the learner.
using CoachFactory = std::function<Coach(const LearnerProfile& profile)>;

// Where every account, coaching and speech action gets its backend clients,
// built afresh for each action. Each empty member has its default.
struct BackendStack {
    // Default: the settings in the environment, read anew each time.
    std::function<backend::BackendConfiguration()> configuration;
    // Default: the token in the system's credential store.
    std::function<backend::KeyringTokenStore()> token_store;
    // For the backend and the local speech server. Default: the standard
    // HTTPS client, aborted by abort_requests().
    std::shared_ptr<backend::HttpTransport> transport;
};

// What ending a practice hands out: the newest kept round (null when none)
// and the kept rounds, oldest first; and the round the stop itself settled
// and kept, with the seconds the learner spent playing it. That round is null
// when the stop kept none: in a count-in or a countdown, or before its end
// with no note played in it.
struct PracticeRecording {
    PracticeRound latest;
    std::vector<PracticeRound> rounds;
    PracticeRound stopped;
    double stopped_seconds = 0.0;
};

// The framework-neutral orchestrator of lessons, listen playback, practice
// rounds, coaching and account actions. It reports through the shared
// application state and the event bus.
//
// Threads: the GUI thread, the metronome's thread (count-in callbacks) and the
// bridges' workers enter it. Every practice, playback and lesson operation and
// every count-in callback runs under one practice lock, so an operation and a
// completing count-in never interleave; events and status lines raised under
// that lock are published once it is released, never while it is held.
class ApplicationCoordinator {
public:
    // Parses one lesson file on the calling thread.
    using LessonLoader = std::function<MidiLesson(const std::filesystem::path&)>;
    // Seconds of a monotonic clock; the round countdown runs on it.
    using MonotonicClock = std::function<double()>;

    // The optional collaborators; absent ones get their defaults.
    struct Options {
        // Default: the synthesizer control's own bus.
        std::shared_ptr<EventBus> event_bus;
        // Default: a new state record.
        std::shared_ptr<ApplicationState> state;
        // Default: the MusicXML lesson loader.
        LessonLoader lesson_loader;
        // Absent: profile changes are not persisted (save_profile refuses).
        std::shared_ptr<const ProfileStore> profile_store;
        // Default: PracticeClock::monotonic_seconds.
        MonotonicClock monotonic_clock;
        // Default: a backend coach over a fresh backend stack.
        CoachFactory coach_factory;
        BackendStack backend;
    };

    static constexpr int ROUND_COUNTDOWN_SECONDS = 3;
    static constexpr std::size_t KEPT_ROUNDS = 3;
    // A position this close to a section's end counts as that end.
    static constexpr double SECTION_END_TOLERANCE = 0.01;
    static constexpr double MIN_PRACTICE_SPEED = 0.25;
    static constexpr double MAX_PRACTICE_SPEED = 1.0;

    // Borrows `synth_control`, which must outlive the coordinator. Starts no
    // thread, publishes nothing and leaves the state untouched.
    ApplicationCoordinator(audio::SynthesizerControl& synth_control, LearnerProfile profile, Options options = {});
    // Waits for a count-in callback under way; later ones find it gone.
    ~ApplicationCoordinator();

    ApplicationCoordinator(const ApplicationCoordinator&) = delete;
    ApplicationCoordinator& operator=(const ApplicationCoordinator&) = delete;

    audio::SynthesizerControl& synth_control() const { return synth_control_; }
    const std::shared_ptr<EventBus>& events() const { return events_; }
    ApplicationState& state() const { return *state_; }
    const std::shared_ptr<PracticeClock>& clock() const { return clock_; }
    const std::shared_ptr<const ProfileStore>& profile_store() const { return profile_store_; }
    // The current profile: an immutable snapshot, safe to keep on any thread.
    // Every change makes a new snapshot.
    std::shared_ptr<const LearnerProfile> profile() const { return profile_->load(); }

    // Status line and profile settings.
    void set_status(std::string message);
    // A given profile first replaces the current one, even when saving fails.
    void save_profile(std::optional<LearnerProfile> profile = std::nullopt);
    void set_master_volume(double volume);
    void set_sustain_enabled(std::string_view hand, bool enabled);
    void set_practice_speed(double playback_speed);
    void set_practice_hand_enabled(std::string_view hand, bool enabled);
    // Checks every value before changing anything.
    void update_profile(std::string_view display_name, std::string_view level, int daily_practice_minutes,
                        std::string_view feedback_style);

    // Lessons. Activation ends a running practice and listen playback first.
    std::shared_ptr<const MidiLesson> load_lesson(const std::filesystem::path& source_path);
    std::shared_ptr<const MidiLesson> activate_loaded_lesson(const std::filesystem::path& source_path,
                                                             std::shared_ptr<const MidiLesson> lesson);
    void unload_lesson();

    // Listen playback of the whole current lesson.
    bool start_playback();
    bool pause_playback();
    bool resume_playback();
    double seek_playback(double position);
    void stop_playback();

    // Practice rounds.
    bool start_practice(int section_index = 0, std::optional<LessonSection> section = std::nullopt);
    std::vector<PracticeRound> practice_rounds() const;
    // Null while a countdown already runs, or when the section holds no note
    // for the practised hands (the round is no attempt and is not kept).
    PracticeRound complete_practice_round(std::optional<double> now = std::nullopt);
    // True when the countdown number changed or a new round started.
    bool tick_practice_loop(std::optional<double> now = std::nullopt);
    bool pause_practice();
    bool resume_practice();
    double seek_practice(double position);
    bool restart_practice(int section_index = 0);
    // A round stopped before its end with no note played in it is no
    // attempt: it is neither kept nor handed out.
    PracticeRecording end_practice_recording();
    bool cancel_practice();
    // The seconds the learner spends playing `section` from its start up to
    // `position`, at the practice speed.
    double played_seconds(const LessonSection& section, double position) const;

    // Coaching (the coaching and speech requests block: call them on workers).
    void begin_practice_analysis();
    // The analysis id is made once per newest round and sent again with it.
    CoachingResult coach_practice(const std::vector<PracticeRound>& rounds);
    PracticeFeedback complete_practice_feedback(PracticeRound assessment, CoachingResult coaching);
    // Speaks one segment with `cancellation`, the flag its speech run was
    // started with; without one, the flag current at this moment.
    backend::SpeechAudio synthesize_practice_feedback(
        const Json& coaching, std::shared_ptr<const backend::CancellationFlag> cancellation = nullptr);
    // Cancels the speech run so far and hands out the flag of the next one.
    std::shared_ptr<const backend::CancellationFlag> begin_coaching_speech();
    void cancel_coaching_speech();
    // Ends the recording and coaches its rounds in one blocking call; both
    // members are null when no round was completed.
    PracticeFeedback finish_practice();

    // Account actions (sign-in, registration and the device sign-in block).
    backend::Timestamp login(const std::string& email, const std::string& password);
    backend::Timestamp register_account(const std::string& email, const std::string& password,
                                        const std::optional<std::string>& display_name = std::nullopt);
    Json start_device_login();
    std::optional<backend::Timestamp> poll_device_login(const std::string& device_code);
    // Needs no backend settings: it only deletes the stored token.
    void logout();
    // Makes every sign-in still in flight store nothing (a cancelled attempt);
    // a stored token stays.
    void cancel_pending_sign_ins() const;
    bool is_signed_in();
    // At shutdown: cancels spoken coaching and ends every backend request of
    // the standard client, those in flight included, so no worker waits for
    // a time-out; later requests fail at once.
    void abort_requests();

private:
    // Holds the practice lock for one operation. Re-entrant: an operation may
    // call another. When the outermost one ends, the events raised meanwhile
    // are published after the lock is released, so no subscriber runs under it.
    class Operation {
    public:
        explicit Operation(const ApplicationCoordinator& coordinator);
        ~Operation();
        Operation(const Operation&) = delete;
        Operation& operator=(const Operation&) = delete;

    private:
        const ApplicationCoordinator& coordinator_;
        std::unique_lock<std::recursive_mutex> lock_;
    };
    // What the metronome's callbacks reach the coordinator through. The
    // destructor closes it; a callback holds its lock while it runs, so closing
    // waits for one under way and later ones do nothing.
    struct CallbackGate {
        std::mutex lock;
        bool open = true;
    };

    // Publishes now, or when the practice lock is released if this thread holds it.
    void publish(EventType type, EventPayload payload = {});
    void change_profile(const std::function<void(LearnerProfile&)>& change);

    void _prepare_lesson_activation();
    std::shared_ptr<const MidiLesson> _activate_loaded_lesson(const std::filesystem::path& source_path,
                                                              std::shared_ptr<const MidiLesson> lesson);
    void start_lesson_playback(const std::optional<LessonSection>& section, double position,
                               const std::function<void()>& on_ready);
    double listening_start(const MidiLesson& lesson) const;

    LessonSection _practice_section() const;
    void _start_practice_session(std::shared_ptr<const MidiLesson> lesson, int section_index,
                                 const LessonSection& section);
    void _reset_practice_rounds();
    double _measure_start_at(double position) const;
    void _begin_practice_count_in(double position);
    void _set_practice_count_in_count(int count);
    void count_in_beat(std::uint64_t generation, int remaining);
    void start_after_count_in(std::uint64_t generation, const std::shared_ptr<const MidiLesson>& lesson,
                              const LessonSection& section, double position);
    bool count_in_current(std::uint64_t generation) const;
    // Wraps a count-in callback: it runs only while the coordinator lives, and
    // nothing it throws reaches the metronome's thread.
    template <typename Body>
    auto metronome_callback(Body body) const;
    // Keeps a round that is an attempt: one whose assessment counts an
    // expected note, that is one that went on until its first note was due
    // (its start plus the level's timing tolerance, after which it can no
    // longer be played on time). Null for any other round.
    PracticeRound keep_round(PracticeAssessment assessment);
    void set_countdown_status(int seconds_left);
    void clear_round_countdown();
    void start_next_round();
    std::shared_ptr<backend::AuthenticationClient> _backend_services() const;
    Coach _backend_coach_factory(const LearnerProfile& profile) const;
    backend::KeyringTokenStore token_store() const;
    std::string analysis_id_for(const PracticeRound& newest);
    void stop_and_trim_round();
    void stop_practice_transport();
    double now_or_monotonic(std::optional<double> now) const;

    audio::SynthesizerControl& synth_control_;
    // Shared with the running practice session, which reads the level at each assessment.
    std::shared_ptr<SharedProfile> profile_;
    std::shared_ptr<EventBus> events_;
    std::shared_ptr<ApplicationState> state_;
    LessonLoader lesson_loader_;
    std::shared_ptr<const ProfileStore> profile_store_;
    MonotonicClock monotonic_clock_;
    std::shared_ptr<PracticeClock> clock_;

    // The practice lock and what it guards.
    mutable std::recursive_mutex practice_lock_;
    mutable int practice_lock_depth_ = 0;
    mutable std::atomic<std::thread::id> practice_lock_owner_;
    mutable std::vector<ApplicationEvent> pending_events_;
    std::deque<PracticeRound> practice_rounds_;
    std::optional<double> round_countdown_deadline_;
    // Seconds the countdown had left when a pause froze it.
    std::optional<double> frozen_countdown_;
    std::uint64_t count_in_generation_ = 0;

    std::shared_ptr<CallbackGate> callback_gate_;

    CoachFactory coach_factory_;
    BackendStack backend_;
    std::shared_ptr<backend::CancellationFlag> requests_aborted_;
    std::shared_ptr<backend::HttpTransport> transport_;
    std::atomic<std::shared_ptr<backend::CancellationFlag>> speech_cancellation_;
    // Keyed by the newest round's owner, which no later round can share.
    std::mutex analysis_ids_lock_;
    std::map<std::weak_ptr<const PracticeAssessment>, std::string, std::owner_less<>> analysis_ids_;
};

}  // namespace cantaro::app
