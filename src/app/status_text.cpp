#include "app/status_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>
#include <stdexcept>

namespace cantaro::app {
namespace {

constexpr long long SECONDS_PER_MINUTE = 60;
// Positions lie within a lesson; this bound only keeps the conversion to whole seconds defined.
constexpr double LATEST_POSITION = 1e15;

// "staff 3", "staves 3 and 4", "staves 1, 3 and 4".
std::string staves_text(const std::set<int>& staves) {
    if (staves.empty()) {
        return "further staves";
    }
    std::string text = staves.size() == 1 ? "staff " : "staves ";
    for (auto staff = staves.begin(); staff != staves.end(); ++staff) {
        if (staff != staves.begin()) {
            text += std::next(staff) == staves.end() ? " and " : ", ";
        }
        text += std::to_string(*staff);
    }
    return text;
}

}  // namespace

std::string minutes_and_seconds(long long seconds) {
    return fmt::format("{}:{:02}", seconds / SECONDS_PER_MINUTE, seconds % SECONDS_PER_MINUTE);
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
                       one ? "note" : "notes", staves_text(lesson.left_out_staves), one ? "was" : "were");
}

std::string unplayed_staves_text(const MidiLesson& lesson) {
    const int left_out = lesson.left_out_staff_notes;
    if (left_out <= 0) {
        return "";
    }
    return fmt::format("Not played: {} ({} {}, in grey)", staves_text(lesson.left_out_staves), left_out,
                       left_out == 1 ? "note" : "notes");
}

}  // namespace cantaro::app
