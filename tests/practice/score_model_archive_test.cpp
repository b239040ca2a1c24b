/*
 * Writes small ZIP archives with libzip and checks which member read_score takes as the score. The
 * fixture turns an ordered list of names and contents into one file in a temporary directory, and
 * the tests hand its path to the reader. Since the result does not say which member was read, the
 * tests tell by the number of notes, or by the ResourceError thrown. Member order matters
 * throughout, because the fallback search takes the first member that looks like a score.
 */
#include <zip.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "foundation/exceptions.hpp"
#include "practice/loader_musicxml_fixtures.hpp"
#include "practice/musicxml/xml_nesting.hpp"
#include "score_model_fixtures.hpp"
#include "support/temporary_directory.hpp"

namespace cantaro::practice::musicxml {
namespace {

using namespace fixtures;
using Members = std::vector<std::pair<std::string, std::string>>;

// Holds a single note, E4 over four quarters, so a count of 1 shows that this text was read.
const std::string SCORE = single_part_xml(measure_xml("1", attributes_xml() + note_xml("E", 4, 4)));

std::string container_xml(const std::string& rootfile) {
    return "<?xml version=\"1.0\"?><container><rootfiles><rootfile full-path=\"" + rootfile +
           "\" media-type=\"application/vnd.recordare.musicxml+xml\"/></rootfiles></container>";
}

class ScoreModelArchive : public ::testing::Test {
protected:
    // Writes a ZIP archive with the given members, in order, and returns its path.
    const std::filesystem::path& archive(const Members& members) {
        int error = 0;
        // Truncating lets one test call this several times on the same path without keeping
        // members from the call before.
        zip_t* zip = zip_open(path_.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        EXPECT_NE(zip, nullptr);
        for (const auto& [name, content] : members) {
            // The final 0 leaves ownership with the caller, and libzip reads the bytes only in
            // zip_close. The contents must therefore outlive the close, which they do as the
            // members are held by reference for the whole call.
            zip_source_t* source = zip_source_buffer(zip, content.data(), content.size(), 0);
            EXPECT_GE(zip_file_add(zip, name.c_str(), source, ZIP_FL_OVERWRITE), 0);
        }
        // Nothing reaches the disk until the close, so its result also covers failures in
        // compressing or writing the members.
        EXPECT_EQ(zip_close(zip), 0);
        return path_;
    }

    // Must stay declared before path_, whose initialiser calls directory_.path().
    test_support::TemporaryDirectory directory_;
    std::filesystem::path path_ = directory_.path() / "lesson.mxl";
};

TEST_F(ScoreModelArchive, ReadsTheRootfileNamedByTheContainer) {
    // The decoy also ends in .xml and comes before the real score, so a reader that ignored the
    // container would pick it.
    const Members members = {{"META-INF/container.xml", container_xml("music/lesson.musicxml")},
                             {"decoy.xml", "<not-a-score/>"},
                             {"music/lesson.musicxml", SCORE}};
    const auto score = read_score(archive(members));
    EXPECT_EQ(notes_and_chords(*score).size(), 1U);
}

TEST_F(ScoreModelArchive, WithoutContainerReadsTheFirstScoreMember) {
    // Neither the XML under META-INF nor the text file may count as a score, and the upper-case
    // extension must still match.
    const Members members = {{"META-INF/other.xml", "<x/>"}, {"readme.txt", "hello"}, {"Score.XML", SCORE}};
    const auto score = read_score(archive(members));
    EXPECT_EQ(notes_and_chords(*score).size(), 1U);
}

TEST_F(ScoreModelArchive, ContainerWithoutRootfileFallsBackToTheFirstScoreMember) {
    const Members members = {{"META-INF/container.xml", "<container/>"}, {"score.musicxml", SCORE}};
    EXPECT_EQ(notes_and_chords(*read_score(archive(members))).size(), 1U);
}

// A container nested past the bound of every XML text is unusable: the
// first score member is read instead of the one it names.
TEST_F(ScoreModelArchive, ContainerNestedPastTheBoundIsSetAsideForTheMemberSearch) {
    // Two half notes, so a count of 2 means the member search ran and 1 means the container's
    // choice was followed.
    const std::string decoy =
        single_part_xml(measure_xml("1", attributes_xml() + note_xml("C", 4, 2) + note_xml("D", 4, 2)));
    const auto notes_read = [&](int depth) {
        const std::string container = testing::nested_elements("a", depth, "<rootfile full-path=\"s.xml\"/>");
        const Members members = {{"META-INF/container.xml", container}, {"a.xml", decoy}, {"s.xml", SCORE}};
        return notes_and_chords(*read_score(archive(members))).size();
    };
    // Around the rootfile.
    const int at_the_bound = static_cast<int>(MAX_XML_NESTING_DEPTH) - 1;
    // The rootfile element takes the last permitted level, hence the 1 subtracted above. One more
    // level makes the container unusable, and a.xml wins by coming first.
    EXPECT_EQ(notes_read(at_the_bound), 1U);
    EXPECT_EQ(notes_read(at_the_bound + 1), 2U);
    EXPECT_EQ(notes_read(testing::HOSTILE_NESTING_DEPTH), 2U);
}

TEST_F(ScoreModelArchive, MissingScoreIsAResourceError) {
    // A container that names an absent member is an error even though a.xml could be read; only a
    // container naming nothing usable leads to the search.
    EXPECT_THROW((void)read_score(archive({{"readme.txt", "hello"}})), ResourceError);
    EXPECT_THROW((void)read_score(archive({{"META-INF/container.xml", container_xml("gone.xml")}, {"a.xml", SCORE}})),
                 ResourceError);
}

TEST_F(ScoreModelArchive, OversizedMemberIsRefusedBeforeItIsInflated) {
    // One byte over the limit. A run of spaces compresses to very little, so only the unpacked
    // size is large.
    const std::string huge(MAX_ARCHIVE_MEMBER_BYTES + 1, ' ');
    try {
        (void)read_score(archive({{"score.xml", huge}}));
        FAIL() << "no error";
    } catch (const ResourceError& error) {
        // The text spells out the limit, 64 * 1024 * 1024, so changing MAX_ARCHIVE_MEMBER_BYTES
        // means changing this string too.
        EXPECT_EQ(error.message(),
                  "The compressed score is larger than a score can be: its score score.xml unpacks to "
                  "more than 67108864 bytes.");
    }
}

}  // namespace
}  // namespace cantaro::practice::musicxml
