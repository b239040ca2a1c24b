#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/clock.hpp"
#include "foundation/midi_message.hpp"
#include "foundation/models.hpp"
#include "foundation/profile.hpp"

namespace cantaro::practice {

// Middle C and above count as the right hand when nothing in the section says otherwise.
inline constexpr int RIGHT_HAND_LOWEST_PITCH = 60;
// An attempt that ends this close to its section's end (lesson seconds) has reached it.
inline constexpr double ROUND_END_TOLERANCE_SECONDS = 0.01;

// One live attempt at one lesson section: the notes the learner is expected to
// play and the notes played, both in practice time (seconds since the lesson
// reached the section start, at the practice speed). It never makes a sound.
//
// Thread-safe: the MIDI input thread records while the GUI thread assesses.
// The session's lock is taken before the practice clock's own lock, never the
// other way round, and scoring runs after the session's lock is released.
class PracticeSession {
public:
    using MonotonicSource = std::function<double()>;

    // `profile` is shared with its owner, who may change the level during the
    // round: each assessment reads the level then. The hand flags are read
    // here once. Without a practice clock,
    // practice time is monotonic time since `start`. Throws ValidationError
    // for a speed outside 0.25 to 1.0.
    PracticeSession(std::shared_ptr<const MidiLesson> lesson, LessonSection section,
                    std::shared_ptr<const SharedProfile> profile, double playback_speed = 1.0,
                    std::shared_ptr<PracticeClock> practice_clock = nullptr,
                    MonotonicSource monotonic = &PracticeClock::monotonic_seconds);

    PracticeSession(const PracticeSession&) = delete;
    PracticeSession& operator=(const PracticeSession&) = delete;

    const std::shared_ptr<const MidiLesson>& lesson() const { return lesson_; }
    const LessonSection& section() const { return section_; }
    const std::shared_ptr<const SharedProfile>& profile() const { return profile_; }
    double playback_speed() const { return playback_speed_; }
    const std::shared_ptr<PracticeClock>& practice_clock() const { return practice_clock_; }

    // Every lesson note of the section, in practice time, by start.
    std::vector<NoteEvent> all_expected_notes() const { return all_expected_notes_; }
    // Those of the practised hands and those without a hand.
    std::vector<NoteEvent> expected_notes() const { return expected_notes_; }
    // The start as a wall or monotonic reading; nullopt while not started.
    std::optional<double> started_at() const;

    // Begins (again): clears held and played notes and records from now on.
    void start();
    // Stops accepting input and drops the held notes.
    void suspend_recording();
    // Accepts input again when started.
    void resume_recording();
    // Removes what was captured from the practice time of `song_position` on.
    void discard_from_song_position(double song_position);
    // Records a press or release; any other message, or input while not
    // recording, is ignored. `received_at` is a monotonic reading and counts
    // only without a practice clock.
    void record_message(const MidiMessage& message, std::optional<double> received_at = std::nullopt);

    // The settled part of the attempt scored now, or nullopt when not started.
    std::optional<PracticeAssessment> live_assessment() const;
    // Releases held keys at the final position (the clock's, else the
    // section's end), stops and scores the attempt: the whole of it when the
    // final position reached the section's end, else as far as it went, as
    // the live assessment would at that position. Throws StateError when not
    // started.
    PracticeAssessment finish();

    // The printed measure of the latest expected note starting at or before `timestamp`.
    int measure_at(double timestamp) const;
    // The hand of the nearest expected note of the pitch, else by keyboard half.
    std::string hand_at(int pitch, double timestamp) const;

private:
    struct HeldNote {
        double start;
        int velocity;
    };
    using Key = std::pair<int, int>;  // channel, note
    using HeldNotes = std::vector<std::pair<Key, std::vector<HeldNote>>>;

    // Practice time now; the caller holds the lock.
    double current_timestamp(std::optional<double> received_at = std::nullopt) const;

    // The key's held notes, entering the key (in first-lookup order) when new.
    std::vector<HeldNote>& held_notes(const Key& key);
    NoteEvent played_note(int pitch, const HeldNote& held, double end) const;
    // One note per held key press, key by key in first-lookup order, oldest
    // first, ending at max(start, end).
    std::vector<NoteEvent> provisional_notes(double end) const;
    // Appends the notes of the practised hands that start by `started_until`.
    void append_assessed(std::vector<NoteEvent>& assessed, const std::vector<NoteEvent>& notes,
                         double started_until) const;
    bool counts_hand(const std::optional<std::string>& hand) const;
    // Scores `played` against the expected notes settled by practice time
    // `current`; played notes still waiting for their expected note are left out.
    PracticeAssessment settled_assessment(std::vector<NoteEvent> played, double current, LearnerLevel level) const;
    // Whether the first expected note of the played pitch within the timing tolerance of its start
    // starts after `settled`, so that the played note can pair with nothing that counts yet.
    bool awaits_unsettled_note(const NoteEvent& played, double settled, double tolerance) const;
    double practice_time_of(double song_position) const;

    std::shared_ptr<const MidiLesson> lesson_;
    LessonSection section_;
    std::shared_ptr<const SharedProfile> profile_;
    double playback_speed_;
    std::shared_ptr<PracticeClock> practice_clock_;
    MonotonicSource monotonic_;

    std::set<std::string> enabled_hands_;
    std::vector<NoteEvent> all_expected_notes_;
    std::vector<NoteEvent> expected_notes_;
    std::vector<double> expected_starts_;
    // Per pitch, the indices in all_expected_notes_ of its notes with a hand.
    std::map<int, std::vector<std::size_t>> expected_by_pitch_;

    mutable std::recursive_mutex lock_;
    std::optional<double> started_at_;
    HeldNotes active_notes_;
    std::map<Key, std::size_t> active_index_;
    std::vector<NoteEvent> played_notes_;
    bool recording_enabled_ = false;
};

}  // namespace cantaro::practice
