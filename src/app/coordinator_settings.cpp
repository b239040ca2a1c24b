/*
 * Checks, applies and stores the learner's settings. Arguments are validated before anything
 * changes, so a rejected call leaves the profile, the synth and the state as they were. Changes to
 * the profile go through change_profile and are then written to profile_store_. A missing store is
 * an error for save_profile and the methods that call it, while the hand settings skip the write
 * and stay in memory. Practice speed is kept in state_ and is not written to the profile.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>

#include "app/coordinator.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/numeric.hpp"

namespace cantaro::app {
namespace {

constexpr std::string_view WHITESPACE = " \t\n\r\f\v";

// Blank or empty text gives an empty string. In "  hi " the first and last kept characters are at
// 2 and 3, hence a length of 3 - 2 + 1 = 2.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(WHITESPACE);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(WHITESPACE);
    return std::string(text.substr(first, last - first + 1));
}

// Trims and lowercases, so " Left " becomes "left". The character goes through unsigned char
// because std::tolower is undefined for negative values, which bytes outside ASCII can have where
// char is signed.
std::string normalized(std::string_view text) {
    std::string result = trimmed(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// Exact match: "Left" or " left" is refused. hand_title and other_hand treat whatever is not
// "left" as right, so this check has to come before them.
bool is_hand(std::string_view hand) { return hand == "left" || hand == "right"; }

// "Left" or "Right" for a checked hand.
std::string_view hand_title(std::string_view hand) { return hand == "left" ? "Left" : "Right"; }

std::string_view other_hand(std::string_view hand) { return hand == "left" ? "right" : "left"; }

// NaN fails both comparisons and so the range.
bool within(double value, double low, double high) { return low <= value && value <= high; }

}  // namespace

void ApplicationCoordinator::change_profile(const std::function<void(LearnerProfile&)>& change) {
    profile_->change(change);
}

// A given profile replaces the current one first, then the current one is written to the store.
// Without a store this throws, and by then the replacement has already taken effect in memory.
void ApplicationCoordinator::save_profile(std::optional<LearnerProfile> profile) {
    if (profile) {
        change_profile([&](LearnerProfile& current) { current = std::move(*profile); });
    }
    if (!profile_store_) {
        throw StateError("No profile store is configured.");
    }
    profile_store_->save(*profile_->load());
}

void ApplicationCoordinator::set_master_volume(double volume) {
    if (!within(volume, MIN_MASTER_VOLUME, MAX_MASTER_VOLUME)) {
        throw ValidationError("Volume must be between 0% and 100%.");
    }
    synth_control_.set_master_volume(volume);
    // The profile gets the volume read back from the synth rather than the argument, so what is
    // saved is what the synth reports.
    const double stored = synth_control_.master_volume();
    change_profile([&](LearnerProfile& current) { current.master_volume = stored; });
    save_profile();
}

// Changes one hand's sustain in both the profile and the synth, so the two agree, and saves if
// there is a store.
void ApplicationCoordinator::set_sustain_enabled(std::string_view hand, bool enabled) {
    if (!is_hand(hand)) {
        throw ValidationError("Sustain hand must be 'left' or 'right'.");
    }
    change_profile([&](LearnerProfile& current) { current.set_sustain_enabled(hand, enabled); });
    synth_control_.set_sustain_enabled(hand, enabled);
    if (profile_store_) {
        profile_store_->save(*profile_->load());
    }
    set_status(fmt::format("{}-hand sustain {}", hand_title(hand), enabled ? "enabled" : "disabled"));
}

// Allowed during practice, unlike changing hands. The state is updated before the event is
// published, so a listener that reads it sees the new speed.
void ApplicationCoordinator::set_practice_speed(double playback_speed) {
    if (!within(playback_speed, MIN_PRACTICE_SPEED, MAX_PRACTICE_SPEED)) {
        throw ValidationError("Practice speed must be between 0.25 and 1.0.");
    }
    const Operation operation(*this);
    state_->set_practice_speed(playback_speed);
    synth_control_.set_lesson_playback_speed(playback_speed);
    publish(EventType::PRACTICE_SPEED_CHANGED, {{"speed", playback_speed}});
    // During practice the status line is left to the rounds and countdowns, and without a lesson
    // there is nothing to report on. Halves round to the even number: 0.625 shows as 62%.
    if (!state_->practice_active() && state_->current_lesson()) {
        set_status(fmt::format("Practice speed set to {}%", round_half_even_int(playback_speed * 100.0)));
    }
}

void ApplicationCoordinator::set_practice_hand_enabled(std::string_view hand, bool enabled) {
    if (!is_hand(hand)) {
        throw ValidationError("Practice hand must be 'left' or 'right'.");
    }
    const Operation operation(*this);
    if (state_->practice_active()) {
        throw StateError("Practice hands cannot change during an active round.");
    }
    // Only switching off can leave no hand. With the right hand already off, switching off the
    // left is refused, while enabling either one passes.
    if (!enabled && !profile_->load()->practice_enabled(other_hand(hand))) {
        throw ValidationError("At least one practice hand must remain enabled.");
    }
    change_profile([&](LearnerProfile& current) { current.set_practice_enabled(hand, enabled); });
    if (profile_store_) {
        profile_store_->save(*profile_->load());
    }
    set_status(fmt::format("{} hand {} practice", hand_title(hand), enabled ? "included in" : "excluded from"));
}

// Changes four profile fields together or none: all checks run first, and the profile is touched
// only after the last one passes. Style and level are compared trimmed and in lower case, so "
// Gentle " is looked up as "gentle".
void ApplicationCoordinator::update_profile(std::string_view display_name, std::string_view level,
                                            int daily_practice_minutes, std::string_view feedback_style) {
    if (!(MIN_DAILY_PRACTICE_MINUTES <= daily_practice_minutes &&
          daily_practice_minutes <= MAX_DAILY_PRACTICE_MINUTES)) {
        throw ValidationError("Daily practice target must be between 1 and 240 minutes.");
    }
    std::string style = normalized(feedback_style);
    if (std::find(FEEDBACK_STYLES.begin(), FEEDBACK_STYLES.end(), style) == FEEDBACK_STYLES.end()) {
        throw ValidationError("Unknown feedback style.");
    }
    const std::string level_text = normalized(level);
    const std::optional<LearnerLevel> learner_level = learner_level_from_string(level_text);
    if (!learner_level) {
        // The level kind's own conversion failure, not an expected-failure kind.
        throw std::invalid_argument(fmt::format("'{}' is not a valid learner level", level_text));
    }
    change_profile([&](LearnerProfile& current) {
        // Trimmed but not lowercased, since the name keeps the learner's own spelling.
        current.display_name = trimmed(display_name);
        current.level = *learner_level;
        current.daily_practice_minutes = daily_practice_minutes;
        // Moves the text out of the enclosing function, so this change can be applied only once.
        current.feedback_style = std::move(style);
    });
    save_profile();
    set_status("Profile saved");
}

}  // namespace cantaro::app
