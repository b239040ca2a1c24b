// Reading the "catalog.json" files beside the lesson files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "bridge_test_support.hpp"
#include "foundation/log_capture.hpp"
#include "qt/bridge/catalog_text.hpp"
#include "qt/bridge/lesson_catalog.hpp"

namespace cantaro::qt {
namespace {

using cantaro::test_support::LogCapture;
using test_support::BridgeTest;

// Each test puts a "catalog.json" beside the lesson files, hands the lessons' paths to the reader
// and looks entries up by the key of a file's path. A catalog that cannot be read throws nothing
// to the caller: it leaves its entries out and writes a log record, which failures() finds.
class LessonCatalogTest : public BridgeTest {
protected:
    LessonCatalog read(std::vector<std::filesystem::path> paths) { return read_lesson_catalogs(paths); }

    // The catalog-reading failures logged so far.
    std::vector<std::string> failures() const {
        std::vector<std::string> found;
        for (const auto& record : capture.records()) {
            if (record.message.starts_with("Could not read lesson catalog")) {
                // The message is cut at its first line break, which keeps the part with the path.
                // With no line break, find gives npos and substr keeps the whole message.
                found.push_back(record.message.substr(0, record.message.find('\n')));
            }
        }
        return found;
    }

    QString key(const std::string& relative) const { return catalog_key(lessons / relative); }

    LogCapture capture;
};

TEST_F(LessonCatalogTest, NoLessonFilesOrNoCatalogGiveNothingAndLogNothing) {
    EXPECT_TRUE(read({}).entries.isEmpty());
    // A folder without a catalog is an ordinary case, not a failure.
    const auto catalog = read({lesson_file("a.musicxml")});
    EXPECT_TRUE(catalog.entries.isEmpty());
    EXPECT_TRUE(catalog.courses.isEmpty());
    EXPECT_TRUE(failures().empty());
}

TEST_F(LessonCatalogTest, AnUnreadableCatalogIsLoggedOnceAndLeftOut) {
    const auto catalog_path = (lessons / "catalog.json").string();
    // Most rows name a valid song, or are well formed but for one thing, so that one thing must be
    // the cause. The nested brackets balance and fail by depth alone; in the last row the
    // description by itself fills the size limit, so the text around it passes the limit.
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"empty", ""},
             {"list at the top", R"([{"source": "a.musicxml"}])"},
             {"byte-order mark", "\xEF\xBB\xBF{\"songs\": [{\"source\": \"a.musicxml\"}]}"},
             {"not UTF-8", "{\"songs\": [{\"source\": \"a\xFF.musicxml\"}]}"},
             {"not JSON", "{\"songs\": [}"},
             {"nesting too deep", "{\"songs\": " + std::string(100000, '[') + std::string(100000, ']') + "}"},
             {"larger than any catalog",
              "{\"songs\": [{\"source\": \"a.musicxml\", \"description\": \"" +
                  std::string(MAX_CATALOG_FILE_BYTES, 'x') + "\"}]}"}}) {
        SCOPED_TRACE(name);
        write_catalog(bytes);
        // The log grows over the rows, so each row is measured against the count before it.
        const auto before = failures().size();
        EXPECT_TRUE(read({lesson_file("a.musicxml")}).entries.isEmpty());
        ASSERT_EQ(failures().size(), before + 1);
        EXPECT_EQ(failures().back(), "Could not read lesson catalog " + catalog_path);
    }
}

TEST_F(LessonCatalogTest, ADirectoryNamedLikeTheCatalogIsAReadFailure) {
    // The name exists but cannot be read as a file, so this counts as a failure, unlike a missing
    // catalog.
    std::filesystem::create_directories(lessons / "catalog.json");
    EXPECT_TRUE(read({lesson_file("a.musicxml")}).entries.isEmpty());
    EXPECT_EQ(failures().size(), 1U);
}

TEST_F(LessonCatalogTest, EntriesThatAreNotFilesAreRefusedUnread) {
    const auto catalog_path = lessons / "catalog.json";
    // Opening a FIFO for reading normally waits for a writer, and none comes here. The kind of
    // entry has to be checked before it is opened, or the test would hang.
    const auto fifo = [&] { return ::mkfifo(catalog_path.c_str(), 0600) == 0; };
    const auto endless_link = [&] {
        // Reading /dev/zero never reaches an end. The check has to look at the link's target, not
        // at the link.
        std::filesystem::create_symlink("/dev/zero", catalog_path);
        return true;
    };
    for (const auto& [name, make_entry] :
         std::vector<std::pair<std::string, std::function<bool()>>>{{"a FIFO", fifo}, {"a link to /dev/zero", endless_link}}) {
        SCOPED_TRACE(name);
        // Neither a FIFO nor a link can be made under a name already taken. The first round finds
        // nothing to remove, which is no error, and removing a link leaves its target alone.
        std::filesystem::remove(catalog_path);
        ASSERT_TRUE(make_entry());
        const auto before = failures().size();
        EXPECT_TRUE(read({lesson_file("a.musicxml")}).entries.isEmpty());
        ASSERT_EQ(failures().size(), before + 1);
        EXPECT_EQ(failures().back(), "Could not read lesson catalog " + catalog_path.string());
    }
}

TEST_F(LessonCatalogTest, OneBadCatalogDoesNotSpoilAnother) {
    const auto good = lessons / "good";
    const auto bad = lessons / "bad";
    const auto good_lesson = lesson_file("good/a.musicxml");
    const auto bad_lesson = lesson_file("bad/b.musicxml");
    write_catalog(R"({"songs": [{"source": "a.musicxml", "title": "A"}]})", good);
    write_catalog("[]", bad);
    // The bad folder's lesson comes first, so a reader that went in this order and stopped at a
    // failure would miss the good catalog.
    const auto catalog = read({bad_lesson, good_lesson});
    EXPECT_EQ(catalog.entries.value(key("good/a.musicxml")).value("title"), "A");
    EXPECT_EQ(failures().size(), 1U);
}

TEST_F(LessonCatalogTest, SourcesMeetFilesByTheirFoldedNormalPath) {
    write_catalog(R"({"songs": [
        {"source": "./Songs//MOONLIGHT.musicxml", "title": "Folded"},
        {"source": "songs/../elsewhere.musicxml", "title": "Climbing"},
        {"source": "Stra\u00dfe.musicxml", "title": "Sharp s"},
        {"source": "", "title": "No source"},
        {"source": 7, "title": "Numbered"},
        "not an object"
    ]})");
    const auto catalog = read({lesson_file("songs/moonlight.musicxml"), lesson_file("elsewhere.musicxml"),
                               lesson_file("STRASSE.musicxml")});
    EXPECT_EQ(catalog.entries.size(), 3);
    EXPECT_EQ(catalog.entries.value(key("songs/moonlight.musicxml")).value("title"), "Folded");
    EXPECT_EQ(catalog.entries.value(key("STRASSE.musicxml")).value("title"), "Sharp s");
    // The ".." stays in the key as text, so "songs/../elsewhere.musicxml" does not meet the file
    // it would lead to.
    EXPECT_FALSE(catalog.entries.contains(key("elsewhere.musicxml")));
    // Entries without a usable source are passed over silently; only a whole catalog that cannot
    // be read is logged.
    EXPECT_TRUE(failures().empty());
}

TEST_F(LessonCatalogTest, EntriesCarryTheirKindAndTheirCoursesFields) {
    write_catalog(R"({
        "songs": [{"source": "song.musicxml", "type": "lesson", "custom": [1, 2]}],
        "courses": [
            {"id": "basics", "level": "advanced", "completionScore": 92.7, "color": "#fff",
             "lessons": [{"source": "one.musicxml", "difficulty": "beginner", "courseId": "x",
                          "completionScore": 10}]},
            {"id": "texts", "completionScore": "85", "lessons": [{"source": "two.musicxml"}]},
            {"id": "plain", "lessons": [{"source": "three.musicxml"}]},
            {"id": "", "lessons": [{"source": "hidden.musicxml"}]},
            {"title": "No id", "lessons": [{"source": "hidden.musicxml"}]},
            {"id": "empty"}
        ]})");
    // One lesson file is enough to find the folder's catalog. The entries for the other sources
    // appear although their files were not passed in.
    const auto catalog = read({lesson_file("song.musicxml")});
    const auto song = catalog.entries.value(key("song.musicxml"));
    // The section decides the type: "songs" gives "song" over the written "lesson". Fields the
    // reader does not know, such as "custom", are carried along.
    EXPECT_EQ(song.value("type"), "song");
    EXPECT_EQ(song.value("catalogPath"), key("song.musicxml"));
    EXPECT_EQ(song.value("custom"), QVariantList({1LL, 2LL}));

    const auto one = catalog.entries.value(key("one.musicxml"));
    EXPECT_EQ(one.value("type"), "lesson");
    // The course's values win over the lesson's own: "advanced" over "beginner", "basics" over
    // "x", and 92.7 cut to 92 over 10.
    EXPECT_EQ(one.value("difficulty"), "advanced");
    EXPECT_EQ(one.value("courseId"), "basics");
    EXPECT_EQ(one.value("completionScore").toInt(), 92);
    EXPECT_EQ(catalog.entries.value(key("two.musicxml")).value("completionScore").toInt(), 85);
    const auto three = catalog.entries.value(key("three.musicxml"));
    // Course "plain" gives neither a level nor a score, so its lesson gets the defaults,
    // "beginner" and 80.
    EXPECT_EQ(three.value("difficulty"), "beginner");
    EXPECT_EQ(three.value("completionScore").toInt(), 80);
    // A course with an empty or missing id is dropped together with its lessons.
    EXPECT_FALSE(catalog.entries.contains(key("hidden.musicxml")));

    ASSERT_EQ(catalog.courses.size(), 4);
    const auto basics = catalog.courses[0].toMap();
    // The course keeps its score as written, 92.7; only its lessons carry the whole number.
    EXPECT_EQ(basics.value("completionScore").toDouble(), 92.7);
    EXPECT_EQ(basics.value("color"), "#fff");
    EXPECT_EQ(basics.value("lessons").toList(), QVariantList({one}));
    const auto plain = catalog.courses[2].toMap();
    // The defaults are filled in on the lessons, not on the course.
    EXPECT_FALSE(plain.contains("level"));
    EXPECT_FALSE(plain.contains("completionScore"));
    // A course without lessons still has the field, as an empty list.
    EXPECT_EQ(catalog.courses[3].toMap().value("lessons"), QVariantList());
}

TEST_F(LessonCatalogTest, LaterEntriesForOneFileReplaceEarlierOnes) {
    write_catalog(R"({
        "songs": [{"source": "shared.musicxml", "title": "As a song"}],
        "courses": [
            {"id": "first", "lessons": [{"source": "shared.musicxml", "title": "First"}]},
            {"id": "second", "lessons": [{"source": "shared.musicxml", "title": "Second"}]}
        ]})");
    // Songs are taken before courses, and courses in their written order, so the second course has
    // the last word.
    const auto catalog = read({lesson_file("shared.musicxml")});
    const auto entry = catalog.entries.value(key("shared.musicxml"));
    EXPECT_EQ(entry.value("title"), "Second");
    EXPECT_EQ(entry.value("courseId"), "second");
    // Each course keeps its own copy of the lesson, so the replacement among the entries does not
    // reach the first course's list.
    EXPECT_EQ(catalog.courses[0].toMap().value("lessons").toList()[0].toMap().value("courseId"), "first");
}

TEST(CatalogText, PathsAreNormalisedAsTextOnly) {
    // Repeated slashes, "." parts and a trailing slash go, and an empty path becomes ".". A ".."
    // stays, since removing "x/.." could lead elsewhere when x is a link. A backslash is an
    // ordinary character.
    for (const auto& [text, normal] : std::vector<std::pair<QString, QString>>{
             {"a//b/./c/", "a/b/c"}, {"/x/../y", "/x/../y"}, {"./a", "a"}, {"", "."}, {"a\\b", "a\\b"}}) {
        EXPECT_EQ(normal_path_text(text), normal);
    }
}

TEST(CatalogText, TitlesAndDurationsReadAsTheLibraryShowsThem) {
    // A letter is capitalised whenever no letter stands before it, so a digit or an apostrophe
    // starts a new word.
    EXPECT_EQ(title_case("moonlight sonata 2nd"), "Moonlight Sonata 2Nd");
    EXPECT_EQ(title_case("ÉTUDE o'brien"), "Étude O'Brien");
    EXPECT_EQ(title_case("straße"), "Straße");
    // A leading sharp s becomes two letters, so the result can be longer than the input.
    EXPECT_EQ(title_case("ßa"), "Ssa");
    EXPECT_EQ(minutes_and_seconds(125), "2:05");
    EXPECT_EQ(minutes_and_seconds(59), "0:59");
    // Minutes are not carried into hours.
    EXPECT_EQ(minutes_and_seconds(3600), "60:00");
}

TEST(CatalogText, WholeNumbersComeFromNumbersAndDigits) {
    EXPECT_EQ(whole_number(2.7), 2);
    // The fraction is cut towards zero; rounding down would give -3.
    EXPECT_EQ(whole_number(-2.7), -2);
    EXPECT_EQ(whole_number(QString(" 85 ")), 85);
    EXPECT_EQ(whole_number(QString("-3")), -3);
    // Text must be a whole number, with spaces around it or a sign allowed, though the number 2.7
    // is accepted and cut.
    EXPECT_EQ(whole_number(QString("8.5")), std::nullopt);
    EXPECT_EQ(whole_number(QVariant()), std::nullopt);
    // A QVariant holding true converts to 1, so it has to be refused by its type. Infinity has no
    // whole number, and casting it to an integer is undefined in C++.
    EXPECT_EQ(whole_number(true), std::nullopt);
    EXPECT_EQ(whole_number(std::numeric_limits<double>::infinity()), std::nullopt);
}

}  // namespace
}  // namespace cantaro::qt
