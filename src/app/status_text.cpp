#include "app/status_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace cantaro::app {
namespace {

constexpr long long SECONDS_PER_MINUTE = 60;
// Positions lie within a lesson; this bound only keeps the conversion to whole seconds defined.
constexpr double LATEST_POSITION = 1e15;

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t index = 0; index < items.size(); ++index) {
        if (index > 0) {
            text += index + 1 == items.size() ? " and " : ", ";
        }
        text += items[index];
    }
    return text;
}

// "staff 3", "staves 1, 3 and 4", "staff 3 and Ossia": the staves'
// numbers, then the parts' names.
std::string staves_text(const std::set<int>& staves, const std::set<std::string>& parts) {
    std::vector<std::string> names;
    for (const int staff : staves) {
        names.push_back(std::to_string(staff));
    }
    if (!names.empty()) {
        names.front() = (staves.size() == 1 ? "staff " : "staves ") + names.front();
    }
    names.insert(names.end(), parts.begin(), parts.end());
    return names.empty() ? "further staves" : listed(names);
}

bool any_in(const std::vector<NoteEvent>& notes, const std::vector<int>& measures) {
    return std::any_of(notes.begin(), notes.end(), [&](const NoteEvent& note) {
        return std::find(measures.begin(), measures.end(), note.measure) != measures.end();
    });
}

}  // namespace

std::string problem_measures_text(const PracticeAssessment& assessment) {
    std::vector<int> measures = assessment.problem_measures;
    if (measures.empty()) {
        return "";
    }
    std::sort(measures.begin(), measures.end());
    const std::pair<const std::vector<NoteEvent>*, const char*> kinds[] = {
        {&assessment.missed_notes, "missed notes"},
        {&assessment.extra_notes, "extra notes"},
        {&assessment.early_release_notes, "notes let go too early"},
        {&assessment.soft_velocity_notes, "notes played too softly"},
        {&assessment.loud_velocity_notes, "notes played too loudly"},
    };
    std::vector<std::string> found;
    for (const auto& [notes, name] : kinds) {
        if (any_in(*notes, measures)) {
            found.emplace_back(name);
        }
    }
    std::string text = measures.size() == 1 ? "Measure " : "Measures ";
    for (std::size_t index = 0; index < measures.size(); ++index) {
        text += (index > 0 ? ", " : "") + std::to_string(measures[index]);
    }
    return text + ": " + (found.empty() ? std::string(measures.size() == 1 ? "needs work" : "need work") : listed(found));
}

std::string minutes_and_seconds(long long seconds) {
    return fmt::format("{}:{:02}", seconds / SECONDS_PER_MINUTE, seconds % SECONDS_PER_MINUTE);
}

std::string time_through_text(int time) {
    constexpr int TENS = 10;
    constexpr int HUNDREDS = 100;
    // 11th to 13th, as every number ending in 11, 12 or 13.
    const bool teen = time % HUNDREDS / TENS == 1;
    const int last = time % TENS;
    const char* suffix = teen || last == 0 || last > 3 ? "th" : last == 1 ? "st" : last == 2 ? "nd" : "rd";
    return fmt::format("{}{} time", time, suffix);
}

std::string position_status(double seconds) {
    if (!std::isfinite(seconds)) {
        throw std::domain_error("Cannot show a position that is not a number.");
    }
    const double whole = std::clamp(std::floor(seconds), 0.0, LATEST_POSITION);
    return "Position " + minutes_and_seconds(static_cast<long long>(whole));
}

std::string loaded_lesson_status(const MidiLesson& lesson) {
    const int left_out = lesson.left_out_staff_notes;
    if (left_out <= 0) {
        return "Loaded " + lesson.title;
    }
    const bool one = left_out == 1;
    return fmt::format("Loaded {} - {} {} on {} {} left out (a lesson plays two staves)", lesson.title, left_out,
                       one ? "note" : "notes", staves_text(lesson.left_out_staves, lesson.left_out_parts), one ? "was" : "were");
}

std::string unplayed_staves_text(const MidiLesson& lesson) {
    const int left_out = lesson.left_out_staff_notes;
    if (left_out <= 0) {
        return "";
    }
    return fmt::format("Not played: {} ({} {}, in grey)", staves_text(lesson.left_out_staves, lesson.left_out_parts), left_out,
                       left_out == 1 ? "note" : "notes");
}

}  // namespace cantaro::app
