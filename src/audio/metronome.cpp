/*
 * Plays metronome clicks from one scheduler thread, either along a measure timeline or on a plain
 * beat grid, optionally after a count-in. Public methods change the shared state under _lock;
 * those that move the position also raise _revision, which makes the thread drop the click it had
 * planned and time the next one afresh. The thread chooses a click under the lock, waits until it
 * is due and plays it with the lock released, because the callbacks may call back into the
 * metronome. After a count-in it aligns to the song position by itself. Once stopped, it cannot be
 * started again.
 */
#include "audio/metronome.hpp"

#include "audio/metronome_sound.hpp"
#include "foundation/app_logging.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/records.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace cantaro::audio {
namespace {

constexpr std::string_view METRONOME_THREAD_NAME = "metronome";
constexpr double SECONDS_PER_MINUTE = 60.0;
constexpr double QUARTERS_PER_WHOLE = 4.0;

// NaN and infinity are no more a usable tempo or speed than zero is.
bool positive_finite(double value) { return std::isfinite(value) && value > 0.0; }

}  // namespace

Metronome::Metronome(MetronomeSynth& synth, int channel, double bpm, TimeSignature time_signature,
                     SchedulerClock& clock)
    : synth(synth), channel(channel), note(REGULAR_NOTE), first_beat_note(ACCENT_NOTE), _clock(clock) {
    // Runs before the thread exists: a bad tempo throws with nothing to clean up, and the
    // scheduler never sees an unset tempo. The thread then sleeps until recording starts.
    set_tempo(bpm, time_signature);
    thread = std::jthread([this] { _run_scheduler(); });
}

Metronome::~Metronome() {
    stop();
    if (thread.joinable()) {
        thread.join();
    }
}

// The tempo as heard: 120 bpm at speed 0.5 reports 60.
double Metronome::bpm() const {
    const std::lock_guard guard(_lock);
    return _bpm * _speed;
}

double Metronome::beat_duration() const {
    const std::lock_guard guard(_lock);
    return _beat_duration_locked();
}

double Metronome::_beat_duration_locked() const {
    return (SECONDS_PER_MINUTE / (_bpm * _speed)) * (QUARTERS_PER_WHOLE / _beat_unit);
}

// bpm goes out without the speed, since the alignment divides its waits by the speed itself.
ClickTempo Metronome::_tempo_locked() const { return {_bpm, _beats_per_measure, _beat_unit, _speed}; }

void Metronome::set_tempo(double bpm, TimeSignature time_signature) {
    if (!positive_finite(bpm)) {
        throw ValidationError("Metronome tempo must be greater than zero.");
    }
    if (time_signature.beats_per_measure <= 0 || time_signature.beat_unit <= 0) {
        throw ValidationError("Metronome time signature must contain positive values.");
    }
    // Everything is checked by now, so a rejected call leaves the old tempo in place.
    const std::lock_guard guard(_lock);
    _bpm = bpm;
    _beats_per_measure = time_signature.beats_per_measure;
    _beat_unit = time_signature.beat_unit;
    // Keeps the beat inside the new measure: beat 5 of 6/8 becomes beat 1 in 4/4.
    _beat %= _beats_per_measure;  // _beat is never negative
    // The old positions belong to the old tempo. Clicks follow the grid until a new timeline is
    // set and synchronized.
    _timeline.clear();
    _timeline_index.reset();
}

void Metronome::set_speed(double speed) {
    if (!positive_finite(speed)) {
        throw ValidationError("Metronome speed must be greater than zero.");
    }
    const std::lock_guard guard(_lock);
    // A click already chosen keeps its duration; the new speed counts from the next one chosen.
    _speed = speed;
}

void Metronome::set_beat_callback(BeatCallback callback) {
    const std::lock_guard guard(_lock);
    // A click already planned carries its own copy and still calls the old callback.
    _beat_callback = std::move(callback);
}

void Metronome::select_generated_sound(int sfid) {
    synth.program_select(channel, sfid, GENERATED_SOUND_BANK, GENERATED_SOUND_PRESET);
}

void Metronome::set_measure_timeline(const MeasureSpans& measure_spans, const FirstNoteOnsets& first_note_onsets,
                                     const MeasureBeats& measure_beats) {
    const std::lock_guard guard(_lock);
    // If building throws, the assignment does not happen and the previous timeline stays.
    _timeline = build_click_timeline(measure_spans, first_note_onsets, measure_beats,
                                     {written_beat_duration(_bpm, _beat_unit), _beats_per_measure});
    // An old index means nothing in the new list, so the grid is used until the next synchronize.
    _timeline_index.reset();
    _replan_locked();
}

void Metronome::synchronize(double song_position) {
    const std::lock_guard guard(_lock);
    _synchronize_locked(song_position);
}

void Metronome::_synchronize_locked(double song_position) {
    const ClickAlignment aligned = align_next_click(_timeline, song_position, _tempo_locked());
    _timeline_index = aligned.timeline_index;
    // No beat is given when a timeline entry was found; _beat then waits unchanged for a later
    // return to the grid.
    if (aligned.beat) {
        _beat = *aligned.beat;
    }
    _initial_delay = aligned.initial_delay;
    _replan_locked();
}

void Metronome::_replan_locked() {
    // The caller holds _lock. Waits compare revisions through _interrupted, so the change has to
    // come before the wake-up.
    ++_revision;
    _condition.notify_all();
}

void Metronome::start_recording(double song_position) {
    // Checked before anything changes, so a bad position does not cancel a running count-in.
    checked_song_position(song_position);
    const std::lock_guard guard(_lock);
    _count_in_remaining = 0;
    _count_in_callback = nullptr;
    _count_in_beat_callback = nullptr;
    _synchronize_locked(song_position);
    _recording = true;
    _condition.notify_all();
}

void Metronome::start_count_in(int beats, double song_position, CountInCallback on_complete,
                               CountInBeatCallback on_beat) {
    if (beats <= 0) {
        throw ValidationError("Metronome count-in must contain at least one beat.");
    }
    // Checked now: the hand-over aligns to it on the scheduler thread.
    checked_song_position(song_position);
    const std::lock_guard guard(_lock);
    _count_in_remaining = beats;
    _count_in_callback = std::move(on_complete);
    _count_in_beat_callback = std::move(on_beat);
    _count_in_position = song_position;
    _timeline_index.reset();
    // The first count is accented, and so is each new measure: 8 counts in 4/4 accent the counts 8
    // and 4.
    _beat = 0;
    _initial_delay = 0.0;
    _recording = true;
    _replan_locked();
}

void Metronome::stop_recording() {
    const std::lock_guard guard(_lock);
    // No new revision is needed here: _interrupted also tests _recording, and both start methods
    // raise the revision.
    _recording = false;
    _count_in_remaining = 0;
    _count_in_callback = nullptr;
    _count_in_beat_callback = nullptr;
    _condition.notify_all();
}

// A callback under way is waited for too: the synthesizer's owner deletes
// it once this returns, and a count-in completion still plays through it.
void Metronome::stop() {
    std::unique_lock lock(_lock);
    _stopped = true;
    _recording = false;
    _condition.notify_all();
    if (std::this_thread::get_id() == thread.get_id()) {
        return;  // a callback cannot wait for its own thread
    }
    // Waits on a flag instead of joining, so several threads may call stop; the destructor does
    // the join. The wait releases _lock, which the scheduler needs in order to finish.
    _condition.wait(lock, [this] { return _thread_ended; });
}

void Metronome::_run_scheduler() noexcept {
    // An escaping error is logged and ends the thread; the metronome stays silent.
    run_thread_body(std::string(METRONOME_THREAD_NAME), [this] { _play(); });
    // Reached after an error as well; otherwise stop would wait forever.
    const std::lock_guard guard(_lock);
    _thread_ended = true;
    _condition.notify_all();
}

bool Metronome::_wait(std::unique_lock<std::mutex>& lock, std::optional<double> deadline,
                      const SchedulerClock::Condition& condition) {
    return _clock.wait(lock, _condition, deadline, condition);
}

// True once the click planned under `revision` is out of date. It reads shared state, so it has to
// be evaluated with _lock held, as the clock's wait does.
SchedulerClock::Condition Metronome::_interrupted(std::uint64_t revision) const {
    return [this, revision] { return !_recording || _stopped || _revision != revision; };
}

bool Metronome::_stopped_now() {
    const std::lock_guard guard(_lock);
    return _stopped;
}

void Metronome::_play() {
    std::optional<double> next_click_at;
    std::optional<std::uint64_t> scheduler_revision;
    while (true) {
        std::unique_lock lock(_lock);
        _wait(lock, std::nullopt, [this] { return _recording || _stopped; });
        if (_stopped) {
            return;
        }
        // Choosing already moves on the beat or timeline index and uses up the initial delay, so a
        // click dropped later is not offered again.
        const PlannedClick click = _choose_click_locked();
        const double now = _clock.now();
        // A new plan is timed from now. Under the same plan next_click_at already holds the due
        // time carried over from the previous click.
        if (scheduler_revision != click.revision || !next_click_at) {
            next_click_at = now + click.initial_delay;
            scheduler_revision = click.revision;
        } else if (click.initial_delay != 0.0) {
            next_click_at = now + click.initial_delay;
        }
        if (*next_click_at > now && _wait(lock, *next_click_at, _interrupted(click.revision))) {
            continue;
        }
        // _play_click and _count_down take _lock themselves, and the mutex is not recursive.
        lock.unlock();

        const ClickOutcome outcome = _play_click(click);
        if (outcome == ClickOutcome::stopped) {
            return;
        }
        if (outcome == ClickOutcome::interrupted) {
            continue;
        }
        // Chained from the due time, not from when the click sounded, so lateness does not drift.
        const double following_click_at = *next_click_at + click.beat_duration;
        lock.lock();
        // Sleeps through the rest of the beat, so the next round finds its click already due. A
        // click due at 10.0 with a 0.5 s beat is followed at 10.5, even if it sounded at 10.02.
        if (_wait(lock, following_click_at, _interrupted(click.revision))) {
            continue;
        }
        lock.unlock();
        next_click_at = following_click_at;
        // A count is taken off only after its beat has passed. Four counts of 0.5 s click at 0,
        // 0.5, 1.0 and 1.5, and the completion comes at 2.0.
        if (click.count_in) {
            _count_down(click.revision);
        }
    }
}

Metronome::PlannedClick Metronome::_choose_click_locked() {
    PlannedClick click;
    click.revision = _revision;
    click.count_in = _count_in_remaining > 0;
    // Taken and cleared together, so the delay applies to one click only.
    click.initial_delay = std::exchange(_initial_delay, 0.0);
    if (click.count_in) {
        click.count_in_value = _count_in_remaining;
        click.count_in_beat_callback = _count_in_beat_callback;
        _choose_grid_beat_locked(click);
    } else if (_timeline_index && *_timeline_index < _timeline.size()) {
        const std::size_t index = (*_timeline_index)++;
        const std::size_t next = *_timeline_index;
        click.accent = _timeline[index].accent;
        // The gap to the next entry, in real seconds: entries at 2.0 and 2.6 at speed 0.5 are 1.2
        // s apart. The last entry has no successor and lasts one beat.
        click.beat_duration = next < _timeline.size()
                                  ? (_timeline[next].position - _timeline[index].position) / _speed
                                  : _beat_duration_locked();
    } else {
        _choose_grid_beat_locked(click);
    }
    click.beat_callback = _beat_callback;
    return click;
}

void Metronome::_choose_grid_beat_locked(PlannedClick& click) {
    click.accent = _beat == 0;
    click.beat_duration = _beat_duration_locked();
    _beat = (_beat + 1) % _beats_per_measure;
}

Metronome::ClickOutcome Metronome::_play_click(const PlannedClick& click) {
    if (click.count_in && click.count_in_beat_callback) {
        click.count_in_beat_callback(click.count_in_value);
    }
    if (click.beat_callback) {
        click.beat_callback(click.accent);
    }
    const int key = click.accent ? first_beat_note : note;
    synth.noteon(channel, key, click.accent ? ACCENT_VELOCITY : REGULAR_VELOCITY);
    bool interrupted = false;
    {
        std::unique_lock lock(_lock);
        // A very short beat also shortens the note, so its note-off comes no later than the next
        // click is due.
        interrupted =
            _wait(lock, _clock.now() + std::min(CLICK_SECONDS, click.beat_duration), _interrupted(click.revision));
    }
    synth.noteoff(channel, key);  // after every note-on, interrupted or not
    // Checked after the note-off, and ahead of `interrupted`, so that a stop ends the loop instead
    // of starting another round.
    if (_stopped_now()) {
        return ClickOutcome::stopped;
    }
    return interrupted ? ClickOutcome::interrupted : ClickOutcome::played;
}

void Metronome::_count_down(std::uint64_t revision) {
    CountInCallback on_complete;
    {
        const std::lock_guard guard(_lock);
        // The lock was free since the wait ended, so the plan may have changed.
        if (_revision != revision || !_recording) {
            return;  // re-planned or silenced meanwhile: the click does not count
        }
        if (--_count_in_remaining == 0) {
            // Moved out so that it runs once, and only after the lock is released, because it may
            // call methods that take _lock.
            on_complete = std::exchange(_count_in_callback, nullptr);
            _count_in_beat_callback = nullptr;
            // Aligns before the completion runs. The new revision makes _play time the first song
            // click from now rather than from the count-in.
            _synchronize_locked(_count_in_position);
        }
    }
    if (on_complete) {
        on_complete();
    }
}


}  // namespace cantaro::audio

// Covers both fields, so 3/4 and 3/8 count as different keys.
std::size_t std::hash<cantaro::audio::TimeSignature>::operator()(
    const cantaro::audio::TimeSignature& meter) const noexcept {
    return cantaro::hash_fields(meter.beats_per_measure, meter.beat_unit);
}
