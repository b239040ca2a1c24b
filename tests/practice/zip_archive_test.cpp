/*
 * Reads one small archive, written with libzip by the fixture, both from its path and from its
 * bytes, and expects the same answers. Failure texts come from templates the caller supplies:
 * placeholders are filled in, and the caller's function turns the finished message into the
 * exception that is raised. The tests use their own exception type to observe this, and the last
 * one leaves the function out to see the default.
 */
#include "practice/musicxml/zip_archive.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "foundation/exceptions.hpp"
#include "support/temporary_directory.hpp"

namespace cantaro::practice::musicxml {
namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

// Kept apart from ResourceError so tests see that the caller's wrapper is used.
struct Reported {
    std::string message;
};

// Returns the exception without throwing it; raising it is left to the archive code.
std::exception_ptr report(const std::string& message) {
    return std::make_exception_ptr(Reported{message});
}

// The templates are matched by position, so their order has to follow the fields of ZipWording.
constexpr ZipWording WORDING{"open {archive}: {reason}", "missing {member} in {archive}",
                             "unreadable {member}",      "{member} over {limit}",
                             "damaged {member}",         report};

// Only Reported is caught, so an exception of another type escapes and fails the test. When
// nothing is thrown, a failure is recorded and an empty string lets the test go on.
template <typename Action>
std::string failure_of(Action action) {
    try {
        action();
    } catch (const Reported& reported) {
        return reported.message;
    }
    ADD_FAILURE() << "no failure reported";
    return "";
}

class ZipArchiveTest : public ::testing::Test {
protected:
    ZipArchiveTest() {
        int error = 0;
        zip_t* zip = zip_open(path_.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        for (const auto& [name, content] : MEMBERS) {
            // The final 0 leaves ownership with the caller, and libzip reads the buffer only when
            // the archive is written, so the content must live until zip_close. MEMBERS does,
            // being part of the fixture.
            zip_source_t* source = zip_source_buffer(zip, content.data(), content.size(), 0);
            zip_file_add(zip, name.c_str(), source, 0);
        }
        // Closing writes the archive to disk, so the bytes can be read back only after this.
        zip_close(zip);
        std::ifstream stream(path_, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    }

    // The order is deliberately not alphabetical: names must come back in archive order, and
    // `a.txt` must be found at index 2.
    const Members MEMBERS = {
        {"b.xml", "<b/>"}, {"META-INF/container.xml", "<container/>"}, {"a.txt", "alpha"}};
    test_support::TemporaryDirectory directory_;
    // Built from directory_, which therefore has to be declared first.
    std::filesystem::path path_ = directory_.path() / "archive.zip";
    std::string bytes_;
};

TEST_F(ZipArchiveTest, FileAndBytesReadAlike) {
    const ZipArchive archives[] = {ZipArchive::open_file(path_, WORDING),
                                   ZipArchive::open_bytes(bytes_, WORDING)};
    for (const ZipArchive& archive : archives) {
        EXPECT_EQ(archive.member_names(),
                  (std::vector<std::string>{"b.xml", "META-INF/container.xml", "a.txt"}));
        EXPECT_EQ(archive.locate("a.txt"), 2U);
        EXPECT_EQ(archive.locate("A.TXT"), std::nullopt);
        // `<b/>` is exactly 4 bytes, so a member as large as the limit is still read; `alpha`,
        // with 5, is refused at the same limit below.
        EXPECT_EQ(archive.read(0, 4), "<b/>");
        EXPECT_EQ(archive.read("META-INF/container.xml", 100), "<container/>");
    }
}

TEST_F(ZipArchiveTest, FailuresAreWordedByTheCaller) {
    const auto archive = ZipArchive::open_file(path_, WORDING);
    // A message names the archive by its file's name alone.
    EXPECT_EQ(failure_of([&] { archive.read("gone.xml", 100); }),
              "missing gone.xml in " + path_.filename().string());
    EXPECT_EQ(failure_of([&] { archive.read("a.txt", 4); }), "a.txt over 4");
    const auto missing = directory_.path() / "none.zip";
    // Finding the prefix at position 0 means the message starts with it. The reason that follows
    // is left open.
    EXPECT_EQ(failure_of([&] { ZipArchive::open_file(missing, WORDING); }).rfind("open none.zip: ", 0), 0U);
    const std::string garbage = failure_of([] { ZipArchive::open_bytes("not a zip archive", WORDING); });
    // An archive opened from bytes has no file name, so its place in the message stays empty, but
    // a reason must still follow.
    EXPECT_EQ(garbage.rfind("open : ", 0), 0U);
    EXPECT_GT(garbage.size(), std::string("open : ").size());
}

TEST(ZipWordingTest, PracticeCallersRaiseResourceErrorsByDefault) {
    const ZipWording wording{"bad {reason}"};
    EXPECT_THROW(ZipArchive::open_bytes("not a zip archive", wording), ResourceError);
}

}  // namespace
}  // namespace cantaro::practice::musicxml
