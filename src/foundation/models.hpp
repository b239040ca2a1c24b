#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/records.hpp"

namespace cantaro {

enum class LearnerLevel { BEGINNER, INTERMEDIATE, ADVANCED };
// Each level and the name a profile stores for it, easiest first.
inline constexpr std::array<std::pair<LearnerLevel, std::string_view>, 3> LEARNER_LEVEL_NAMES{{
    {LearnerLevel::BEGINNER, "beginner"},
    {LearnerLevel::INTERMEDIATE, "intermediate"},
    {LearnerLevel::ADVANCED, "advanced"},
}};

std::string_view to_string(LearnerLevel level);
// Exactly one of the names above; anything else is nullopt.
std::optional<LearnerLevel> learner_level_from_string(std::string_view text);

// One note of a lesson or of the learner's playing. Immutable by convention:
// a timing change makes a copy through a with_* helper.
struct NoteEvent {
    int pitch = 0;
    double started_at = 0.0;
    std::optional<double> ended_at;
    int velocity = 64;
    int measure = 1;
    std::optional<std::string> hand;
    std::optional<std::string> beam;
    std::optional<std::string> stem_direction;
    std::optional<double> notation_started_at;
    std::optional<double> sounding_ended_at;
    // The written note of the score it is played from, by its number in the
    // score's document order; absent for a lesson without a score.
    std::optional<int> written_note;

    bool operator==(const NoteEvent&) const = default;

    NoteEvent with_started_at(double value) const { auto copy = *this; copy.started_at = value; return copy; }
    NoteEvent with_ended_at(std::optional<double> value) const { auto copy = *this; copy.ended_at = value; return copy; }
    NoteEvent with_velocity(int value) const { auto copy = *this; copy.velocity = value; return copy; }
    NoteEvent with_measure(int value) const { auto copy = *this; copy.measure = value; return copy; }
    NoteEvent with_hand(std::optional<std::string> value) const { auto copy = *this; copy.hand = std::move(value); return copy; }
    NoteEvent with_pitch(int value) const { auto copy = *this; copy.pitch = value; return copy; }
    NoteEvent with_notation_started_at(std::optional<double> value) const { auto copy = *this; copy.notation_started_at = value; return copy; }
    NoteEvent with_sounding_ended_at(std::optional<double> value) const { auto copy = *this; copy.sounding_ended_at = value; return copy; }
    NoteEvent with_written_note(std::optional<int> value) const { auto copy = *this; copy.written_note = value; return copy; }
};

struct RestEvent {
    double started_at = 0.0;
    double ended_at = 0.0;
    int measure = 1;
    std::optional<std::string> hand;

    bool operator==(const RestEvent&) const = default;
};

struct LessonSection {
    int index = 0;
    double start_time = 0.0;
    double end_time = 0.0;
    int start_measure = 1;
    int end_measure = 1;

    bool operator==(const LessonSection&) const = default;

    LessonSection with_index(int value) const { auto copy = *this; copy.index = value; return copy; }
    LessonSection with_times(double start, double end) const { auto copy = *this; copy.start_time = start; copy.end_time = end; return copy; }
};

// How texts name a range of printed measures: "measure 5" for one, else "measures 3-7".
std::string measure_range_text(int first, int last);

using TimeSignature = std::pair<int, int>;
using TimeSpan = std::pair<double, double>;

// Why written music is not played: it is an alternative the score offers
// (an ossia, a cue staff's notes), or another instrument's part.
enum class UnplayedReason { OSSIA, CUE, OTHER_INSTRUMENT };

// Written music that no hand plays (the score draws it in grey), as the
// learner is told of it.
struct UnplayedMusic {
    // A part's own name ("Ossia", "Voice"), told apart from parts of the
    // same name by its number among them ("Piano 2"), "part 3" for a part
    // without a name, or a staff of the piano ("staff 1").
    std::string name;
    UnplayedReason reason = UnplayedReason::OTHER_INSTRUMENT;
    // Its written notes: chord notes counted singly, a measure played again once.
    int notes = 0;
    // It stands above every staff the lesson plays.
    bool above = false;

    bool operator==(const UnplayedMusic&) const = default;
};

// A loaded lesson. Maps are keyed by the performed measure index.
struct MidiLesson {
    std::string title;
    std::filesystem::path source_path;
    std::vector<NoteEvent> notes;
    double tempo_bpm = 120.0;
    TimeSignature time_signature{4, 4};
    int key_signature = 0;
    std::vector<LessonSection> sections;
    std::vector<RestEvent> rests;
    std::map<int, TimeSpan> measure_spans;
    std::map<int, std::vector<double>> measure_beats;
    std::map<int, int> measure_numbers;
    std::set<int> pedal_measures;
    std::vector<TimeSpan> pedal_spans;
    // What the score writes that no hand plays, in score order.
    std::vector<UnplayedMusic> unplayed_music;

    bool operator==(const MidiLesson&) const = default;
};

// The result of one assessed practice round.
struct PracticeAssessment {
    int expected_notes = 0;
    int matched_notes = 0;
    std::vector<NoteEvent> missed_notes;
    std::vector<NoteEvent> extra_notes;
    std::optional<double> mean_timing_error_ms;
    int score = 0;
    std::vector<int> problem_measures;
    std::vector<NoteEvent> early_release_notes;
    std::optional<double> mean_duration_error_ms;
    std::vector<NoteEvent> velocity_issue_notes;
    std::optional<double> mean_velocity_error;
    std::vector<NoteEvent> soft_velocity_notes;
    std::vector<NoteEvent> loud_velocity_notes;

    bool operator==(const PracticeAssessment&) const = default;

    // Matched share of the expected notes in whole percent; 100 when nothing was expected.
    int accuracy_percent() const;
};

}  // namespace cantaro

template <>
struct std::hash<cantaro::NoteEvent> {
    std::size_t operator()(const cantaro::NoteEvent& n) const {
        return cantaro::hash_fields(n.pitch, n.started_at, n.ended_at, n.velocity, n.measure, n.hand,
                                    n.beam, n.stem_direction, n.notation_started_at, n.sounding_ended_at);
    }
};

template <>
struct std::hash<cantaro::RestEvent> {
    std::size_t operator()(const cantaro::RestEvent& r) const {
        return cantaro::hash_fields(r.started_at, r.ended_at, r.measure, r.hand);
    }
};

template <>
struct std::hash<cantaro::LessonSection> {
    std::size_t operator()(const cantaro::LessonSection& s) const {
        return cantaro::hash_fields(s.index, s.start_time, s.end_time, s.start_measure, s.end_measure);
    }
};
