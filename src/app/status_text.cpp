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
    std::string text;
    for (std::size_t index = 0; index < unplayed.size(); ++index) {
        if (index > 0) {
            text += index + 1 == unplayed.size() ? " and " : ", ";
        }
        const UnplayedMusic& music = unplayed[index];
        text += fmt::format("{} ({} {}, {})", music.name, music.notes, music.notes == 1 ? "note" : "notes",
                            reason_text(music.reason));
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
