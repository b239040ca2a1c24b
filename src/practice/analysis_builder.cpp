/*
 * Turns the assessment of a practice round into a JSON record of totals, counts by measure and
 * hand, and the most frequent trouble spots. The expected notes of each hand are counted
 * separately from the lesson and handed in, then set against the missed and extra notes of the
 * assessment. Notes are tallied in ordered counters before they become JSON, and one naming
 * function serves both the records and the list of names gathered across rounds.
 */
#include "practice/analysis_builder.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <tuple>

#include "foundation/numeric.hpp"
#include "practice/ordered_counter.hpp"

namespace cantaro::practice {
namespace {

constexpr int SEMITONES_PER_OCTAVE = 12;
constexpr int OCTAVE_OF_NOTE_ZERO = -1;
constexpr std::array<std::string_view, SEMITONES_PER_OCTAVE> PITCH_CLASS_NAMES{
    "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
constexpr std::size_t NOTE_NAME_LIMIT = 5;
constexpr std::size_t PATTERN_LIMIT = 8;
constexpr std::string_view UNSPECIFIED_HAND = "unspecified";

// An absent hand and an empty one share one label, so such notes are still counted instead of
// dropped.
std::string hand_label(const NoteEvent& note) {
    return note.hand && !note.hand->empty() ? *note.hand : std::string(UNSPECIFIED_HAND);
}

// JSON object keys are text, so a numeric key such as measure 3 is written as "3".
template <typename Key>
Json counts_to_json(const std::vector<std::pair<Key, int>>& entries) {
    Json object = Json::object();
    for (const auto& [key, count] : entries) {
        if constexpr (std::is_same_v<Key, std::string>) {
            object[key] = count;
        } else {
            object[std::to_string(key)] = count;
        }
    }
    return object;
}

OrderedCounter<int> count_measures(const std::vector<NoteEvent>& notes) {
    OrderedCounter<int> counter;
    for (const NoteEvent& note : notes) {
        counter.add(note.measure);
    }
    return counter;
}

OrderedCounter<std::string> count_hands(const std::vector<NoteEvent>& notes) {
    OrderedCounter<std::string> counter;
    for (const NoteEvent& note : notes) {
        counter.add(hand_label(note));
    }
    return counter;
}

// Notes alike in measure, name and hand form one entry: two missed C4 of the left hand in measure
// 3 give a single row with count 2. The name includes the octave, so C4 and C5 stay apart. At most
// PATTERN_LIMIT entries are kept.
Json patterns(const std::vector<NoteEvent>& notes) {
    using Triple = std::tuple<int, std::string, std::string>;
    OrderedCounter<Triple> counter;
    for (const NoteEvent& note : notes) {
        counter.add({note.measure, PracticeAnalysisBuilder::note_name(note.pitch), hand_label(note)});
    }
    Json entries = Json::array();
    for (const auto& [triple, count] : counter.most_common(PATTERN_LIMIT)) {
        const auto& [measure, name, hand] = triple;
        entries.push_back({{"measure", measure}, {"note_name", name}, {"hand", hand}, {"count", count}});
    }
    return entries;
}

// Builds a row for "left" and "right" where notes were expected; a hand with none gets no row,
// even if extra notes were played with it. Sorting the copy by hand text puts left before right,
// whatever order the lesson's notes gave.
Json hand_results(const ExpectedByHand& expected_by_hand, const OrderedCounter<std::string>& missed_by_hand,
                  const OrderedCounter<std::string>& extra_by_hand) {
    auto ordered = expected_by_hand;
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json rows = Json::array();
    for (const auto& [hand, expected] : ordered) {
        if ((hand != "left" && hand != "right") || expected <= 0) {
            continue;
        }
        const int missed = missed_by_hand.count(hand);
        const int extra = extra_by_hand.count(hand);
        // The expected count comes from the lesson and the missed count from the assessment, so
        // they can disagree; the floor keeps the result from going negative. With 10 expected, 3
        // missed and 2 extra, 7 are matched and 9 played.
        const int matched = std::max(0, expected - missed);
        rows.push_back({{"hand", hand},
                        {"expected_notes", expected},
                        {"played_notes", matched + extra},
                        {"matched_expected_notes", matched},
                        {"missed_notes", missed},
                        {"extra_notes", extra}});
    }
    return rows;
}

// An absent mean becomes null, so its key is still in the record and differs from a measured 0.
Json optional_number(const std::optional<double>& value) {
    return value ? Json(*value) : Json(nullptr);
}

int count_of(const std::vector<NoteEvent>& notes) {
    return static_cast<int>(notes.size());
}

}  // namespace

// Floor division and modulo keep the table index within 0 to 11 for negative pitches too. Pitch 60
// gives class 0 and octave 5 - 1 = 4, so "C4"; pitch 59 gives class 11 and octave 4 - 1 = 3, so
// "B3".
std::string PracticeAnalysisBuilder::note_name(int pitch) {
    const auto pitch_class = static_cast<std::size_t>(floor_mod(pitch, SEMITONES_PER_OCTAVE));
    const int octave = floor_div(pitch, SEMITONES_PER_OCTAVE) + OCTAVE_OF_NOTE_ZERO;
    return std::string(PITCH_CLASS_NAMES[pitch_class]) + std::to_string(octave);
}

// Counts the section's notes for each hand enabled in the profile; without a profile both hands
// count. A missing lesson or section gives an empty list, from which hand_results makes no rows.
ExpectedByHand PracticeAnalysisBuilder::expected_by_hand(const LearnerProfile* profile, const MidiLesson* lesson,
                                                         const LessonSection* section) {
    if (lesson == nullptr || section == nullptr) {
        return {};
    }
    const auto enabled = [profile](const std::string& hand) {
        // The hand text is checked first because practice_enabled throws a ValidationError for
        // anything but "left" or "right".
        return (hand == "left" || hand == "right") && (profile == nullptr || profile->practice_enabled(hand));
    };
    OrderedCounter<std::string> counter;
    for (const NoteEvent& note : lesson->notes) {
        // The end is exclusive, so a note starting exactly where one section ends and the next
        // begins is counted in the later one alone.
        const bool in_section = section->start_time <= note.started_at && note.started_at < section->end_time;
        if (in_section && note.hand && enabled(*note.hand)) {
            counter.add(*note.hand);
        }
    }
    return counter.entries();
}

// The tallies by hand serve twice: "missed_by_hand" also shows notes without a hand, while
// "hand_results" leaves them out, so the two need not add up to the same number.
Json PracticeAnalysisBuilder::round_results(int index, const PracticeAssessment& assessment,
                                            const ExpectedByHand& expected_by_hand) {
    const auto missed_by_hand = count_hands(assessment.missed_notes);
    const auto extra_by_hand = count_hands(assessment.extra_notes);
    OrderedCounter<std::string> missed_names;
    for (const NoteEvent& note : assessment.missed_notes) {
        missed_names.add(note_name(note.pitch));
    }
    Json record = Json::object();
    record["round"] = index;
    record["score_percent"] = assessment.score;
    record["accuracy_percent"] = assessment.accuracy_percent();
    record["expected_notes"] = assessment.expected_notes;
    record["matched_notes"] = assessment.matched_notes;
    record["missed_notes"] = count_of(assessment.missed_notes);
    record["extra_notes"] = count_of(assessment.extra_notes);
    record["mean_timing_error_ms"] = optional_number(assessment.mean_timing_error_ms);
    record["mean_duration_error_ms"] = optional_number(assessment.mean_duration_error_ms);
    record["early_release_notes"] = count_of(assessment.early_release_notes);
    record["mean_velocity_error"] = optional_number(assessment.mean_velocity_error);
    record["velocity_issue_notes"] = count_of(assessment.velocity_issue_notes);
    record["problem_measures"] = assessment.problem_measures;
    record["missed_by_measure"] = counts_to_json(count_measures(assessment.missed_notes).entries());
    record["extra_by_measure"] = counts_to_json(count_measures(assessment.extra_notes).entries());
    record["missed_by_hand"] = counts_to_json(missed_by_hand.entries());
    record["hand_results"] = hand_results(expected_by_hand, missed_by_hand, extra_by_hand);
    // Holds at most NOTE_NAME_LIMIT names, so its counts can sum to less than "missed_notes".
    record["missed_note_names"] = counts_to_json(missed_names.most_common(NOTE_NAME_LIMIT));
    record["missed_note_patterns"] = patterns(assessment.missed_notes);
    record["early_release_patterns"] = patterns(assessment.early_release_notes);
    record["velocity_issue_patterns"] = patterns(assessment.velocity_issue_notes);
    record["too_soft_patterns"] = patterns(assessment.soft_velocity_notes);
    record["too_loud_patterns"] = patterns(assessment.loud_velocity_notes);
    return record;
}

// Each name appears once, at the place where it was first met: assessments in their given order,
// and within each the missed, extra, early released and velocity notes in turn.
std::vector<std::string> PracticeAnalysisBuilder::authoritative_note_names(
    const std::vector<PracticeAssessment>& assessments) {
    std::vector<std::string> names;
    const auto add_names = [&names](const std::vector<NoteEvent>& notes) {
        for (const NoteEvent& note : notes) {
            auto name = note_name(note.pitch);
            if (std::find(names.begin(), names.end(), name) == names.end()) {
                names.push_back(std::move(name));
            }
        }
    };
    for (const PracticeAssessment& assessment : assessments) {
        add_names(assessment.missed_notes);
        add_names(assessment.extra_notes);
        add_names(assessment.early_release_notes);
        add_names(assessment.velocity_issue_notes);
    }
    return names;
}

}  // namespace cantaro::practice
