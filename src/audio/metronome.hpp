#pragma once

#include "audio/click_alignment.hpp"
#include "audio/click_scheduler_clock.hpp"
#include "audio/click_timeline.hpp"
#include "audio/metronome_synth.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace cantaro::audio {

struct TimeSignature {
    int beats_per_measure = 4;
    int beat_unit = 4;

    bool operator==(const TimeSignature&) const = default;
    TimeSignature with_beats_per_measure(int value) const { return {value, beat_unit}; }
    TimeSignature with_beat_unit(int value) const { return {beats_per_measure, value}; }
};

// Clicks on one synthesizer channel: an accent on each measure's first beat,
// at the lesson's tempo and meter scaled by the practice speed, on the plain
// beat grid or on the lesson's measure click timeline, with a count-in. One
// scheduler thread ("metronome") does all timing and sound; every operation
// may be called from any thread, and the callbacks run on the scheduler thread
// without the metronome's lock, so they may call any operation (`stop` only
// flags the end there).
class Metronome {
public:
    using BeatCallback = std::function<void(bool accent)>;
    using CountInBeatCallback = std::function<void(int remaining)>;
    using CountInCallback = std::function<void()>;

    static constexpr double CLICK_SECONDS = 0.06;
    static constexpr int ACCENT_VELOCITY = 100;
    static constexpr int REGULAR_VELOCITY = 80;

    // Borrows `synth` and `clock`; both must outlive the metronome. Throws
    // ValidationError for an invalid tempo or meter; then no thread starts.
    Metronome(MetronomeSynth& synth, int channel, double bpm, TimeSignature time_signature = {},
              SchedulerClock& clock = steady_scheduler_clock());
    ~Metronome();

    Metronome(const Metronome&) = delete;
    Metronome& operator=(const Metronome&) = delete;

    // Effective quarter notes per minute, the practice speed included.
    double bpm() const;
    // Wall-clock seconds between two clicks of the beat grid.
    double beat_duration() const;

    // Take effect from the scheduler's next plan: neither re-plans nor wakes it.
    void set_tempo(double bpm, TimeSignature time_signature = {});
    void set_speed(double speed);
    void set_beat_callback(BeatCallback callback);

    void select_generated_sound(int sfid);

    void set_measure_timeline(const MeasureSpans& measure_spans, const FirstNoteOnsets& first_note_onsets = {},
                              const MeasureBeats& measure_beats = {});

    // Aligns the next click to an absolute lesson position.
    void synchronize(double song_position);

    void start_recording(double song_position = 0.0);
    void start_count_in(int beats, double song_position, CountInCallback on_complete,
                        CountInBeatCallback on_beat = {});
    void stop_recording();
    // Ends the scheduler thread for good and returns once it has ended, a
    // callback under way included. On the scheduler thread itself (from a
    // callback) it only sets the flags.
    void stop();

private:
    // What one pass of the scheduler took from the shared state.
    struct PlannedClick {
        std::uint64_t revision = 0;
        bool count_in = false;
        double initial_delay = 0.0;
        bool accent = false;
        double beat_duration = 0.0;
        int count_in_value = 0;
        CountInBeatCallback count_in_beat_callback;
        BeatCallback beat_callback;
    };

    double _beat_duration_locked() const;
    ClickTempo _tempo_locked() const;
    void _synchronize_locked(double song_position);
    void _replan_locked();

    enum class ClickOutcome { played, interrupted, stopped };

    void _run_scheduler() noexcept;
    void _play();
    ClickOutcome _play_click(const PlannedClick& click);
    bool _wait(std::unique_lock<std::mutex>& lock, std::optional<double> deadline,
               const SchedulerClock::Condition& condition);
    SchedulerClock::Condition _interrupted(std::uint64_t revision) const;
    PlannedClick _choose_click_locked();
    void _choose_grid_beat_locked(PlannedClick& click);
    bool _stopped_now();
    void _count_down(std::uint64_t revision);

    MetronomeSynth& synth;
    const int channel;
    const int note;
    const int first_beat_note;
    SchedulerClock& _clock;

    mutable std::mutex _lock;
    std::condition_variable _condition;
    // Guarded by _lock.
    bool _stopped = false;
    bool _recording = false;
    int _beat = 0;
    double _initial_delay = 0.0;
    std::uint64_t _revision = 0;
    ClickTimeline _timeline;
    std::optional<std::size_t> _timeline_index;
    int _count_in_remaining = 0;
    CountInCallback _count_in_callback;
    CountInBeatCallback _count_in_beat_callback;
    BeatCallback _beat_callback;
    double _count_in_position = 0.0;
    double _bpm = 60.0;
    double _speed = 1.0;
    int _beats_per_measure = 4;
    int _beat_unit = 4;
    bool _thread_ended = false;

    // Last member: joined before anything it uses is destroyed.
    std::jthread thread;
};

}  // namespace cantaro::audio

template <>
struct std::hash<cantaro::audio::TimeSignature> {
    std::size_t operator()(const cantaro::audio::TimeSignature& meter) const noexcept;
};
