#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/models.hpp"

namespace cantaro {

// The values a profile may hold; the coordinator refuses others when the
// learner changes a setting, and a loaded file's others give the defaults.
inline constexpr int MIN_DAILY_PRACTICE_MINUTES = 1;
inline constexpr int MAX_DAILY_PRACTICE_MINUTES = 240;
inline constexpr std::array<std::string_view, 3> FEEDBACK_STYLES{"encouraging", "concise", "detailed"};
// What the lesson screen shows below its bars.
inline constexpr std::array<std::string_view, 3> LESSON_SCREEN_SHOWS{"score_and_falling_notes", "score",
                                                                     "falling_notes"};
// Nothing reads the input mode: a loaded text is kept as it is and saved
// again, unless it is longer than any mode name would be (damage that every
// save would otherwise carry along).
inline constexpr std::size_t MAX_INPUT_MODE_BYTES = 64;
inline constexpr double MIN_MASTER_VOLUME = 0.0;
inline constexpr double MAX_MASTER_VOLUME = 1.0;
// A profile file is a few hundred bytes; a larger one is refused unread.
inline constexpr std::uintmax_t MAX_PROFILE_FILE_BYTES = 1024 * 1024;

// The learner's own settings, kept in "player_profile.json". A mutable record:
// no hash.
struct LearnerProfile {
    LearnerLevel level = LearnerLevel::BEGINNER;
    std::string display_name;
    int daily_practice_minutes = 15;
    std::string feedback_style = "encouraging";
    std::string input_mode = "auto";
    bool touchscreen_mode = false;
    bool left_practice_enabled = true;
    bool right_practice_enabled = true;
    bool left_sustain_enabled = true;
    bool right_sustain_enabled = true;
    std::string lesson_screen_shows = "score_and_falling_notes";
    double master_volume = 1.0;

    bool operator==(const LearnerProfile&) const = default;

    // Defaults when nothing exists at `path`. Throws PersistenceError when the
    // file cannot be read (or holds more than MAX_PROFILE_FILE_BYTES) and
    // ConfigurationError when it is not a valid profile; obsolete keys are
    // dropped, a value outside the allowed ones takes its field's default,
    // and at least one hand stays enabled for practice.
    static LearnerProfile load(const std::filesystem::path& path);

    // Writes the whole profile atomically, creating missing directories.
    // Throws PersistenceError; the file at `path` is then as it was.
    void save(const std::filesystem::path& path) const;

    // The hand flags by hand text, "left" or "right"; any other text is a
    // ValidationError.
    bool practice_enabled(std::string_view hand) const;
    void set_practice_enabled(std::string_view hand, bool enabled);
    bool sustain_enabled(std::string_view hand) const;
    void set_sustain_enabled(std::string_view hand, bool enabled);
};

// The learner's profile as it stands now, shared by its owner and by readers
// on any thread. A change stores a new immutable snapshot; whoever keeps this
// object (not a snapshot) reads every later change.
class SharedProfile {
public:
    explicit SharedProfile(LearnerProfile profile = {});

    SharedProfile(const SharedProfile&) = delete;
    SharedProfile& operator=(const SharedProfile&) = delete;

    // The newest snapshot, safe to keep on any thread.
    std::shared_ptr<const LearnerProfile> load() const { return current_.load(); }
    // Applies `change` to a copy of the newest snapshot and stores the copy;
    // changes from several threads apply one after the other.
    void change(const std::function<void(LearnerProfile&)>& change);

private:
    std::mutex change_lock_;
    std::atomic<std::shared_ptr<const LearnerProfile>> current_;
};

// The profile file under the configuration directory: "cantaro", or the
// former product's directory while only that one holds a profile.
std::filesystem::path default_profile_path();

}  // namespace cantaro
