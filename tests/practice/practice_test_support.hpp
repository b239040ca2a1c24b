/*
 * Builds note values and prints notes, note lists and assessments as readable text in test
 * failures. The printers rest on one another: an assessment streams its lists through the vector
 * operator, which hands each note to PrintTo, which in turn streams the end time through the
 * optional operator.
 */
#pragma once

#include <optional>
#include <string>
#include <ostream>
#include <vector>

#include "foundation/models.hpp"

namespace cantaro {

// A note built by value, other fields at their defaults.
inline NoteEvent make_note(int pitch, double start, std::optional<double> end = std::nullopt, int velocity = 64,
                           int measure = 1, std::optional<std::string> hand = std::nullopt) {
    NoteEvent note;
    note.pitch = pitch;
    note.started_at = start;
    note.ended_at = end;
    note.velocity = velocity;
    note.measure = measure;
    note.hand = std::move(hand);
    return note;
}

// Readable GoogleTest output for the practice records.

inline std::ostream& operator<<(std::ostream& out, const std::optional<double>& value) {
    // An optional double involves no type of this namespace, so argument-dependent lookup cannot
    // find this operator; it has to be declared before the PrintTo that uses it. make_note(60,
    // 1.5) prints as {pitch 60 1.5-absent vel 64 m1 -}.
    return value ? out << *value : out << "absent";
}

inline void PrintTo(const NoteEvent& note, std::ostream* out) {
    *out << "{pitch " << note.pitch << " " << note.started_at << "-" << note.ended_at << " vel " << note.velocity
         << " m" << note.measure << " " << note.hand.value_or("-") << "}";
}

// An empty list prints as [], so "no missed notes" still shows in a failure.
inline std::ostream& operator<<(std::ostream& out, const std::vector<NoteEvent>& notes) {
    out << "[";
    for (const auto& note : notes) {
        PrintTo(note, &out);
    }
    return out << "]";
}

inline void PrintTo(const PracticeAssessment& a, std::ostream* out) {
    *out << "\n  expected " << a.expected_notes << " matched " << a.matched_notes << " score " << a.score
         << "\n  missed " << a.missed_notes << "\n  extra " << a.extra_notes << "\n  timing "
         << a.mean_timing_error_ms << " duration " << a.mean_duration_error_ms << " velocity "
         << a.mean_velocity_error << "\n  problem measures [";
    for (int measure : a.problem_measures) {
        *out << measure << " ";
    }
    *out << "]\n  early " << a.early_release_notes << "\n  velocity issues " << a.velocity_issue_notes
         << "\n  soft " << a.soft_velocity_notes << "\n  loud " << a.loud_velocity_notes;
}

}  // namespace cantaro
