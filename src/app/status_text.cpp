/*
 * Builds the status texts for lessons, positions and practice results from plain values, without
 * keeping state. The public functions choose the wording and the singular or plural form, while
 * the helpers above them join lists and name the reasons why music is not played. Where there is
 * nothing to report, the problem and unplayed texts are empty, so callers can show the result as
 * it is.
 */
#include "app/status_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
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

// No default case, so compilers can warn when a new reason is not handled. The return after the
// switch covers OTHER_INSTRUMENT and any value outside the enumeration.
std::string_view reason_text(UnplayedReason reason) {
    switch (reason) {
        case UnplayedReason::OSSIA:
            return "an ossia";
        case UnplayedReason::CUE:
            return "cue notes";
        case UnplayedReason::OTHER_INSTRUMENT:
            break;
    }
    return "another instrument";
}

// "Ossia (80 notes, an ossia) and Voice (210 notes, another instrument)".
std::string unplayed_text(const std::vector<UnplayedMusic>& unplayed) {
    std::vector<std::string> items;
    for (const UnplayedMusic& music : unplayed) {
        items.push_back(fmt::format("{} ({} {}, {})", music.name, music.notes, music.notes == 1 ? "note" : "notes",
                                    reason_text(music.reason)));
    }
    return listed(items);
}

// Whether at least one of the notes lies in one of the given measures.
bool any_in(const std::vector<NoteEvent>& notes, const std::vector<int>& measures) {
    return std::any_of(notes.begin(), notes.end(), [&](const NoteEvent& note) {
        return std::find(measures.begin(), measures.end(), note.measure) != measures.end();
    });
}

}  // namespace

std::string problem_measures_text(const PracticeAssessment& assessment) {
    // A copy, because the assessment is const and the measures have to be sorted for display.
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
        // Kinds are named only if they occur in a problem measure; a missed note elsewhere is left
        // out. Their order follows the table above, not their frequency.
        if (any_in(*notes, measures)) {
            found.emplace_back(name);
        }
    }
    std::string text = measures.size() == 1 ? "Measure " : "Measures ";
    for (std::size_t index = 0; index < measures.size(); ++index) {
        text += (index > 0 ? ", " : "") + std::to_string(measures[index]);
    }
    // A problem measure without a note of these kinds still gets a text: "Measure 5: needs work"
    // or "Measures 2, 5: need work".
    return text + ": " + (found.empty() ? std::string(measures.size() == 1 ? "needs work" : "need work") : listed(found));
}

// Expects a count that is not negative, as the remainder would otherwise carry a minus sign of its
// own; position_status clamps to 0 before calling it.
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

// Infinities are refused along with NaN, since neither can be converted to whole seconds.
std::string position_status(double seconds) {
    if (!std::isfinite(seconds)) {
        throw std::domain_error("Cannot show a position that is not a number.");
    }
    // Floors before clamping, so -0.5 becomes -1 and then 0.
    const double whole = std::clamp(std::floor(seconds), 0.0, LATEST_POSITION);
    return "Position " + minutes_and_seconds(static_cast<long long>(whole));
}

std::string loaded_lesson_status(const MidiLesson& lesson) {
    if (lesson.unplayed_music.empty()) {
        return "Loaded " + lesson.title;
    }
    return fmt::format("Loaded {} - not played: {}, in grey", lesson.title,
                       unplayed_text(lesson.unplayed_music));
}

std::string unplayed_staves_text(const MidiLesson& lesson) {
    if (lesson.unplayed_music.empty()) {
        return "";
    }
    return fmt::format("Not played: {}, in grey", unplayed_text(lesson.unplayed_music));
}

}  // namespace cantaro::app
