/*
 * Compares two listings of lesson files that follow different rules. lesson_files takes its
 * suffixes in any case and throws for a missing directory, while bundled_lesson_files wants them
 * in lower case, accepts a bare ".xml" and returns nothing where there is no directory. The files
 * hold just "x", so the choice rests on their names.
 */
#include "qt/shell/lesson_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/paths.hpp"
#include "qt/shell/paths.hpp"
#include "support/temporary_directory.hpp"

namespace cantaro::shell {
namespace {

namespace fs = std::filesystem;
using test_support::TemporaryDirectory;

// Keeps the order of the paths, so the comparisons below check the sorting as well.
std::vector<std::string> names(const std::vector<fs::path>& paths) {
    std::vector<std::string> result;
    for (const fs::path& path : paths) {
        result.push_back(path.filename().string());
    }
    return result;
}

class LessonFilesTest : public ::testing::Test {
protected:
    void add(const std::vector<std::string>& files) {
        for (const std::string& file : files) {
            directory.write(file, "x");
        }
    }

    TemporaryDirectory directory;
};

TEST_F(LessonFilesTest, TheWindowTakesTheThreeSuffixesInAnyCaseSortedByCodePoint) {
    // std::filesystem sees no extension in ".xml" and sees ".bak" in "e.xml.bak". "B.xml" sorts
    // before "a.MXL" because B is 66 and a is 97.
    add({"e.xml.bak", "d.mid", "c.MusicXML", "a.MXL", "B.xml", ".xml", "f.", "g"});
    // A directory with a fitting name is listed like a file.
    fs::create_directories(directory.path() / "nested.xml" / "lessons");
    EXPECT_EQ(names(lesson_files(directory.path())),
              (std::vector<std::string>{"B.xml", "a.MXL", "c.MusicXML", "nested.xml"}));
}

TEST_F(LessonFilesTest, TheWindowsListFailsForAMissingDirectoryButNotForAnEmptyOne) {
    EXPECT_TRUE(lesson_files(directory.path()).empty());
    EXPECT_THROW(lesson_files(directory.path() / "missing"), fs::filesystem_error);
}

TEST_F(LessonFilesTest, TheBundleCheckTakesLowerCaseSuffixesOnlyAndDotNamesToo) {
    // The dot (46) sorts before C (67) and b (98), which puts the dot names first.
    add({"b.musicxml", "a.MXL", "C.mxl", ".hidden.xml", ".xml", "d.mid", "e.XML", "f.xml"});
    EXPECT_EQ(names(bundled_lesson_files(directory.path())),
              (std::vector<std::string>{".hidden.xml", ".xml", "C.mxl", "b.musicxml", "f.xml"}));
}

TEST_F(LessonFilesTest, TheBundleCheckFindsNothingWhereThereIsNoDirectory) {
    EXPECT_TRUE(bundled_lesson_files(directory.path() / "missing").empty());
    const fs::path file = directory.write("lessons", "not a directory");
    EXPECT_TRUE(bundled_lesson_files(file).empty());
}

TEST(QmlDirectoryTest, LiesBelowTheApplicationRoot) {
    EXPECT_EQ(qml_directory(), application_root() / "src" / "qt" / "qml");
}

}  // namespace
}  // namespace cantaro::shell
