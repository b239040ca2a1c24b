/*
 * Checks how a learner profile moves between JSON text on disk and a LearnerProfile value, and how
 * ProfileStore decides which file to use. In the first fixture, tests put raw text at one path in
 * a temporary directory, load it, and compare either the resulting value or the exact error text.
 * Saving is checked in the other direction, by reading the written bytes back. The second fixture
 * points XDG_CONFIG_HOME into its own temporary directory, so the files a test creates there
 * decide which path the default lookup returns.
 */
#include "foundation/profile.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "foundation/atomic_file.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/json_text.hpp"
#include "foundation/profile_store.hpp"
#include "foundation/scoped_environment.hpp"

namespace cantaro {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnvironment;
using test_support::TemporaryDirectory;
using ::testing::HasSubstr;

// Compared byte for byte, so key order, two-space indentation, the fraction in 1.0 and the final
// newline all count. A new field or a changed default must be mirrored here, or both the plain
// save test and the test that replaces an unreadable profile fail.
constexpr std::string_view DEFAULT_PROFILE_TEXT =
    "{\n"
    "  \"level\": \"beginner\",\n"
    "  \"display_name\": \"\",\n"
    "  \"daily_practice_minutes\": 15,\n"
    "  \"feedback_style\": \"encouraging\",\n"
    "  \"input_mode\": \"auto\",\n"
    "  \"touchscreen_mode\": false,\n"
    "  \"left_practice_enabled\": true,\n"
    "  \"right_practice_enabled\": true,\n"
    "  \"left_sustain_enabled\": true,\n"
    "  \"right_sustain_enabled\": true,\n"
    "  \"lesson_screen_shows\": \"score_and_falling_notes\",\n"
    "  \"master_volume\": 1.0\n"
    "}\n";

// Binary mode keeps the bytes as they are on disk, which the exact comparisons need. A file that
// cannot be opened reads as empty text instead of raising an error.
std::string read_text(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

void write_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a caller loads the file. Earlier content is truncated.
    std::ofstream(path, std::ios::binary) << text;
}

class LearnerProfileTest : public ::testing::Test {
protected:
    // Must stay above `file`, whose initialiser calls directory.path(); members are initialised in
    // declaration order.
    TemporaryDirectory directory;
    fs::path file = directory.path() / "player_profile.json";

    // Goes through a real file, so size checks, decoding and parsing are all exercised. Each call
    // overwrites the previous text, which lets one test load many cases in turn.
    LearnerProfile load_text(std::string_view text) {
        write_text(file, text);
        return LearnerProfile::load(file);
    }

    // The message of the ConfigurationError that loading `text` raises.
    std::string load_failure(std::string_view text) {
        try {
            // Only ConfigurationError is caught below. Another exception type leaves the helper
            // and fails the test, so it cannot pass for a message.
            load_text(text);
        } catch (const ConfigurationError& error) {
            return error.what();
        }
        // A marker that matches no expected message, so a load that wrongly succeeds shows up
        // plainly in the comparison.
        return "<no ConfigurationError>";
    }
};

TEST_F(LearnerProfileTest, MissingFileGivesDefaultsAndWritesNothing) {
    // A missing file is a normal first start, not an error, and merely loading must not create it.
    EXPECT_EQ(LearnerProfile::load(file), LearnerProfile{});
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(LearnerProfileTest, MembersSetTheirFieldsAndMissingOnesKeepDefaults) {
    EXPECT_EQ(load_text("{}"), LearnerProfile{});
    const auto advanced = load_text(R"({"level": "advanced"})");
    EXPECT_EQ(advanced.level, LearnerLevel::ADVANCED);
    EXPECT_EQ(advanced.daily_practice_minutes, 15);

    const auto full =
        load_text(R"({"master_volume": 1, "display_name": "Zo\u00eb", "daily_practice_minutes": 30,
        "feedback_style": "concise", "input_mode": "auto", "touchscreen_mode": true, "level": "intermediate",
        "left_sustain_enabled": false, "right_sustain_enabled": false})");
    // The values are matched to fields by position, so reordering the fields of LearnerProfile, or
    // inserting one in the middle, means changing this list too.
    EXPECT_EQ(full, (LearnerProfile{LearnerLevel::INTERMEDIATE, "Zo\xc3\xab", 30, "concise", "auto", true,
                                    true, true, false, false, "score_and_falling_notes", 1.0}));
}

TEST_F(LearnerProfileTest, ValuesOutOfRangeTakeTheirFieldsDefaultAlone) {
    struct Case {
        // Only a view: text built at run time must live in a named string that outlasts the table,
        // as the two input mode members below do.
        std::string_view member;
        LearnerProfile expected;
    };
    // The result expected when the tested member falls back. The name "Ann" has to survive, which
    // shows that one bad value does not reset the whole profile.
    LearnerProfile kept;
    kept.display_name = "Ann";
    // Builds the expectation for an accepted value: a copy of `kept` with a single field changed.
    const auto with = [&](auto change) {
        LearnerProfile profile = kept;
        change(profile);
        return profile;
    };
    // Probes the length limit from both sides. This name is exactly MAX_INPUT_MODE_BYTES long and
    // is kept; the variant with one more "m" in front is one byte over and falls back to the
    // default.
    const std::string longest_mode(MAX_INPUT_MODE_BYTES, 'm');
    const std::string longest_mode_member = R"("input_mode": ")" + longest_mode + "\"";
    const std::string too_long_mode_member = R"("input_mode": "m)" + longest_mode + "\"";
    // Limits are inclusive: minutes 1 and 240 are kept, while 0 and 241 turn into 15. Choices are
    // case sensitive, so "Concise" is refused although "concise" is valid. An input_mode of the
    // wrong type also falls back here, unlike other fields, whose wrong types raise an error in
    // the invalid content test.
    const Case cases[] = {
        {R"("daily_practice_minutes": -2000000000)", kept},
        {R"("daily_practice_minutes": 0)", kept},
        {R"("daily_practice_minutes": 241)", kept},
        {R"("daily_practice_minutes": 1)", with([](auto& p) { p.daily_practice_minutes = 1; })},
        {R"("daily_practice_minutes": 240)", with([](auto& p) { p.daily_practice_minutes = 240; })},
        {R"("feedback_style": "harsh")", kept},
        {R"("feedback_style": "Concise")", kept},
        {R"("feedback_style": "detailed")", with([](auto& p) { p.feedback_style = "detailed"; })},
        {R"("input_mode": "telepathy")", with([](auto& p) { p.input_mode = "telepathy"; })},
        {R"("input_mode": "")", with([](auto& p) { p.input_mode = ""; })},
        {longest_mode_member, with([&](auto& p) { p.input_mode = longest_mode; })},
        {too_long_mode_member, kept},
        {R"("input_mode": 2)", kept},
        {R"("input_mode": null)", kept},
        {R"("input_mode": ["auto"])", kept},
        {R"("master_volume": 1.5)", kept},
        {R"("master_volume": -0.1)", kept},
        {R"("master_volume": 1e308)", kept},
        {R"("master_volume": 0)", with([](auto& p) { p.master_volume = 0.0; })},
        {R"("lesson_screen_shows": "score")", with([](auto& p) { p.lesson_screen_shows = "score"; })},
        {R"("lesson_screen_shows": "falling_notes")", with([](auto& p) { p.lesson_screen_shows = "falling_notes"; })},
        {R"("lesson_screen_shows": "everything")", kept},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(load_text("{\"display_name\": \"Ann\", " + std::string(c.member) + "}"), c.expected) << c.member;
    }
}

TEST_F(LearnerProfileTest, KeepsAtLeastOnePracticeHand) {
    struct Case {
        std::string_view text;
        bool left;
        bool right;
    };
    // With both hands switched off, the right one is switched on again. A single disabled hand is
    // left as the file says.
    const Case cases[] = {
        {R"({"left_practice_enabled": false, "right_practice_enabled": false})", false, true},
        {R"({"right_practice_enabled": false})", true, false},
        {R"({"left_practice_enabled": false})", false, true},
    };
    for (const auto& c : cases) {
        const auto profile = load_text(c.text);
        EXPECT_EQ(profile.left_practice_enabled, c.left) << c.text;
        EXPECT_EQ(profile.right_practice_enabled, c.right) << c.text;
    }
}

TEST_F(LearnerProfileTest, ObsoleteKeysAreDroppedAndNotSavedAgain) {
    // These keys are tolerated by name; an unknown key such as "colour" is an error in the invalid
    // content test.
    const auto profile = load_text(R"({"use_piper_tts": true, "piper_host": "h", "ollama_model": "m",
        "use_ollama_coach": false, "ollama_host": "x", "use_gemini_coach": true, "gemini_model": "g",
        "display_name": "Ann"})");
    EXPECT_EQ(profile.display_name, "Ann");
    // Saving writes the current fields only, so one load and save removes the old keys from the
    // file.
    profile.save(file);
    EXPECT_THAT(read_text(file), ::testing::Not(HasSubstr("piper")));
}

// A JSON array nested `depth` levels deep.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(LearnerProfileTest, InvalidContentIsAConfigurationErrorNamingTheFile) {
    // Messages carry just the file name; the directory is left out of the text meant for the
    // learner.
    const std::string path = file.filename().string();
    struct Case {
        std::string text;
        std::string message;
    };
    // The rows also fix the order of the checks. With both an unknown key and a bad level, the
    // level is reported. 1e400 does not fit a double and counts as invalid JSON, whereas 1e308
    // parses and is merely out of range. 4294967296 is 2^32, which would wrap to 0 in a 32-bit
    // integer, so it must be refused as a wrong type and not narrowed. The depth limit holds even
    // under an obsolete key whose value would be dropped.
    const Case cases[] = {
        {"", "Learner profile is not valid JSON: " + path},
        {"{\"display_name\": \"\xff\"}", "Learner profile is not valid JSON: " + path},
        {"{\"level\": ", "Learner profile is not valid JSON: " + path},
        {"\xEF\xBB\xBF{}", "Learner profile is not valid JSON: " + path},
        {R"({"master_volume": 1e400})", "Learner profile is not valid JSON: " + path},
        {"{\"piper_host\": " + nested_arrays(300000) + "}", "Learner profile is not valid JSON: " + path},
        {"{\"display_name\": " + nested_arrays(MAX_JSON_NESTING_DEPTH) + "}",
         "Learner profile is not valid JSON: " + path},
        {"[]", "Learner profile must contain a JSON object: " + path},
        {"3", "Learner profile must contain a JSON object: " + path},
        {"\"beginner\"", "Learner profile must contain a JSON object: " + path},
        {R"({"level": "Advanced"})", "Learner profile has an invalid level: " + path},
        {R"({"level": null})", "Learner profile has an invalid level: " + path},
        {R"({"level": 2})", "Learner profile has an invalid level: " + path},
        {R"({"colour": "blue", "level": "expert"})", "Learner profile has an invalid level: " + path},
        {R"({"colour": "blue"})", "Learner profile has unsupported fields: " + path},
        {R"({"daily_practice_minutes": "15"})", "Learner profile has a field of the wrong type: " + path},
        {R"({"daily_practice_minutes": 15.5})", "Learner profile has a field of the wrong type: " + path},
        {R"({"daily_practice_minutes": 4294967296})",
         "Learner profile has a field of the wrong type: " + path},
        {R"({"daily_practice_minutes": -4294967296})",
         "Learner profile has a field of the wrong type: " + path},
        {R"({"touchscreen_mode": 1})", "Learner profile has a field of the wrong type: " + path},
        {R"({"left_sustain_enabled": null})", "Learner profile has a field of the wrong type: " + path},
        {R"({"display_name": 7})", "Learner profile has a field of the wrong type: " + path},
        {R"({"master_volume": "loud"})", "Learner profile has a field of the wrong type: " + path},
    };
    for (const auto& c : cases) {
        // Cuts the label short, because the deepest case alone holds 600000 brackets.
        EXPECT_EQ(load_failure(c.text), c.message) << c.text.substr(0, 40);
    }
    // The surrounding object is one level, so MAX_JSON_NESTING_DEPTH - 1 arrays reach the limit
    // exactly. Parsing then succeeds and the failure moves on to the field's type; one more array,
    // as in the table, is a parse error.
    EXPECT_EQ(load_failure("{\"display_name\": " + nested_arrays(MAX_JSON_NESTING_DEPTH - 1) + "}"),
              "Learner profile has a field of the wrong type: " + path)
        << "nesting up to the limit is read";
}

TEST_F(LearnerProfileTest, ParseFailureKeepsItsCause) {
    write_text(file, "{");
    try {
        LearnerProfile::load(file);
        FAIL() << "no error";
    } catch (const ConfigurationError& error) {
        // rethrow_if_nested does nothing when no cause is attached, so this check also fails if
        // the parser's exception was not nested.
        EXPECT_THROW(std::rethrow_if_nested(error), InvalidJsonText);
    }
}

// Entries that are not regular files are refused without being read, so a
// FIFO cannot block start-up and a device cannot feed it without end; nor is
// a file far larger than any profile read.
TEST_F(LearnerProfileTest, UnreadablePathIsAPersistenceError) {
    const fs::path fifo = directory.path() / "fifo.json";
    // Nothing ever writes to this FIFO, so an ordinary blocking open for reading would hang the
    // test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Puts a directory where the profile file is expected.
    fs::create_directories(file);
    const fs::path oversized = directory.path() / "oversized.json";
    // The value alone fills the limit and the JSON around it goes past it. The text is well
    // formed, so a parse error cannot be what stops it.
    write_text(oversized, "{\"display_name\": \"" + std::string(MAX_PROFILE_FILE_BYTES, 'a') + "\"}");
    // A directory has its own code, separate from other entries that are not regular files.
    // Equality of error codes compares category as well as number, so a code with the same number
    // from another category would not match.
    const std::pair<fs::path, std::error_code> cases[] = {
        {oversized, std::make_error_code(std::errc::file_too_large)},
        {file, std::make_error_code(std::errc::is_a_directory)},
        {fifo, not_a_regular_file()},
        {"/dev/null", not_a_regular_file()},
    };
    for (const auto& [path, code] : cases) {
        try {
            LearnerProfile::load(path);
            ADD_FAILURE() << path << ": no error";
        } catch (const PersistenceError& error) {
            // Fixes only the start of the message and leaves the reason after the colon open.
            EXPECT_THAT(error.what(), ::testing::StartsWith("Could not read learner profile " +
                                                            path.filename().string() + ": "));
            EXPECT_THAT(describe_exception(error), HasSubstr(path.string())) << "the log's whole path";
            EXPECT_EQ(error.code(), code) << path;
        }
    }
}

TEST_F(LearnerProfileTest, SavesTheDefaultProfileByteForByte) {
    LearnerProfile{}.save(file);
    EXPECT_EQ(read_text(file), DEFAULT_PROFILE_TEXT);
    // The comparison is exact: the owner may read and write, and group and others get nothing. The
    // mask ignores bits outside the ordinary permissions.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(LearnerProfileTest, SavedValuesAreAsciiAndReadBackEqual) {
    LearnerProfile profile;
    profile.display_name = "Zo\xc3\xab \xf0\x9f\x8e\xb9";
    profile.master_volume = 0.35;
    profile.level = LearnerLevel::ADVANCED;
    profile.input_mode = "telepathy";
    profile.save(file);
    const std::string text = read_text(file);
    EXPECT_THAT(text, HasSubstr("\"input_mode\": \"telepathy\",\n"));
    EXPECT_THAT(text, HasSubstr(R"("display_name": "Zo\u00eb \ud83c\udfb9",)"));
    // No comma before the newline: master_volume is the last member.
    EXPECT_THAT(text, HasSubstr("\"master_volume\": 0.35\n"));
    EXPECT_EQ(LearnerProfile::load(file), profile);

    // Numbers use the shortest text that reads back equal here, and a whole number keeps its
    // fraction, as in 0.0. The newline in the pattern stops a longer number from matching. The
    // first pair fixes the list's element type for the other two.
    for (const auto& [volume, written] : {std::pair{0.5, "0.5"}, {1e-05, "1e-05"}, {0.0, "0.0"}}) {
        profile.master_volume = volume;
        profile.save(file);
        EXPECT_THAT(read_text(file), HasSubstr(std::string("\"master_volume\": ") + written + "\n"));
    }
}

TEST_F(LearnerProfileTest, SaveCreatesMissingDirectoriesAndLeavesNoTemporaryFile) {
    // Neither "a" nor "b" exists yet, so save has to create both levels.
    const fs::path nested = directory.path() / "a" / "b" / "player_profile.json";
    LearnerProfile{}.save(nested);
    EXPECT_TRUE(fs::is_regular_file(nested));
    for (const auto& entry : fs::directory_iterator(nested.parent_path())) {
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    }
}

TEST_F(LearnerProfileTest, SaveFailuresArePersistenceErrorsAndKeepTheOldFile) {
    write_text(directory.path() / "blocker", "not a directory");
    // The parent of this path is a regular file, so the directory for the profile cannot be
    // created.
    const fs::path blocked = directory.path() / "blocker" / "player_profile.json";
    EXPECT_THROW(LearnerProfile{}.save(blocked), PersistenceError);

    fs::create_directories(file);  // a directory cannot be replaced by the file
    try {
        LearnerProfile{}.save(file);
        FAIL() << "no error";
    } catch (const PersistenceError& error) {
        // The learner sees the file name and the system's reason, while the underlying
        // system_error stays nested for the log.
        EXPECT_EQ(error.message(), "Your settings could not be saved (" + file.filename().string() + ": " +
                                       error.code().message() + ").");
        EXPECT_THROW(std::rethrow_if_nested(error), std::system_error);
        // The log, which shows the causes, keeps the whole path.
        EXPECT_THAT(describe_exception(error), HasSubstr(file.string()));
    }
    // The failed save must leave what stood at the target untouched.
    EXPECT_TRUE(fs::is_directory(file));
}

TEST(LearnerProfileHandsTest, FlagsAreAddressedByHandText) {
    LearnerProfile profile;
    profile.set_practice_enabled("left", false);
    profile.set_sustain_enabled("right", false);
    EXPECT_FALSE(profile.left_practice_enabled);
    EXPECT_FALSE(profile.practice_enabled("left"));
    EXPECT_TRUE(profile.practice_enabled("right"));
    EXPECT_FALSE(profile.sustain_enabled("right"));
    EXPECT_TRUE(profile.left_sustain_enabled);
    // Only the exact lower-case words name a hand. "both" and "Left" raise an error, for reading
    // and for setting alike, instead of quietly picking a side.
    EXPECT_THROW(profile.practice_enabled("both"), ValidationError);
    EXPECT_THROW(profile.set_sustain_enabled("Left", true), ValidationError);
}

class ProfileLocationTest : public ::testing::Test {
protected:
    TemporaryDirectory directory;
    // Declared after `directory`, so it is destroyed first and the variables are restored before
    // the directory they point into goes away.
    ScopedEnvironment environment;
    fs::path config = directory.path() / "cfg";
    fs::path current = config / "cantaro" / "player_profile.json";
    fs::path legacy = config / "harwick-controller" / "player_profile.json";

    // Runs before each test body, and so before any ProfileStore or default_profile_path() call
    // looks the variable up. None of the paths above exists until a test creates it.
    void SetUp() override { environment.set("XDG_CONFIG_HOME", config.string()); }
};

TEST_F(ProfileLocationTest, NoProfileAnywhereGivesTheCurrentPathAndDefaults) {
    ProfileStore store;
    EXPECT_EQ(store.path(), current);
    EXPECT_FALSE(store.exists());
    EXPECT_EQ(store.load(), LearnerProfile{});
    // The store creates the missing "cantaro" directory itself.
    store.save(LearnerProfile{});
    EXPECT_TRUE(fs::is_regular_file(current));
}

TEST_F(ProfileLocationTest, ConfigurationRootFallsBackToTheHomeDirectory) {
    environment.set("HOME", directory.path().string());
    // The first pass holds no value, which makes ScopedEnvironment unset the variable; the second
    // sets it to a string. Both must lead to .config under HOME.
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        environment.set("XDG_CONFIG_HOME", value);
        EXPECT_EQ(default_profile_path(), directory.path() / ".config" / "cantaro" / "player_profile.json");
    }
}

TEST_F(ProfileLocationTest, OnlyALegacyProfileIsReadAndWrittenInPlace) {
    LearnerProfile former;
    former.display_name = "Former";
    former.save(legacy);
    ProfileStore store;
    EXPECT_EQ(store.path(), legacy);
    EXPECT_EQ(store.load().display_name, "Former");
    former.daily_practice_minutes = 40;
    store.save(former);
    EXPECT_EQ(LearnerProfile::load(legacy).daily_practice_minutes, 40);
    // Saving through the store must not start a second profile at the current location, which
    // would win over the legacy one from then on.
    EXPECT_FALSE(fs::exists(config / "cantaro"));
}

TEST_F(ProfileLocationTest, CurrentProfileWinsOverTheLegacyOne) {
    LearnerProfile{}.save(legacy);
    LearnerProfile{}.save(current);
    EXPECT_EQ(ProfileStore().path(), current);
}

TEST_F(ProfileLocationTest, LegacyDirectoryInPlaceOfTheFileIsIgnored) {
    // Only the lookup is affected: a directory with the legacy file's name does not count as a
    // profile, so the current path is chosen.
    fs::create_directories(legacy);
    EXPECT_EQ(default_profile_path(), current);
}

TEST_F(ProfileLocationTest, ExplicitPathIsUsedUnchanged) {
    LearnerProfile{}.save(legacy);
    const fs::path chosen = directory.path() / "elsewhere.json";
    EXPECT_EQ(ProfileStore(chosen).path(), chosen);
    // An empty path means "use the default lookup", which finds the legacy file saved above.
    EXPECT_EQ(ProfileStore(fs::path()).path(), legacy);
    fs::create_directories(chosen);
    // For an explicit path, exists() also accepts a directory.
    EXPECT_TRUE(ProfileStore(chosen).exists());
}

// Only the files named like the store's own unreadable copies of `path`.
std::vector<fs::path> kept_aside(const fs::path& path) {
    std::vector<fs::path> found;
    // The part after the prefix is left open, so tests can count the copies without knowing their
    // full names. The parent directory must exist, or the iterator throws.
    for (const auto& entry : fs::directory_iterator(path.parent_path())) {
        if (entry.path().filename().string().starts_with(path.filename().string() + ".unreadable-")) {
            found.push_back(entry.path());
        }
    }
    return found;
}

TEST_F(ProfileLocationTest, AnUnreadableProfileIsKeptAsideByTheNextSave) {
    // Well-formed JSON with an unknown level, so loading fails on content and the name in it is
    // still worth keeping.
    const std::string damaged = R"({"level": "expert", "display_name": "Ann"})";
    write_text(current, damaged);
    ProfileStore store;
    EXPECT_THROW(store.load(), ConfigurationError);
    EXPECT_EQ(read_text(current), damaged) << "loading never writes";

    // Comes after the failed load on the same store. The new profile takes the usual path and the
    // old bytes move to a single copy beside it.
    store.save(LearnerProfile{});
    EXPECT_EQ(read_text(current), DEFAULT_PROFILE_TEXT);
    const auto aside = kept_aside(current);
    ASSERT_EQ(aside.size(), 1U);
    EXPECT_EQ(read_text(aside.front()), damaged);

    // The file now holds what the store wrote itself, so a second save has nothing to keep aside.
    store.save(LearnerProfile{});
    EXPECT_EQ(kept_aside(current).size(), 1U) << "only the unread file is kept";
    EXPECT_EQ(store.load(), LearnerProfile{});
}

TEST_F(ProfileLocationTest, AReadableOrMissingProfileIsReplacedInPlace) {
    ProfileStore store;
    // The first load finds no file and the second reads a good one; neither may lead to a copy on
    // the save that follows.
    store.load();
    store.save(LearnerProfile{});
    store.load();
    store.save(LearnerProfile{});
    EXPECT_TRUE(kept_aside(current).empty());
}

}  // namespace
}  // namespace cantaro
