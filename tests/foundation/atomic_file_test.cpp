/*
 * Exercises atomic saves on real files in temporary directories. A save writes a temporary file
 * beside its final target, following symbolic links unless told to replace them, and first clears
 * away what killed saves of the same target left behind. Child processes that die in mid-write
 * supply genuine left-overs, and a lock held by the test plays a save still in progress. The
 * remaining tests cover reading, which refuses anything but regular files, and moving a file aside
 * under a time stamp.
 */
#include "foundation/atomic_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <set>
#include <string>

#include "support/temporary_directory.hpp"

namespace cantaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::TemporaryDirectory;

// Hidden names are included, which matters because the temporary files begin with a dot. Being a
// set, the result does not depend on the order in which the directory is read.
std::set<std::string> names_in(const fs::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// A save killed while writing: the child's file size limit stops it with
// SIGXFSZ in the middle of the write, as kill -9 would.
void kill_a_save_midway(const fs::path& target) {
    // A fatal assertion in this helper leaves the helper and not the calling test, which therefore
    // checks the directory itself.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Soft and hard limit are 16 bytes and the text has 4096, so the write cannot complete.
        // The limit is set in the child and does not touch the test process.
        const rlimit limit{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        write_file_atomically(target, std::string(4096, 'x'));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that survived its save leaves through _exit with status 0, without running the test
    // framework's own shutdown, and is caught here because no signal ended it.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the save was not killed";
}

TEST(AtomicFileTest, TemporaryFilesOfKilledSavesAreRemovedByTheNextSave) {
    const TemporaryDirectory directory;
    const fs::path target = directory.path() / "course_progress.json";
    for (int kill = 0; kill < 3; ++kill) {
        kill_a_save_midway(target);
        // Each save removes its predecessor's file before it is killed itself, so the count stays
        // at 1 and does not grow to 3. The dead child's lock went with its process.
        ASSERT_EQ(names_in(directory.path()).size(), 1U) << "only the last killed save's file is left";
    }

    write_file_atomically(target, "{}\n");

    EXPECT_EQ(names_in(directory.path()), std::set<std::string>{"course_progress.json"});
}

TEST(AtomicFileTest, OnlyUnlockedFilesNamedExactlyAsOursAreRemoved) {
    const TemporaryDirectory directory;
    const fs::path target = directory.path() / "player_profile.json";
    // A left-over is recognised by a dot, the target's name, three numbers joined by dashes and
    // .tmp. Each name here breaks that pattern in one place and must survive.
    const std::set<std::string> kept{
        "player_profile.json.12-34-5.tmp",    // no leading dot
        ".player_profile.json.12-34.tmp",     // two numbers
        ".player_profile.json.12-34-5-6.tmp", // four numbers
        ".player_profile.json.12-x4-5.tmp",
        ".player_profile.json.backup.tmp",
        ".course_progress.json.12-34-5.tmp",  // another target's
        ".player_profile.json.12-34-5.tmp~",
    };
    for (const auto& name : kept) {
        directory.write(name, "keep");
    }
    // The name fits the pattern, but this is a directory, so it stays.
    fs::create_directory(directory.path() / ".player_profile.json.7-8-9.tmp");
    directory.write(".player_profile.json.1-2-3.tmp", "abandoned");
    // A save in progress elsewhere holds the lock on its file.
    const fs::path live = directory.write(".player_profile.json.4-5-6.tmp", "being written");
    // flock locks belong to the open file and not to the process, so this descriptor conflicts
    // with the one the save opens, although both are in the same process.
    const int live_fd = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(live_fd, LOCK_EX), 0);

    write_file_atomically(target, "{}\n");
    ::close(live_fd);

    // Of the three entries whose names fit, the directory and the locked file remain; 1-2-3 is
    // gone, being an unlocked regular file.
    std::set<std::string> expected = kept;
    expected.insert({"player_profile.json", ".player_profile.json.7-8-9.tmp", ".player_profile.json.4-5-6.tmp"});
    EXPECT_EQ(names_in(directory.path()), expected);
}

// A configuration directory whose file is a link into another directory.
class LinkedFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(links);
        fs::create_directories(files);
    }

    // Declared before the paths, which are built from it in declaration order.
    const TemporaryDirectory directory;
    const fs::path links = directory.path() / "config";
    const fs::path files = directory.path() / "dotfiles";
    const fs::path link = links / "player_profile.json";
};

TEST_F(LinkedFileTest, ASaveWritesThroughTheLinksToTheFileTheyLeadTo) {
    // A relative link is resolved from the directory that holds it, so this leads from config to
    // dotfiles.
    fs::create_symlink("../dotfiles/hop.json", links / "hop");
    struct Case {
        std::string name;
        fs::path link_target;
        fs::path file;
        bool file_exists;
    };
    const Case cases[] = {
        {"a relative link", "../dotfiles/a.json", files / "a.json", true},
        {"an absolute link", files / "b.json", files / "b.json", true},
        {"a link to a link", "hop", files / "hop.json", true},
        {"a link to a missing file", "../dotfiles/missing.json", files / "missing.json", false},
    };
    for (const auto& c : cases) {
        if (c.file_exists) {
            write_file_atomically(c.file, "old");
        }
        // Removes the link itself and not the file it leads to. In the first round there is no
        // link yet, which fs::remove does not treat as an error.
        fs::remove(link);
        fs::create_symlink(c.link_target, link);

        write_file_atomically(link, "new");

        EXPECT_TRUE(fs::is_symlink(link)) << c.name;
        EXPECT_EQ(fs::read_symlink(link), c.link_target) << c.name;
        EXPECT_EQ(read_file(c.file), "new") << c.name;
        // The file ends up readable and writable by its owner alone, whether it existed before or
        // was created through the dangling link.
        EXPECT_EQ(fs::status(c.file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
            << c.name;
    }
    // The temporary files were made elsewhere, so nothing but the two links is found here.
    EXPECT_EQ(names_in(links), (std::set<std::string>{"player_profile.json", "hop"}));
}

TEST_F(LinkedFileTest, AGeneratedFileReplacesTheLinkAndLeavesItsFileAlone) {
    write_file_atomically(files / "player_profile.json", "theirs");
    fs::create_symlink(files / "player_profile.json", link);
    write_file_atomically(link, "ours", SymbolicLinks::Replace);
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(read_file(link), "ours");
    EXPECT_EQ(read_file(files / "player_profile.json"), "theirs");
}

TEST_F(LinkedFileTest, TheTemporaryFileLiesBesideTheLinkedFile) {
    fs::create_symlink(files / "player_profile.json", link);
    // A rename is atomic only within one file system, and a link may lead to another one, so the
    // temporary file must lie in the directory of the real file.
    kill_a_save_midway(link);
    EXPECT_EQ(names_in(links), std::set<std::string>{"player_profile.json"});
    // Fatal because the next check dereferences begin(), which an empty set does not allow.
    ASSERT_EQ(names_in(files).size(), 1U);
    EXPECT_TRUE(names_in(files).begin()->starts_with(".player_profile.json."));

    write_file_atomically(link, "{}\n");
    EXPECT_EQ(names_in(files), std::set<std::string>{"player_profile.json"}) << "the left-over is tidied there";
}

TEST_F(LinkedFileTest, LinksInALoopFailAndStayAsTheyWere) {
    fs::create_symlink("other.json", link);
    // The two links point at each other, so following them has no end and the save has to give up
    // with an error.
    fs::create_symlink("player_profile.json", links / "other.json");
    try {
        write_file_atomically(link, "new");
        ADD_FAILURE() << "the loop was written";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::too_many_symbolic_link_levels);
    }
    EXPECT_EQ(fs::read_symlink(link), "other.json");
    EXPECT_EQ(fs::read_symlink(links / "other.json"), "player_profile.json");
    EXPECT_EQ(names_in(links), (std::set<std::string>{"player_profile.json", "other.json"}));
}

TEST(AtomicFileTest, ReadFileRefusesEntriesThatAreNotRegularFiles) {
    const TemporaryDirectory directory;
    const fs::path fifo = directory.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Each would go wrong differently if it were simply read: opening the fifo could block for
    // want of a writer, /dev/zero has no end, and /dev/null would pass for an empty file.
    for (const fs::path& path : {fifo, fs::path("/dev/zero"), fs::path("/dev/null")}) {
        try {
            read_file(path);
            ADD_FAILURE() << path << " was read";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), not_a_regular_file()) << path;
            EXPECT_EQ(error.code().message(), "not a regular file");
        }
    }
    try {
        read_file(directory.path());
        ADD_FAILURE() << "a directory was read";
    } catch (const std::system_error& error) {
        // A directory has an error code of its own, distinct from not_a_regular_file().
        EXPECT_EQ(error.code(), std::errc::is_a_directory);
    }
    EXPECT_EQ(read_file(directory.write("plain", "text")), "text");
}

TEST(AtomicFileTest, KeepFileAsideMovesTheFileToAStampedFreeName) {
    const TemporaryDirectory directory;
    const fs::path target = directory.write("course_progress.json", "first");
    // 2026-03-05 14:07:09 UTC.
    const std::chrono::system_clock::time_point moment =
        std::chrono::sys_days{std::chrono::year{2026} / 3 / 5} + 14h + 7min + 9s + 400ms;
    // The stamp is in UTC and whole seconds, so the 400ms are dropped.
    const fs::path stamped = target.string() + ".unreadable-20260305T140709Z";

    EXPECT_EQ(keep_file_aside(target, moment), stamped);
    directory.write("course_progress.json", "second");
    // With the same moment the stamped name is already taken, so a counter is added and the first
    // copy is not overwritten.
    EXPECT_EQ(keep_file_aside(target, moment), fs::path(stamped.string() + "-1"));
    EXPECT_EQ(keep_file_aside(target, moment), std::nullopt) << "nothing left to keep";

    EXPECT_EQ(read_file(stamped), "first");
    EXPECT_EQ(read_file(stamped.string() + "-1"), "second");
}

}  // namespace
}  // namespace cantaro
