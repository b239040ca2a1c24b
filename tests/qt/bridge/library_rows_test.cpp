// The library's lesson, song and course rows, with course progress.
#include <gtest/gtest.h>

#include "bridge_test_support.hpp"
#include "practice/progress.hpp"

namespace cantaro::qt {
namespace {

using test_support::BridgeTest;

// Reads one key from each row as text and keeps the rows' order, so one list comparison checks
// both values and sorting. Numbers come out in decimal, 125 as "125". A row without the key gives
// an empty string, so a missing key and an empty value look alike here.
QStringList values_of(const QVariantList& rows, const QString& key) {
    QStringList values;
    for (const auto& row : rows) {
        values.append(row.toMap().value(key).toString());
    }
    return values;
}

class LibraryRowsTest : public BridgeTest {
protected:
    // The files reach the bridge in the order given, which the sorting tests use to tell a tie
    // from a sorted result. Tests write the catalog and any earlier progress before they call
    // this.
    std::unique_ptr<test_support::BridgeProbe> bridge_on(const std::vector<std::string>& files) {
        std::vector<std::filesystem::path> paths;
        for (const auto& file : files) {
            paths.push_back(lesson_file(file));
        }
        return make_bridge({.lesson_paths = paths});
    }

    // Records one full playthrough before the bridge reads the progress file.
    void played_through(const std::string& lesson_id, double score, int sections = 1) const {
        // A temporary store writes to the same path the bridge is given, so the result is on disk
        // before the bridge exists. The score is a percentage; sections is the lesson's section
        // count.
        practice::CourseProgressStore(progress_path).record_full_playthrough(lesson_id, sections, score);
    }
};

// No catalog is written here, so the title is made from the file's stem: dashes and underscores
// turn into spaces and each word gets a capital. A letter after a digit counts as a word start,
// hence "2Nd".
TEST_F(LibraryRowsTest, AFileNoCatalogNamesIsASongWithEveryDefault) {
    auto bridge = bridge_on({"moonlight-sonata_2nd.musicxml"});
    ASSERT_EQ(bridge->songChoices().size(), 1);
    EXPECT_TRUE(bridge->lessonChoices().isEmpty());
    const auto row = bridge->songChoices()[0].toMap();
    // Comparing the whole map also fixes the set of keys: a key added to or dropped from a song
    // row fails this test.
    EXPECT_EQ(row, (QVariantMap{{"id", "moonlight-sonata_2nd"},
                                {"title", "Moonlight Sonata 2Nd"},
                                {"path", QString::fromStdString((lessons / "moonlight-sonata_2nd.musicxml").string())},
                                {"category", "Other"},
                                {"creator", ""},
                                {"difficulty", ""},
                                {"difficultyLabel", ""},
                                {"durationSeconds", 0LL},
                                {"durationLabel", ""},
                                {"description", ""},
                                {"skills", ""},
                                {"order", 999LL},
                                {"lastPracticed", ""},
                                {"progress", 0LL},
                                {"completed", false},
                                {"completedSections", 0LL},
                                {"totalSections", 1LL},
                                {"bestScore", 0LL},
                                {"stars", 0LL},
                                {"fullPlaythroughs", 0LL}}));
}

TEST_F(LibraryRowsTest, SongValuesAreReadWithTheirDefaultsAndLimits) {
    write_catalog(R"({"songs": [
        {"source": "a.musicxml", "durationSeconds": 125, "sections": 0, "order": 2.7, "skills": ["Legato", "Pedal"]},
        {"source": "b.musicxml", "durationSeconds": 3600, "sections": -4, "skills": ["Legato"]},
        {"source": "c.musicxml", "durationSeconds": -20, "skills": []},
        {"source": "d.musicxml", "durationSeconds": 59}
    ]})");
    auto bridge = bridge_on({"a.musicxml", "b.musicxml", "c.musicxml", "d.musicxml"});
    const auto rows = bridge->songChoices();
    EXPECT_EQ(values_of(rows, "id"), QStringList({"a", "b", "c", "d"}));
    // 125 seconds are 2 minutes and 5 seconds. Minutes are not carried into hours, so 3600 reads
    // "60:00", and a duration of nothing has no label rather than "0:00".
    EXPECT_EQ(values_of(rows, "durationLabel"), QStringList({"2:05", "60:00", "", "0:59"}));
    EXPECT_EQ(values_of(rows, "durationSeconds"), QStringList({"125", "3600", "0", "59"}));
    // Zero, negative and absent section counts all become 1, so a song has at least one section to
    // complete.
    EXPECT_EQ(values_of(rows, "totalSections"), QStringList({"1", "1", "1", "1"}));
    // A fractional order is cut, not rounded: 2.7 gives 2. Songs without an order get 999, which
    // puts them behind songs with a lower one in their category.
    EXPECT_EQ(values_of(rows, "order"), QStringList({"2", "999", "999", "999"}));
    EXPECT_EQ(values_of(rows, "skills"), QStringList({"Legato \u00B7 Pedal", "Legato", "", ""}));
}

TEST_F(LibraryRowsTest, SongsSortByFoldedCategoryThenOrderThenFoldedTitle) {
    write_catalog(R"({"songs": [
        {"source": "1.musicxml", "category": "jazz", "order": 2, "title": "b"},
        {"source": "2.musicxml", "category": "Jazz", "order": 1, "title": "z"},
        {"source": "3.musicxml", "category": "JAZZ", "order": 2, "title": "A"},
        {"source": "4.musicxml", "category": "Blues", "order": 5, "title": "same"},
        {"source": "5.musicxml", "category": "blues", "order": 5, "title": "Same"}
    ]})");
    auto bridge = bridge_on({"1.musicxml", "2.musicxml", "3.musicxml", "5.musicxml", "4.musicxml"});
    // Blues comes before jazz whatever the case. Songs 4 and 5 tie on category, order and folded
    // title, and 5 stays ahead as in the list of files, not as in the catalog. In jazz, order 1
    // puts song 2 first despite its title "z"; then "A" precedes "b".
    EXPECT_EQ(values_of(bridge->songChoices(), "id"), QStringList({"5", "4", "2", "3", "1"}));
}

TEST_F(LibraryRowsTest, TextsSortByCodePointOfTheirUtf8Form) {
    // U+FF21 sorts before U+1F600 by code point but after it in UTF-16 units.
    write_catalog(R"({"songs": [
        {"source": "1.musicxml", "title": "\ud83d\ude00"},
        {"source": "2.musicxml", "title": "\uff21"}
    ]})");
    auto bridge = bridge_on({"1.musicxml", "2.musicxml"});
    // Category and order are both defaults here, so the title decides. In UTF-8 the bytes EF BC A1
    // come before F0 9F 98 80, while in UTF-16 the surrogate D83D would come before FF21.
    EXPECT_EQ(values_of(bridge->songChoices(), "id"), QStringList({"2", "1"}));
}

// The levels are matched by exact case: "Beginner" is no known rank, so that course and its lesson
// go last, behind "advanced". The lessons state no difficulty, so their course's level places
// them.
TEST_F(LibraryRowsTest, LessonsSortByRankedDifficultyAndCoursesByRankedLevel) {
    write_catalog(R"({"courses": [
        {"id": "capital", "title": "Capital", "level": "Beginner", "lessons": [{"source": "c.musicxml", "order": 1}]},
        {"id": "advanced", "title": "Advanced", "level": "advanced", "lessons": [{"source": "a.musicxml", "order": 1}]},
        {"id": "beginner", "title": "Beginner", "level": "beginner", "order": 3,
         "lessons": [{"source": "b2.musicxml", "order": 2, "title": "A"}, {"source": "b1.musicxml", "order": 2, "title": "B"}]}
    ]})");
    auto bridge = bridge_on({"a.musicxml", "b1.musicxml", "b2.musicxml", "c.musicxml", "loose.musicxml"});
    // The two beginner lessons share order 2, so their titles settle it: b2 is "A" and b1 is "B".
    // The folder is stripped to leave bare file names.
    EXPECT_EQ(values_of(bridge->lessonChoices(), "path").replaceInStrings(QString::fromStdString(lessons.string()) + "/", ""),
              QStringList({"b2.musicxml", "b1.musicxml", "a.musicxml", "c.musicxml"}));
    // A file that no course lists is a song, even when the catalog holds nothing but courses.
    EXPECT_EQ(values_of(bridge->songChoices(), "id"), QStringList({"loose"}));
    const auto courses = bridge->courseChoices();
    EXPECT_EQ(values_of(courses, "id"), QStringList({"beginner", "advanced", "capital"}));
    // Inside a course only "order" counts: equal orders keep the catalog's order.
    EXPECT_EQ(values_of(courses[0].toMap().value("lessons").toList(), "title"), QStringList({"A", "B"}));
    EXPECT_EQ(courses[2].toMap().value("levelLabel"), "Beginner");
    EXPECT_EQ(courses[0].toMap().value("color"), "#173EA3");
}

// Progress is the share of sections in completed lessons. One of 8 is 12.5 percent and rounds to
// 12; three of 8 is 37.5 and rounds to 38. Rounding halves up would give 13 for the first.
TEST_F(LibraryRowsTest, CourseProgressCountsSectionsOfCompletedLessonsRoundingHalfToEven) {
    write_catalog(R"({"courses": [
        {"id": "eighths", "title": "Eighths", "lessons": [
            {"source": "one.musicxml", "id": "one", "sections": 1}, {"source": "seven.musicxml", "id": "seven", "sections": 7}]},
        {"id": "eights", "title": "Eights", "lessons": [
            {"source": "three.musicxml", "id": "three", "sections": 3}, {"source": "five.musicxml", "id": "five", "sections": 5},
            {"source": "missing.musicxml", "id": "missing", "sections": 9}]},
        {"id": "absent", "title": "Absent", "lessons": [{"source": "nowhere.musicxml"}]}
    ]})");
    played_through("one", 90);
    played_through("three", 81);
    played_through("five", 80);  // two stars: not completed
    auto bridge = bridge_on({"one.musicxml", "seven.musicxml", "three.musicxml", "five.musicxml"});
    const auto courses = bridge->courseChoices();
    ASSERT_EQ(courses.size(), 3);
    // An unknown id gives an empty map, whose values all read as 0. The size check above keeps a
    // dropped course from passing as one without progress.
    const auto by_id = [&](const QString& id) {
        for (const auto& course : courses) {
            if (course.toMap().value("id") == id) {
                return course.toMap();
            }
        }
        return QVariantMap();
    };
    EXPECT_EQ(by_id("eighths").value("progress").toInt(), 12);
    EXPECT_EQ(by_id("eights").value("progress").toInt(), 38);
    EXPECT_EQ(by_id("eights").value("completedLessons").toInt(), 1);
    // The lesson whose file was not given to the bridge counts neither here nor in the sections;
    // its 9 would have lowered the progress to 3 of 17.
    EXPECT_EQ(by_id("eights").value("totalLessons").toInt(), 2);
    EXPECT_EQ(by_id("absent").value("totalLessons").toInt(), 0);
    // With no lessons there are no sections to divide by, and the progress is 0.
    EXPECT_EQ(by_id("absent").value("progress").toInt(), 0);

    // A playthrough that falls short of completion still keeps its score, stars and count, but
    // adds no progress.
    const auto five = by_id("eights").value("lessons").toList()[1].toMap();
    EXPECT_EQ(five.value("progress").toInt(), 0);
    EXPECT_EQ(five.value("bestScore").toInt(), 80);
    EXPECT_EQ(five.value("stars").toInt(), 2);
    EXPECT_EQ(five.value("fullPlaythroughs").toInt(), 1);
}

TEST_F(LibraryRowsTest, RowsFollowProgressRecordedWhileTheBridgeRuns) {
    write_catalog(R"({"courses": [{"id": "c", "title": "C", "lessons": [{"source": "one.musicxml", "id": "one"}]}]})");
    auto bridge = bridge_on({"one.musicxml"});
    EXPECT_EQ(bridge->courseChoices()[0].toMap().value("completedLessons").toInt(), 0);
    // This goes through the bridge's own store, not the file, and the rows asked for next must
    // already show it.
    bridge->_progress->record_full_playthrough("one", 1, 97);
    const auto course = bridge->courseChoices()[0].toMap();
    EXPECT_EQ(course.value("completedLessons").toInt(), 1);
    EXPECT_EQ(course.value("progress").toInt(), 100);
    EXPECT_EQ(course.value("lessons").toList()[0].toMap().value("stars").toInt(), 5);
}

TEST_F(LibraryRowsTest, ABundledCatalogDescribesEveryBundledLesson) {
    const auto bundled = std::filesystem::path(CANTARO_SOURCE_DIR) / "lessons";
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(bundled)) {
        // The JSON catalog lies in the same folder as the scores and is not a lesson.
        if (entry.path().extension() != ".json") {
            paths.push_back(entry.path());
        }
    }
    auto bridge = make_bridge({.lesson_paths = paths});
    const auto rows = bridge->lessonChoices() + bridge->songChoices();
    // A file left out, or listed both as a lesson and as a song, would break this count.
    ASSERT_EQ(rows.size(), static_cast<qsizetype>(paths.size()));
    for (const auto& row : rows) {
        const auto map = row.toMap();
        SCOPED_TRACE(map.value("path").toString().toStdString());
        // A file the catalog does not describe has an empty difficulty and description, so text in
        // both shows that it has an entry.
        EXPECT_FALSE(map.value("difficulty").toString().isEmpty());
        EXPECT_FALSE(map.value("description").toString().isEmpty());
    }
    EXPECT_FALSE(bridge->courseChoices().isEmpty());
    for (const auto& course : bridge->courseChoices()) {
        // A course whose files are all absent still has a row, with 0 lessons, so the total has to
        // be checked too.
        EXPECT_GT(course.toMap().value("totalLessons").toInt(), 0);
    }
}

}  // namespace
}  // namespace cantaro::qt
