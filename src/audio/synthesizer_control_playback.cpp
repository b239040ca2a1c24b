#include "audio/synthesizer_control.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <thread>

#include "audio/event_flag.hpp"
#include "foundation/app_logging.hpp"

namespace cantaro::audio {
namespace {

constexpr cantaro::TimeSignature ROLLED_CHORD_METRE{12, 8};
constexpr const char* ROLLED_HAND = "left";
constexpr const char* PLAYBACK_THREAD_NAME = "lesson-playback";
constexpr int PEDAL_NOTE = 0;
constexpr int RELEASE_VELOCITY = 0;

// In 12/8 the left hand's chords are rolled upwards: each note of a chord
// sounds one step after the one below it.
std::vector<double> roll_offsets(const MidiLesson& lesson) {
    std::vector<double> offsets(lesson.notes.size(), 0.0);
    if (lesson.time_signature != ROLLED_CHORD_METRE) {
        return offsets;
    }
    std::map<double, std::vector<std::size_t>> chords;
    for (std::size_t i = 0; i < lesson.notes.size(); ++i) {
        if (lesson.notes[i].hand == ROLLED_HAND) {
            chords[lesson.notes[i].started_at].push_back(i);
        }
    }
    for (auto& [onset, chord] : chords) {
        std::stable_sort(chord.begin(), chord.end(),
                         [&](std::size_t a, std::size_t b) { return lesson.notes[a].pitch < lesson.notes[b].pitch; });
        for (std::size_t step = 0; step < chord.size(); ++step) {
            offsets[chord[step]] = static_cast<double>(step) * SynthesizerControl::ROLL_STEP_SECONDS;
        }
    }
    return offsets;
}

// An absent or zero end means the note ends where the fallback says.
double end_or(const std::optional<double>& end, double fallback) {
    return end && *end != 0.0 ? *end : fallback;
}

void append_note(std::vector<LessonPlaybackEvent>& events, const NoteEvent& note, double roll_offset,
                 const std::optional<LessonSection>& section, std::optional<double> start_position) {
    if (section && !(section->start_time <= note.started_at && note.started_at < section->end_time)) {
        return;
    }
    double key_end = end_or(note.ended_at, note.started_at);
    double sound_end = end_or(note.sounding_ended_at, key_end);
    if (section) {
        key_end = std::min(key_end, section->end_time);
        sound_end = std::min(sound_end, section->end_time);
    }
    // A note whose key was let go before the start only rings on under the
    // pedal: striking it again would sound every pedalled note at once.
    if (start_position && (key_end < *start_position || sound_end < *start_position)) {
        return;
    }
    double onset = note.started_at + roll_offset;
    // A note whose key is held at the start is struck again there.
    if (start_position && onset < *start_position && *start_position < key_end) {
        onset = *start_position;
    }
    events.push_back({onset, PlaybackEventKind::on, note.pitch, note.velocity});
    events.push_back({key_end, PlaybackEventKind::key_off, note.pitch, RELEASE_VELOCITY});
    events.push_back({sound_end, PlaybackEventKind::sound_off, note.pitch, RELEASE_VELOCITY});
}

void append_pedal(std::vector<LessonPlaybackEvent>& events, TimeSpan span, const std::optional<LessonSection>& section,
                  std::optional<double> start_position) {
    auto [start, end] = span;
    if (section) {
        if (end <= section->start_time || start >= section->end_time) {
            return;
        }
        start = std::max(start, section->start_time);
        end = std::min(end, section->end_time);
    }
    if (start_position) {
        if (end < *start_position) {
            return;
        }
        start = std::max(start, *start_position);
    }
    events.push_back({start, PlaybackEventKind::pedal_on, PEDAL_NOTE, SynthesizerControl::PEDAL_DOWN});
    events.push_back({end, PlaybackEventKind::pedal_off, PEDAL_NOTE, SynthesizerControl::PEDAL_UP});
}

}  // namespace

// One playback: its own stop signal, so a thread left over from an earlier
// playback can never play on beside a new one, and its end.
struct SynthesizerControl::PlaybackRun {
    EventFlag stop;
    EventFlag finished;
    // Set once the run is current and its thread handle is stored: a note
    // subscriber on the thread may stop the run from the first note on.
    EventFlag registered;
    // Kept by the playback thread alone: the lesson's pedal, and per key the
    // NOTE_ON events announced without their NOTE_OFF yet.
    bool pedal_down = false;
    std::array<int, HIGHEST_KEY + 1> lit{};
    std::jthread thread;

    void light(int key, int change) {
        if (LOWEST_KEY <= key && key <= HIGHEST_KEY) {
            auto& count = lit[static_cast<std::size_t>(key)];
            count = std::max(0, count + change);
        }
    }
};

std::vector<LessonPlaybackEvent> SynthesizerControl::_lesson_events(const MidiLesson& lesson,
                                                                    const std::optional<LessonSection>& section,
                                                                    std::optional<double> start_position) {
    const std::vector<double> offsets = roll_offsets(lesson);
    std::vector<LessonPlaybackEvent> events;
    for (std::size_t i = 0; i < lesson.notes.size(); ++i) {
        append_note(events, lesson.notes[i], offsets[i], section, start_position);
    }
    for (const TimeSpan& span : lesson.pedal_spans) {
        append_pedal(events, span, section, start_position);
    }
    std::stable_sort(events.begin(), events.end(), [](const LessonPlaybackEvent& a, const LessonPlaybackEvent& b) {
        return std::tie(a.time, a.kind) < std::tie(b.time, b.kind);
    });
    return events;
}

void SynthesizerControl::set_lesson_playback_speed(double playback_speed) {
    // Written so that NaN fails the test.
    if (!(playback_speed >= MIN_PLAYBACK_SPEED && playback_speed <= MAX_PLAYBACK_SPEED)) {
        throw ValidationError("Lesson playback speed must be between 0.25 and 1.0.");
    }
    lesson_playback_speed_.store(playback_speed);
    practice_clock_->set_speed(playback_speed);
    // The standalone clicks keep full speed; the lesson's get it when they return.
    if (!standalone_clicks()) {
        metronome_->set_speed(playback_speed);
    }
    synchronize_metronome();
}

void SynthesizerControl::start_lesson_playback(std::shared_ptr<const MidiLesson> lesson,
                                               std::optional<LessonSection> section,
                                               std::optional<double> start_position,
                                               const std::function<void()>& on_ready) {
    if (_cleaned.load()) {
        return;
    }
    stop_lesson_playback();
    const double start = start_position ? *start_position : practice_clock_->position();
    if (on_ready) {
        on_ready();
    }
    // The left hand's instrument at this moment serves the whole playback.
    program(PLAYBACK_CHANNEL, left_preset_.load());
    auto run = std::make_shared<PlaybackRun>();
    const std::lock_guard guard(runs_lock_);
    // The caller never waits for the thread: the playbacks still ending wait
    // in it instead, so that their last silencing of the channel comes first.
    run->thread = std::jthread([this, lesson = std::move(lesson), section = std::move(section), start, run = run.get(),
                                earlier = runs_] { run_playback(*lesson, section, start, earlier, *run); });
    runs_.push_back(run);
    current_playback_.store(run);
    run->registered.set();
}

// A stopped thread ends by itself within one wait slice: the caller does not
// wait for it, and the next start or the clean-up joins it.
void SynthesizerControl::stop_lesson_playback() {
    std::shared_ptr<PlaybackRun> run = current_playback_.load();
    if (run) {
        run->stop.set();
    }
    stop_all_notes(PLAYBACK_CHANNEL);
    // On the playback thread itself (a note subscriber stopping it) the run
    // stays current until its thread sees the flag.
    if (!run || run->thread.get_id() == std::this_thread::get_id()) {
        return;
    }
    current_playback_.compare_exchange_strong(run, nullptr);
    join_finished_runs();
}

bool SynthesizerControl::lesson_playback_running() const {
    const std::shared_ptr<PlaybackRun> run = current_playback_.load();
    return run && !run->finished.is_set();
}

void SynthesizerControl::run_playback(const MidiLesson& lesson, const std::optional<LessonSection>& section,
                                      double start_position, const std::vector<std::shared_ptr<PlaybackRun>>& earlier,
                                      PlaybackRun& run) noexcept {
    set_current_thread_name(PLAYBACK_THREAD_NAME);
    run.registered.wait_for(REGISTRATION_TIMEOUT);
    for (const auto& previous : earlier) {
        previous->finished.wait_for(EARLIER_PLAYBACK_END_TIMEOUT);
    }
    try {
        _play_lesson(lesson, section, start_position, run);
    } catch (...) {
        log_exception("Lesson playback stopped after an error");
    }
    // Whatever ended the playback: leave the channel silent, and let every
    // key it lit go dark with it.
    try {
        stop_all_notes(PLAYBACK_CHANNEL);
    } catch (...) {
        log_exception("Could not silence the lesson playback channel");
    }
    try {
        release_lit_keys(run);
    } catch (...) {
        log_exception("Could not announce the end of the lesson playback's notes");
    }
    run.finished.set();
}

void SynthesizerControl::release_lit_keys(PlaybackRun& run) {
    for (int key = LOWEST_KEY; key <= HIGHEST_KEY; ++key) {
        if (run.lit[static_cast<std::size_t>(key)] > 0) {
            run.lit[static_cast<std::size_t>(key)] = 0;
            publish_note(EventType::NOTE_OFF, key, false);
        }
    }
}

void SynthesizerControl::_play_lesson(const MidiLesson& lesson, const std::optional<LessonSection>& section,
                                      double start_position, PlaybackRun& run) {
    for (const LessonPlaybackEvent& event : _lesson_events(lesson, section, start_position)) {
        if (event.time < start_position - EARLY_EVENT_TOLERANCE) {
            continue;
        }
        if (!wait_for_clock(event.time, run) || run.stop.is_set()) {
            return;
        }
        dispatch(event, run);
    }
}

bool SynthesizerControl::wait_for_clock(double time, const PlaybackRun& run) const {
    while (true) {
        const double remaining = (time - practice_clock_->position()) / practice_clock_->speed();
        if (remaining <= 0.0) {
            return true;
        }
        const auto slice = std::min(std::chrono::duration<double>(remaining), PLAYBACK_WAIT_SLICE);
        if (run.stop.wait_for(slice)) {
            return false;
        }
    }
}

void SynthesizerControl::dispatch(const LessonPlaybackEvent& event, PlaybackRun& run) {
    switch (event.kind) {
        case PlaybackEventKind::on:
            synth_->noteon(PLAYBACK_CHANNEL, event.note, event.velocity);
            run.light(event.note, 1);
            publish_note(EventType::NOTE_ON, event.note, false);
            break;
        case PlaybackEventKind::key_off:
            // While the lesson's pedal is down the note sounds on until its sound_off.
            if (!run.pedal_down) {
                synth_->noteoff(PLAYBACK_CHANNEL, event.note);
            }
            run.light(event.note, -1);
            publish_note(EventType::NOTE_OFF, event.note, false);
            break;
        case PlaybackEventKind::sound_off:
            synth_->noteoff(PLAYBACK_CHANNEL, event.note);
            break;
        case PlaybackEventKind::pedal_on:
            run.pedal_down = true;
            synth_->cc(PLAYBACK_CHANNEL, SUSTAIN_CONTROLLER, PEDAL_DOWN);
            break;
        case PlaybackEventKind::pedal_off:
            run.pedal_down = false;
            synth_->cc(PLAYBACK_CHANNEL, SUSTAIN_CONTROLLER, PEDAL_UP);
            break;
    }
}

void SynthesizerControl::join_finished_runs() {
    const std::lock_guard guard(runs_lock_);
    std::erase_if(runs_, [](const std::shared_ptr<PlaybackRun>& run) {
        if (!run->finished.is_set() || run->thread.get_id() == std::this_thread::get_id()) {
            return false;
        }
        run->thread.join();
        return true;
    });
}

void SynthesizerControl::join_all_runs() {
    std::vector<std::shared_ptr<PlaybackRun>> runs;
    {
        const std::lock_guard guard(runs_lock_);
        runs.swap(runs_);
    }
    for (auto& run : runs) {
        run->stop.set();
        if (run->thread.get_id() == std::this_thread::get_id()) {
            // A thread cannot join itself; its object stays until the control dies.
            const std::lock_guard guard(runs_lock_);
            runs_.push_back(std::move(run));
        } else {
            run->thread.join();
        }
    }
}

}  // namespace cantaro::audio
