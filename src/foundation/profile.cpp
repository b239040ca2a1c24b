#include "foundation/profile.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>
#include <utility>
#include <variant>

#include "foundation/atomic_file.hpp"
#include "foundation/branding.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/json_text.hpp"
#include "foundation/paths.hpp"

namespace cantaro {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view PROFILE_FILE_NAME = "player_profile.json";
constexpr std::string_view LEVEL_KEY = "level";
// Nothing reads the input mode, so a wrongly typed one takes the default
// instead of making the whole file unreadable.
constexpr std::string_view INPUT_MODE_KEY = "input_mode";

constexpr std::array<std::string_view, 7> OBSOLETE_KEYS = {
    "use_ollama_coach", "ollama_host",   "ollama_model", "use_gemini_coach",
    "gemini_model",     "use_piper_tts", "piper_host"};

template <typename T>
using Member = T LearnerProfile::*;
using FieldMember = std::variant<Member<std::string>, Member<int>, Member<bool>, Member<double>>;

struct Field {
    std::string_view key;
    FieldMember member;
};

// Every field after `level`, in declared order, which is also the file's order.
const std::array<Field, 11> VALUE_FIELDS = {{
    {"display_name", &LearnerProfile::display_name},
    {"daily_practice_minutes", &LearnerProfile::daily_practice_minutes},
    {"feedback_style", &LearnerProfile::feedback_style},
    {INPUT_MODE_KEY, &LearnerProfile::input_mode},
    {"touchscreen_mode", &LearnerProfile::touchscreen_mode},
    {"left_practice_enabled", &LearnerProfile::left_practice_enabled},
    {"right_practice_enabled", &LearnerProfile::right_practice_enabled},
    {"left_sustain_enabled", &LearnerProfile::left_sustain_enabled},
    {"right_sustain_enabled", &LearnerProfile::right_sustain_enabled},
    {"lesson_screen_shows", &LearnerProfile::lesson_screen_shows},
    {"master_volume", &LearnerProfile::master_volume},
}};

bool is_field_key(std::string_view key) {
    if (key == LEVEL_KEY) {
        return true;
    }
    for (const auto& field : VALUE_FIELDS) {
        if (field.key == key) {
            return true;
        }
    }
    return false;
}

ConfigurationError profile_error(std::string_view problem, const fs::path& path) {
    return ConfigurationError("Learner profile " + std::string(problem) + ": " + shown_file_name(path));
}

std::string os_text(const std::system_error& error) {
    return error.code().message();
}

// Reads `json` into `target` when it has the field's type; false otherwise.
bool read_into(const Json& json, std::string& target) {
    if (!json.is_string()) {
        return false;
    }
    target = json.get<std::string>();
    return true;
}

bool read_into(const Json& json, int& target) {
    const std::optional<int> number = json_int(json);
    if (number) {
        target = *number;
    }
    return number.has_value();
}

bool read_into(const Json& json, bool& target) {
    if (!json.is_boolean()) {
        return false;
    }
    target = json.get<bool>();
    return true;
}

bool read_into(const Json& json, double& target) {
    if (!json.is_number()) {
        return false;
    }
    target = json.get<double>();
    return true;
}

Json read_json(const fs::path& path) {
    std::string text;
    try {
        text = read_file(path, MAX_PROFILE_FILE_BYTES);
    } catch (const std::system_error& error) {
        std::throw_with_nested(PersistenceError(
            "Could not read learner profile " + shown_file_name(path) + ": " + os_text(error), error.code()));
    }
    try {
        return parse_stored_json(text);
    } catch (const InvalidJsonText&) {
        std::throw_with_nested(profile_error("is not valid JSON", path));
    }
}

LearnerLevel read_level(const Json& document, const fs::path& path) {
    const auto found = document.find(LEVEL_KEY);
    if (found == document.end()) {
        return LearnerLevel::BEGINNER;
    }
    const auto level =
        found->is_string() ? learner_level_from_string(found->get<std::string>()) : std::nullopt;
    if (!level) {
        throw profile_error("has an invalid level", path);
    }
    return *level;
}

template <std::size_t Count>
bool is_one_of(const std::array<std::string_view, Count>& allowed, const std::string& value) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// A value the learner could not have chosen (a hand-edited or damaged file)
// takes the field's default; the other fields keep theirs.
void reset_values_out_of_range(LearnerProfile& profile) {
    const LearnerProfile defaults;
    if (profile.daily_practice_minutes < MIN_DAILY_PRACTICE_MINUTES ||
        profile.daily_practice_minutes > MAX_DAILY_PRACTICE_MINUTES) {
        profile.daily_practice_minutes = defaults.daily_practice_minutes;
    }
    if (!is_one_of(FEEDBACK_STYLES, profile.feedback_style)) {
        profile.feedback_style = defaults.feedback_style;
    }
    if (!is_one_of(LESSON_SCREEN_SHOWS, profile.lesson_screen_shows)) {
        profile.lesson_screen_shows = defaults.lesson_screen_shows;
    }
    if (profile.input_mode.size() > MAX_INPUT_MODE_BYTES) {
        profile.input_mode = defaults.input_mode;
    }
    if (!(profile.master_volume >= MIN_MASTER_VOLUME && profile.master_volume <= MAX_MASTER_VOLUME)) {
        profile.master_volume = defaults.master_volume;
    }
}

void keep_one_practice_hand(LearnerProfile& profile) {
    if (!profile.left_practice_enabled && !profile.right_practice_enabled) {
        profile.right_practice_enabled = true;
    }
}

// Profile is LearnerProfile or const LearnerProfile.
template <typename Profile>
auto& hand_flag(Profile& profile, std::string_view hand, bool LearnerProfile::*left,
                bool LearnerProfile::*right) {
    if (hand == "left") {
        return profile.*left;
    }
    if (hand == "right") {
        return profile.*right;
    }
    throw ValidationError("Hand must be left or right, not " + std::string(hand) + ".");
}

}  // namespace

LearnerProfile LearnerProfile::load(const fs::path& path) {
    // A path that cannot be examined is read, so that the failure is reported.
    std::error_code error;
    if (!fs::exists(path, error) && !error) {
        return LearnerProfile{};
    }
    Json document = read_json(path);
    if (!document.is_object()) {
        throw profile_error("must contain a JSON object", path);
    }
    LearnerProfile profile;
    profile.level = read_level(document, path);
    for (const auto key : OBSOLETE_KEYS) {
        document.erase(std::string(key));
    }
    for (const auto& member : document.items()) {
        if (!is_field_key(member.key())) {
            throw profile_error("has unsupported fields", path);
        }
    }
    for (const auto& field : VALUE_FIELDS) {
        const auto found = document.find(field.key);
        if (found == document.end()) {
            continue;
        }
        const bool read =
            std::visit([&](auto member) { return read_into(*found, profile.*member); }, field.member);
        if (!read && field.key != INPUT_MODE_KEY) {
            throw profile_error("has a field of the wrong type", path);
        }
    }
    reset_values_out_of_range(profile);
    keep_one_practice_hand(profile);
    return profile;
}

void LearnerProfile::save(const fs::path& path) const {
    Json document;
    document[std::string(LEVEL_KEY)] = to_string(level);
    for (const auto& field : VALUE_FIELDS) {
        std::visit([&](auto member) { document[std::string(field.key)] = this->*member; }, field.member);
    }
    try {
        if (path.has_parent_path()) {
            fs::create_directories(path.parent_path());
        }
        write_file_atomically(path, to_json_text(document, JsonCharacters::AsciiEscaped));
    } catch (const std::system_error& error) {
        std::throw_with_nested(PersistenceError(
            "Your settings could not be saved (" + shown_file_name(path) + ": " + os_text(error) + ").",
            error.code()));
    }
}

bool LearnerProfile::practice_enabled(std::string_view hand) const {
    return hand_flag(*this, hand, &LearnerProfile::left_practice_enabled,
                     &LearnerProfile::right_practice_enabled);
}

void LearnerProfile::set_practice_enabled(std::string_view hand, bool enabled) {
    hand_flag(*this, hand, &LearnerProfile::left_practice_enabled, &LearnerProfile::right_practice_enabled) =
        enabled;
}

bool LearnerProfile::sustain_enabled(std::string_view hand) const {
    return hand_flag(*this, hand, &LearnerProfile::left_sustain_enabled,
                     &LearnerProfile::right_sustain_enabled);
}

void LearnerProfile::set_sustain_enabled(std::string_view hand, bool enabled) {
    hand_flag(*this, hand, &LearnerProfile::left_sustain_enabled, &LearnerProfile::right_sustain_enabled) =
        enabled;
}

SharedProfile::SharedProfile(LearnerProfile profile)
    : current_(std::make_shared<const LearnerProfile>(std::move(profile))) {}

void SharedProfile::change(const std::function<void(LearnerProfile&)>& change) {
    const std::lock_guard guard(change_lock_);
    auto changed = std::make_shared<LearnerProfile>(*current_.load());
    change(*changed);
    current_.store(std::move(changed));
}

fs::path default_profile_path() {
    const fs::path root = config_home();
    return existing_legacy_file(root / APP_SLUG / PROFILE_FILE_NAME,
                                root / LEGACY_APP_SLUG / PROFILE_FILE_NAME);
}

}  // namespace cantaro
