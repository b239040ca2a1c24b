/*
 * Checks how the program finds its files: home and XDG directories, the application root, its own
 * executable, older profile locations and the settings built from them. Most tests lay out a small
 * tree in a temporary directory and ask which path is chosen. One test goes further and runs a
 * copy of this test program that replaces its own file, to show that the program directory is
 * remembered from the first lookup.
 */
#include "foundation/paths.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

#include "foundation/branding.hpp"
#include "foundation/config.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/scoped_environment.hpp"

namespace cantaro {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnvironment;
using test_support::TemporaryDirectory;

// Creates missing parent directories first, since opening a stream doesn't, and leaves a regular
// file that isn't empty.
void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

TEST(ExpandUserTest, ReplacesALeadingTildeOnly) {
    ScopedEnvironment environment;
    environment.set("HOME", "/home/learner");
    EXPECT_EQ(expand_user("~"), fs::path("/home/learner"));
    EXPECT_EQ(expand_user("~/x/app.log"), fs::path("/home/learner/x/app.log"));
    EXPECT_EQ(expand_user("logs/~/a"), fs::path("logs/~/a"));
    EXPECT_EQ(expand_user("/var/log/a"), fs::path("/var/log/a"));
    // A named user's home comes from the system's user records. HOME points to /home/learner here,
    // so it can't be the source of /root.
    EXPECT_EQ(expand_user("~root/a"), fs::path("/root/a"));
    EXPECT_THROW(expand_user("~no-such-user-of-cantaro/a"), ResourceError);
}

TEST(ShownFileNameTest, NamesTheFileAloneAndAFolderOrRootAsItCan) {
    // A trailing slash leaves std::filesystem with an empty file name, so the folder's own name
    // has to be taken instead. The root has no name and is shown as it is.
    const std::pair<fs::path, std::string> cases[] = {
        {"/home/learner/lessons/minuet.musicxml", "minuet.musicxml"},
        {"minuet.mxl", "minuet.mxl"},
        {"/home/learner/.config/cantaro/", "cantaro"},
        {"/", "/"},
        {"", ""},
    };
    for (const auto& [path, name] : cases) {
        EXPECT_EQ(shown_file_name(path), name) << path;
    }
}

TEST(XdgDirectoryTest, SetValuesAreUsedUnchangedAndEmptyOnesFallBack) {
    ScopedEnvironment environment;
    environment.set("HOME", "/home/learner");
    // The tilde stays in the result: a value that is set is not expanded.
    environment.set("XDG_CONFIG_HOME", "~/cfg");
    environment.set("XDG_STATE_HOME", "");
    EXPECT_EQ(config_home(), fs::path("~/cfg"));
    EXPECT_EQ(state_home(), fs::path("/home/learner/.local/state"));
    environment.unset("XDG_CONFIG_HOME");
    EXPECT_EQ(config_home(), fs::path("/home/learner/.config"));
}

class ApplicationRootTest : public ::testing::Test {
protected:
    TemporaryDirectory directory;
    fs::path root = directory.path();
};

TEST_F(ApplicationRootTest, NearestDirectoryWithLessonsOnTheProgramsPathWins) {
    fs::create_directories(root / "lessons");
    fs::create_directories(root / "bin");
    EXPECT_EQ(find_application_root(root), root);
    EXPECT_EQ(find_application_root(root / "bin"), root);
    // Until now the search had to climb from bin to its parent. With its own lessons directory,
    // bin is nearer and wins.
    fs::create_directories(root / "bin" / "lessons");
    EXPECT_EQ(find_application_root(root / "bin"), root / "bin");
}

TEST_F(ApplicationRootTest, ResourcesBesideThePathServeAPackagedLayout) {
    fs::create_directories(root / "X/Contents/MacOS");
    // The match is in a sibling of the starting directory, and the result is Resources, which
    // holds the lessons, not the Contents directory above it.
    fs::create_directories(root / "X/Contents/Resources/lessons");
    EXPECT_EQ(find_application_root(root / "X/Contents/MacOS"), root / "X/Contents/Resources");
}

TEST_F(ApplicationRootTest, ALessonsFileDoesNotCountAndTheFallbackIsTheProgramsParent) {
    // Here lessons is a regular file, which must not end the search as a directory would.
    touch(root / "app/bin/lessons");
    EXPECT_EQ(find_application_root(root / "app/bin"), root / "app");
}

TEST_F(ApplicationRootTest, WorkingDirectoryPlaysNoPart) {
    fs::create_directories(root / "cwd/lessons");
    const fs::path previous = fs::current_path();
    fs::current_path(root / "cwd");
    const fs::path found = application_root();
    // The working directory belongs to the whole process, so it is put back before the checks and
    // before the temporary directory goes away.
    fs::current_path(previous);
    EXPECT_NE(found, root / "cwd");
    EXPECT_EQ(found, find_application_root(program_directory()));
}

TEST(ProgramDirectoryTest, IsTheRealDirectoryOfThisTestProgram) {
    const fs::path directory = program_directory();
    EXPECT_TRUE(directory.is_absolute());
    EXPECT_TRUE(fs::exists(directory / "foundation_tests"));
}

// Set for a copy of this program that replaces its own file while it runs.
constexpr const char* REPLACING_COPY_VARIABLE = "CANTARO_TEST_PROGRAM_REPLACES_ITSELF";
// Has to equal the file name of the built test program, because the tests below copy the program
// by this name.
constexpr const char* THIS_PROGRAM = "foundation_tests";

// What the copy does: its file replaced as a package upgrade replaces it, the
// running program's link names a file that is gone, and the directory found
// at the start stays.
void replace_own_file_and_find_directory() {
    // This lookup must come before the replacement, while the link to the running program still
    // resolves.
    const fs::path directory = program_directory();
    fs::copy_file(directory / THIS_PROGRAM, directory / "upgraded");
    // The rename puts a new file under the name while the running process keeps the old one.
    // Writing straight into the program's file would be refused on Linux while it runs.
    fs::rename(directory / "upgraded", directory / THIS_PROGRAM);
    // Confirms the premise: the link no longer leads to a file, so the next lookup can't succeed
    // by reading it again.
    ASSERT_THROW(fs::canonical("/proc/self/exe"), fs::filesystem_error);
    EXPECT_EQ(program_directory(), directory);
}

TEST(ProgramDirectoryTest, StaysWhatItWasOnceTheProgramsFileIsReplaced) {
    // The copy runs this same test, and the variable tells it to do the replacement. Without this
    // branch each copy would start another.
    if (std::getenv(REPLACING_COPY_VARIABLE) != nullptr) {
        replace_own_file_and_find_directory();
        return;
    }
    const TemporaryDirectory directory;
    // The copy lives in the temporary directory, so the replacement never touches the real test
    // program.
    const fs::path copy = directory.path() / THIS_PROGRAM;
    fs::copy_file(program_directory() / THIS_PROGRAM, copy);
    // Limits the copy to this one test. The names come from the running test, so renaming it needs
    // no change here.
    const std::string filter =
        "--gtest_filter=" + std::string(::testing::UnitTest::GetInstance()->current_test_suite()->name()) + "." +
        ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // execl returns only on failure. _exit then ends the child without running destructors, which
    // would otherwise delete the temporary directory the parent still uses.
    if (child == 0) {
        ::setenv(REPLACING_COPY_VARIABLE, "1", 1);
        ::execl(copy.c_str(), copy.c_str(), filter.c_str(), static_cast<char*>(nullptr));
        ::_exit(EXIT_FAILURE);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The copy's exit status is 0 only if its checks passed, and a child ended by a signal fails
    // the first condition.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the replaced copy failed: " << status;
}

class LegacyFileTest : public ::testing::Test {
protected:
    TemporaryDirectory directory;
    fs::path current = directory.path() / "cantaro" / "player_profile.json";
    fs::path legacy = directory.path() / "harwick-controller" / "player_profile.json";
};

TEST_F(LegacyFileTest, CurrentEntryOfAnyKindWins) {
    touch(legacy);
    touch(current);
    EXPECT_EQ(existing_legacy_file(current, legacy), current);
    fs::remove(current);
    // A directory in the current place still wins, although a legacy directory below is not
    // accepted.
    fs::create_directories(current);
    EXPECT_EQ(existing_legacy_file(current, legacy), current);
}

TEST_F(LegacyFileTest, OnlyARegularLegacyFileIsChosen) {
    EXPECT_EQ(existing_legacy_file(current, legacy), current);
    fs::create_directories(legacy);
    EXPECT_EQ(existing_legacy_file(current, legacy), current);
    fs::remove(legacy);
    // A link to nowhere is an entry but leads to no regular file, so the current path is kept.
    fs::create_symlink(directory.path() / "nowhere", legacy);
    EXPECT_EQ(existing_legacy_file(current, legacy), current);
    fs::remove(legacy);
    touch(legacy);
    EXPECT_EQ(existing_legacy_file(current, legacy), legacy);
}

TEST_F(LegacyFileTest, AbsentCurrentEntriesIncludeDanglingLinksLoopsAndFileComponents) {
    touch(legacy);
    // touch made only the legacy file's directory, and the links below need the current one.
    fs::create_directories(current.parent_path());
    fs::create_symlink(directory.path() / "nowhere", current);
    EXPECT_EQ(existing_legacy_file(current, legacy), legacy);
    fs::remove(current);
    // A link to itself can't be resolved. That error has to count as absence and must not reach
    // the caller.
    fs::create_symlink(current, current);
    EXPECT_EQ(existing_legacy_file(current, legacy), legacy);
    touch(directory.path() / "file");
    // Here a regular file stands where a directory is needed, which is also treated as absence.
    EXPECT_EQ(existing_legacy_file(directory.path() / "file" / "player_profile.json", legacy), legacy);
}

TEST(SettingsTest, SoundfontVariableIsUsedVerbatimWhenPresent) {
    const fs::path root = "/opt/cantaro";
    const Settings defaults = compute_settings(root, std::nullopt);
    EXPECT_EQ(defaults.project_root, root);
    EXPECT_EQ(defaults.default_soundfont, root / "soundfonts" / "piano.sf2");
    EXPECT_EQ(defaults.OTHER_SETTINGS,
              (std::map<std::string, std::string>{{"soundfont", "/opt/cantaro/soundfonts/piano.sf2"}}));
    // An empty string is a value that is present, so it is kept and doesn't bring back the
    // default. Neither the relative path nor the tilde is expanded.
    for (const std::string value : {"", "relative.sf2", "~/piano.sf2"}) {
        EXPECT_EQ(compute_settings(root, value).OTHER_SETTINGS.at("soundfont"), value);
    }
}

TEST(SettingsTest, ProcessSettingsAreComputedOnce) {
    ScopedEnvironment environment;
    environment.set("SOUNDFONT_PATH", "first.sf2");
    // Another test in this process may have triggered the computation already, so the checks
    // compare with this first result and not with "first.sf2".
    const Settings& first = settings();
    environment.set("SOUNDFONT_PATH", "second.sf2");
    EXPECT_EQ(&settings(), &first);
    EXPECT_EQ(settings().OTHER_SETTINGS.at("soundfont"), first.OTHER_SETTINGS.at("soundfont"));
    EXPECT_EQ(first.project_root, application_root());
}

}  // namespace
}  // namespace cantaro
