/*
 * Runs check_bundled_lessons on temporary directories and compares both how it ends and what it
 * writes to the given stream. Without a lesson it must throw an error naming the directory and
 * write nothing; with one it must return 0 after a line for the lesson and a closing count.
 */
#include "qt/shell/lesson_self_check.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "score/host/verovio_host.hpp"
#include "support/scripted_host.hpp"
#include "support/temporary_directory.hpp"

namespace cantaro::shell {
namespace {

namespace fs = std::filesystem;
using cantaro::test_support::TemporaryDirectory;

TEST(BundledLessonCheckTest, NoLessonFileIsAFailureNamingTheDirectory) {
    const TemporaryDirectory directory;
    directory.write("only.mid", "MThd");
    // The bundle check takes lower-case suffixes, so this directory holds files but no lesson, and
    // must fail just as the missing one does.
    directory.write("capital.XML", "<score-partwise/>");
    for (const fs::path& lessons : {directory.path(), directory.path() / "missing"}) {
        std::ostringstream out;
        try {
            check_bundled_lessons(out, lessons);
            ADD_FAILURE() << "passed without lessons";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "No bundled lessons found in " + lessons.string());
        }
        EXPECT_EQ(out.str(), "");
    }
}

TEST(BundledLessonCheckTest, OneLessonStillClosesWithThePluralLine) {
    const TemporaryDirectory directory;
    // The leading dot in the new name also shows that a dot file counts as a lesson.
    fs::copy_file(fs::path(CANTARO_SOURCE_DIR) / "lessons" / "c-major-scale.musicxml", directory.path() / ".scale.xml");
    std::ostringstream out;
    EXPECT_EQ(check_bundled_lessons(
                  out, directory.path(),
                  std::make_shared<score::VerovioHostToolkit>(test_support::engraving_host_launch())),
              0);
    EXPECT_EQ(out.str(), "Loaded and engraved .scale.xml\nValidated all 1 bundled lessons\n");
}

}  // namespace
}  // namespace cantaro::shell
