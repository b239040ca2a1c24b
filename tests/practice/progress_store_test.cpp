/*
 * Exercises the course progress store through its calls and through the file it keeps. A test
 * prepares a file or none, opens a store on it, records rounds or a player position, and then
 * flushes or destroys the store so that the file can be read back; opening another store on the
 * same path plays the part of a restart. The cases cover scores and stars, the exact bytes
 * written, the size limits, files that cannot be read, saves that fail and the default location.
 * The clock and the time zone are fixed, so times and the names of files set aside are known in
 * advance.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <vector>

#include "foundation/log_capture.hpp"
#include "foundation/scoped_environment.hpp"
#include "practice/progress.hpp"
#include "practice/scoped_time_zone.hpp"

namespace cantaro::practice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::LogCapture;
using test_support::ScopedEnvironment;
using test_support::TemporaryDirectory;

// 2026-03-05 14:07:09 UTC, a Thursday.
constexpr std::chrono::sys_seconds MOMENT{std::chrono::sys_days{std::chrono::year{2026} / 3 / 5} + 14h + 7min + 9s};

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, on which
// Json::parse throws, so a test that expected a save fails there.
std::string read_text(const fs::path& path) {
    std::ifstream input(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
}

// Replaces the whole file, and the stream is closed before the function returns. It makes no
// directories and reports no error, so the parent directory has to exist first.
void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The file lies in a "config" directory that does not exist at the start: the store has to make
// it, and a test can put an ordinary file in its place to make saves fail.
class ProgressStoreTest : public ::testing::Test {
protected:
    // Every store made here uses the same path and reads now_ through this at each call, so a
    // second store sees what the first one saved, under the same clock.
    CourseProgressStore make_store() {
        return CourseProgressStore(file_, [this] { return now_; });
    }

    ScopedTimeZone time_zone_{"UTC"};
    ScopedEnvironment environment_;
    TemporaryDirectory directory_;
    fs::path file_ = directory_.path() / "config" / "course_progress.json";
    std::chrono::system_clock::time_point now_ = MOMENT;
};

TEST(ScoreStarsTest, RanksByTruncatedScoreWithStrictBounds) {
    // The score loses its fraction first, so 95.9 counts as 95, and a bound must be passed, not
    // just reached: 96 earns five stars but 95 four, 86 four but 85 three, 81 three but 80 two, 51
    // two but 50 one. Nothing goes below one star, not even a negative score.
    const std::pair<double, int> cases[] = {{96, 5}, {95.9, 4}, {95, 4}, {86, 4}, {85, 3}, {81, 3},
                                            {80, 2}, {51, 2},   {50, 1}, {0, 1},  {-3, 1}};
    for (const auto& [score, stars] : cases) {
        EXPECT_EQ(score_stars(score), stars) << score;
    }
    // With false as the second argument even a full score earns no star.
    EXPECT_EQ(score_stars(100, false), 0);
}

TEST_F(ProgressStoreTest, WithoutAFileEveryLessonIsUntouchedAndNothingIsWritten) {
    const auto store = make_store();
    EXPECT_EQ(store.lesson("any", 3), Json::parse(R"({"progress": 0, "completed": false, "completedSections": 0,
        "totalSections": 3, "bestScore": 0, "stars": 0, "fullPlaythroughs": 0})"));
    // A section count below one is raised to one.
    EXPECT_EQ(store.lesson("any", 0)["totalSections"], 1);
    EXPECT_EQ(store.lesson("any", -2)["totalSections"], 1);
    EXPECT_FALSE(store.unread_file_found());
    EXPECT_FALSE(fs::exists(file_));
}

TEST_F(ProgressStoreTest, FullPlaythroughsEarnStarsAndCompletion) {
    auto store = make_store();
    // A playthrough that scores 0 still earns one star and counts as played, but brings no
    // progress.
    const Json first = store.record_full_playthrough("a", 4, 0);
    EXPECT_EQ(first, Json::parse(R"({"progress": 0, "completed": false, "completedSections": 0,
        "totalSections": 4, "bestScore": 0, "stars": 1, "fullPlaythroughs": 1})"));
    store.record_full_playthrough("a", 4, 70);
    const Json third = store.record_full_playthrough("a", 4, 90.7);
    // The best score keeps whole points, so 90.7 is stored as 90, and its four stars follow from
    // that. The weaker fourth round below raises the count but not the best.
    EXPECT_EQ(third, Json::parse(R"({"progress": 100, "completed": true, "completedSections": 4,
        "totalSections": 4, "bestScore": 90, "stars": 4, "fullPlaythroughs": 3})"));
    const Json fourth = store.record_full_playthrough("a", 4, 60);
    EXPECT_EQ(fourth["bestScore"], 90);
    EXPECT_EQ(fourth["fullPlaythroughs"], 4);
    store.flush();
    // A store opened on the saved file must report the same lesson as the one that recorded it.
    EXPECT_EQ(make_store().lesson("a", 4), fourth);
}

TEST_F(ProgressStoreTest, TargetedRoundsKeepSectionBestsButEarnNoStars) {
    auto store = make_store();
    // The second round on section 2 is weaker, so it leaves the best at 99 and only raises the
    // attempts to 2. Section 0 then reaches 100, yet without a full playthrough the lesson has no
    // stars.
    store.record("b", 2, 3, 99);
    store.record("b", 2, 3, 75.9);
    const Json result = store.record("b", 0, 3, 100, 80, 2.5, "Minuet", "song");
    EXPECT_EQ(result["stars"], 0);
    EXPECT_EQ(result["completed"], false);
    store.flush();
    const Json saved = Json::parse(read_text(file_));
    // Section 2 stands before section 0 because it was played first: the store keeps keys in the
    // order they were added, not sorted.
    EXPECT_EQ(saved["lessons"]["b"]["sections"],
              Json::parse(R"({"2": {"bestScore": 99, "attempts": 2}, "0": {"bestScore": 100, "attempts": 1}})"));
    EXPECT_EQ(saved["activity"].size(), 3U);
    EXPECT_EQ(saved["activity"][2]["activityType"], "targeted-practice");
    EXPECT_EQ(saved["activity"][2]["title"], "Minuet");
}

TEST_F(ProgressStoreTest, ARoundOnNoSectionCountsForTheActivityAlone) {
    auto store = make_store();
    store.record("b", 1, 3, 60);
    // Without a section the score of 100 has nowhere to go: section 1 keeps its best of 60 and its
    // single attempt, and no new section appears. Only the activity log gains a row, with its 12
    // seconds.
    const Json result = store.record("b", std::nullopt, 3, 100, 80, 12.0, "Minuet");
    EXPECT_EQ(result, store.lesson("b", 3));
    store.flush();
    const Json saved = Json::parse(read_text(file_));
    EXPECT_EQ(saved["lessons"]["b"]["sections"], Json::parse(R"({"1": {"bestScore": 60, "attempts": 1}})"));
    EXPECT_EQ(saved["lessons"]["b"]["lastPracticed"], "2026-03-05T14:07:09+00:00");
    ASSERT_EQ(saved["activity"].size(), 2U);
    EXPECT_EQ(saved["activity"][1]["activityType"], "targeted-practice");
    EXPECT_EQ(saved["activity"][1]["durationSeconds"], 12);
}

TEST_F(ProgressStoreTest, FileBytesAreIndentedAsciiWithAFinalNewline) {
    auto store = make_store();
    store.record_full_playthrough("etude-1", 2, 87.9, 95.5, "\xC3\x89tude", "song");
    store.record_player_state("/lessons/etude.mxl", "\xC3\x89tude", "", 12.25, 120);
    store.flush();
    EXPECT_EQ(read_text(file_), R"({
  "lessons": {
    "etude-1": {
      "sections": {},
      "lastPracticed": "2026-03-05T14:07:09+00:00",
      "bestFullScore": 87,
      "fullAttempts": 1
    }
  },
  "activity": [
    {
      "lessonId": "etude-1",
      "title": "\u00c9tude",
      "contentType": "song",
      "activityType": "full-playthrough",
      "practicedAt": "2026-03-05T14:07:09+00:00",
      "day": "2026-03-05",
      "durationSeconds": 96
    }
  ],
  "player": {
    "path": "/lessons/etude.mxl",
    "title": "\u00c9tude",
    "creator": "",
    "position": 12.25,
    "duration": 120.0
  }
}
)");
    // The whole permission set is compared, so any access for the group or for others fails the
    // test.
    EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ProgressStoreTest, DurationsAreWholeSecondsHalvesToEven) {
    auto store = make_store();
    // 2.5 goes down to 2 and 3.5 up to 4, both to the even neighbour. A negative duration becomes
    // 0, and anything longer than a day is held to 86400 seconds.
    const std::pair<double, int> cases[] = {{2.5, 2}, {3.5, 4},         {-5, 0},
                                            {0.4, 0}, {86400.4, 86400}, {1e12, 86400}};
    for (const auto& [duration, seconds] : cases) {
        store.record_full_playthrough("d", 1, 50, duration);
    }
    // The six rounds share a lesson and a day but stay far below the log's limit, so none merge
    // and row i belongs to case i.
    store.flush();
    const Json activity = Json::parse(read_text(file_))["activity"];
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(activity[i]["durationSeconds"], cases[i].second) << cases[i].first;
    }
}

TEST_F(ProgressStoreTest, ActivityLogKeepsTheNewestThousandRows) {
    Json document{{"lessons", Json::object()}, {"activity", Json::array()}};
    // The oldest rows, today's, are left out as the file is read.
    for (int i = 0; i < 1005; ++i) {
        // Each row has a lesson of its own, so none can merge and the log can only shrink by
        // dropping rows.
        document["activity"].push_back(
            {{"lessonId", std::to_string(i)}, {"day", i < 5 ? "2026-03-05" : "2026-01-01"}, {"durationSeconds", 600}});
    }
    fs::create_directories(file_.parent_path());
    write_text(file_, document.dump());
    auto store = make_store();
    EXPECT_EQ(read_text(file_), document.dump()) << "loading never writes";
    // The first five rows carry today's date and would make 50 minutes; 0 shows that they went
    // when the file was read, although the file itself still holds them.
    EXPECT_EQ(store.activity_summary()["todayMinutes"], 0);
    store.record("new", 0, 1, 10);
    store.flush();
    const Json activity = Json::parse(read_text(file_))["activity"];
    ASSERT_EQ(activity.size(), 1000U);
    // Reading left rows 5 to 1004, a full log. The new round is one too many, so row 5 goes and
    // row 6 comes first.
    EXPECT_EQ(activity.front()["lessonId"], "6");
    EXPECT_EQ(activity.back()["lessonId"], "new");
}

// A stored log of `rows` rows: one without a day, rounds of two lessons on
// later days, then the oldest day's: "b", "c" and "b" again, last in the log
// as after a change of time zone.
Json log_of(std::size_t rows) {
    // These rows have no time, so within a day only their place in the log tells which is older.
    const auto round = [](const std::string& day, const std::string& lesson) {
        return Json{{"lessonId", lesson},
                    {"activityType", "targeted-practice"},
                    {"day", day},
                    {"durationSeconds", 600}};
    };
    Json activity = Json::array({Json{{"durationSeconds", 7}}});
    // Needs at least 4 rows: the undated row and the last three are there in any case, and below 3
    // the unsigned subtraction would wrap round to a huge number.
    while (activity.size() < rows - 3) {
        activity.push_back(
            round(activity.size() < 10 ? "2026-03-02" : "2026-03-04", activity.size() % 2 ? "a" : "b"));
    }
    // The oldest day comes last on purpose, so merging by place in the log instead of by date
    // would pick other rows. "c" stands between the two "b" rows and must not stop them from
    // merging.
    for (const std::string lesson : {"b", "c", "b"}) {
        activity.push_back(round("2026-03-01", lesson));
    }
    return activity;
}

// At the log's limit no row merges; one row past it, only the two oldest
// rows of the oldest day that share a lesson and type become one, in the
// later one's place with their seconds added.
TEST_F(ProgressStoreTest, OneRowPastTheLogLimitMergesOnlyTheOldestRowsThatCan) {
    // One round is added to each log: 999 rows become 1000, which fit, and 1000 become 1001, which
    // do not.
    for (const std::size_t stored : {ACTIVITY_LOG_LIMIT - 1, ACTIVITY_LOG_LIMIT}) {
        const Json activity = log_of(stored);
        Json kept = activity;
        if (stored == ACTIVITY_LOG_LIMIT) {
            // The third row from the end is the oldest day's first "b"; it goes, and the last "b"
            // takes its seconds, 600 + 600 = 1200.
            kept.erase(kept.end() - 3);
            kept.back()["durationSeconds"] = 1200;
        }
        fs::create_directories(file_.parent_path());
        write_text(file_, Json{{"lessons", Json::object()}, {"activity", activity}}.dump());
        auto store = make_store();
        store.record_full_playthrough("a", 1, 90, 600);
        store.flush();
        Json saved = Json::parse(read_text(file_))["activity"];
        ASSERT_EQ(saved.size(), ACTIVITY_LOG_LIMIT) << stored;
        EXPECT_EQ(saved.back()["activityType"], "full-playthrough");
        // The new playthrough is taken off so that the rest can be compared with the stored rows
        // as a whole.
        saved.erase(saved.end() - 1);
        EXPECT_EQ(saved, kept) << stored;
        EXPECT_EQ(store.activity_summary()["todayMinutes"], 10) << stored;
    }
}

// A text of `bytes` bytes that the file writes at its longest, six bytes a
// byte (\u0001 ...), made unique by `number`.
std::string longest_text(std::size_t bytes, std::size_t number = 0) {
    // The control characters that have no short escape such as \n.
    static const std::string six_byte =
        "\x01\x02\x03\x04\x05\x06\x07\x0B\x0E\x0F\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1A";
    std::string text(bytes, six_byte.front());
    // Writes the number from the last byte backwards in base 21, with the entries of six_byte as
    // digits: 22 is 1 * 21 + 1, so the last two bytes both become \x02. Zero leaves the text as it
    // is. The number has to fit into the given bytes, or the loop would run past the front of the
    // string.
    for (auto place = text.rbegin(); number != 0; ++place, number /= six_byte.size()) {
        *place = six_byte[number % six_byte.size()];
    }
    return text;
}

TEST_F(ProgressStoreTest, AStoreAtEveryLimitWritesTheLargestFileAndTheNextStartReadsItWhole) {
    // The lowest 64-bit integer prints with a minus sign and 19 digits, the longest such a number
    // gets.
    constexpr std::int64_t LONGEST_NUMBER = std::numeric_limits<std::int64_t>::min();
    const std::string moment = "2026-03-05T14:07:09+00:00";
    Json sections = Json::object();
    for (std::size_t section = 0; section < SECTION_RECORD_LIMIT; ++section) {
        // Counting up from the lowest int gives keys of 11 characters, sign included, each of them
        // different.
        sections[std::to_string(std::numeric_limits<int>::min() + static_cast<int>(section))] = {
            {"bestScore", LONGEST_NUMBER}, {"attempts", LONGEST_NUMBER}};
    }
    Json document{{"lessons", Json::object()}, {"activity", Json::array()}};
    for (std::size_t lesson = 0; lesson < LESSON_RECORD_LIMIT; ++lesson) {
        // The ids must differ, or lessons would overwrite one another and the file would stay
        // short of the limit.
        document["lessons"][longest_text(MAX_PROGRESS_TEXT_BYTES, lesson)] = {
            {"sections", sections},
            {"lastPracticed", moment},
            {"bestFullScore", LONGEST_NUMBER},
            {"fullAttempts", LONGEST_NUMBER}};
    }
    const std::string text = longest_text(MAX_PROGRESS_TEXT_BYTES);
    for (std::size_t row = 0; row < ACTIVITY_LOG_LIMIT; ++row) {
        document["activity"].push_back({{"lessonId", text},
                                        {"title", text},
                                        {"contentType", text},
                                        {"activityType", "targeted-practice"},
                                        {"practicedAt", moment},
                                        {"day", "2026-03-05"},
                                        {"durationSeconds", MAX_ACTIVITY_SECONDS}});
    }
    fs::create_directories(file_.parent_path());
    write_text(file_, document.dump());
    // Only positive values serve here, since the store turns negative positions and durations into
    // 0.
    const double longest_position = std::numeric_limits<double>::max();
    const std::string path = longest_text(MAX_RESUME_PATH_BYTES);
    {
        // The loaded file is compact, so the store has to write it again in its own form. The
        // player state is the change that brings this about, and the end of the block destroys the
        // store, which finishes the write before the size is taken.
        auto store = make_store();
        store.record_player_state(path, text, text, longest_position, longest_position);
    }
    // An exact comparison: a field added to a record, or one that may grow longer, changes this
    // size, and the constant has to follow.
    EXPECT_EQ(fs::file_size(file_), LARGEST_PROGRESS_FILE_BYTES);

    LogCapture log;
    auto store = make_store();
    // No log record means the file was read without complaint. The text after << is only evaluated
    // when the check fails, and then there is a first record to show.
    EXPECT_TRUE(log.records().empty()) << log.records().front().message;
    EXPECT_EQ(store.player_state()["path"], path);
    // Every row is today's and as long as a row may be, so a sum that overflowed or a row left out
    // would show here.
    EXPECT_EQ(store.activity_summary()["todayMinutes"], ACTIVITY_LOG_LIMIT * MAX_ACTIVITY_SECONDS / 60);
    // The first and the last lesson are looked up, since a store that dropped records for room
    // would lose one from an end.
    for (const std::size_t lesson : {std::size_t{0}, LESSON_RECORD_LIMIT - 1}) {
        EXPECT_EQ(store.lesson(longest_text(MAX_PROGRESS_TEXT_BYTES, lesson), 1)["bestScore"],
                  LONGEST_NUMBER);
    }
}

TEST_F(ProgressStoreTest, BeyondALimitTheRecordsPractisedLongestAgoGo) {
    Json document{{"lessons", Json::object()}};
    // The lessons carry no time of practice, so their order in the file stands for how long ago
    // they were played, the oldest first.
    for (std::size_t lesson = 0; lesson < LESSON_RECORD_LIMIT; ++lesson) {
        document["lessons"][std::to_string(lesson)] = {{"sections", Json::object()}, {"fullAttempts", 1}};
    }
    document["lessons"]["1"]["fullAttempts"] = 3;
    for (std::size_t section = 0; section < SECTION_RECORD_LIMIT; ++section) {
        document["lessons"]["1"]["sections"][std::to_string(section)] = {{"bestScore", 50}, {"attempts", 1}};
    }
    // This id is 40 bytes too long and is cut to stored_id, so any longer id that begins with the
    // same bytes finds the same record. It is also one lesson more than may be kept, which pushes
    // out "0" on reading.
    const std::string long_id(MAX_PROGRESS_TEXT_BYTES + 40, 'x');
    const std::string stored_id(MAX_PROGRESS_TEXT_BYTES, 'x');
    document["lessons"][long_id] = {{"fullAttempts", 2}};
    fs::create_directories(file_.parent_path());
    write_text(file_, document.dump());

    auto store = make_store();
    EXPECT_EQ(store.lesson("0", 1)["fullPlaythroughs"], 0)
        << "one lesson beyond the limit as the file is read";
    EXPECT_EQ(store.lesson(long_id, 1)["fullPlaythroughs"], 2) << "kept under its id as now kept";
    EXPECT_EQ(store.lesson(stored_id + "y", 1)["fullPlaythroughs"], 2);
    // Practising "1" moves its whole record to the end, its three playthroughs included. The new
    // section is one too many, so that lesson's section "0" goes.
    store.record("1", static_cast<int>(SECTION_RECORD_LIMIT), 1, 70);
    // The accented letter takes two bytes, of which only the first would fit. A cut between them
    // would leave invalid UTF-8, so the whole letter is dropped.
    const std::string title = std::string(MAX_PROGRESS_TEXT_BYTES - 1, 'e') + "\xC3\x89";
    store.record_full_playthrough("new", 1, 90, 0, title);
    store.flush();

    const Json saved = Json::parse(read_text(file_));
    ASSERT_EQ(saved["lessons"].size(), LESSON_RECORD_LIMIT);
    EXPECT_FALSE(saved["lessons"].contains("2")) << "the lesson practised longest ago";
    // "0" went on reading and "1" moved to the end, so "2" was the oldest when "new" came in, and
    // "3" is now first.
    EXPECT_EQ(saved["lessons"].items().begin().key(), "3");
    EXPECT_TRUE(saved["lessons"].contains(stored_id));
    const Json& practised = saved["lessons"]["1"];
    EXPECT_EQ(practised["fullAttempts"], 3);
    ASSERT_EQ(practised["sections"].size(), SECTION_RECORD_LIMIT);
    EXPECT_EQ(practised["sections"].items().begin().key(), "1") << "the section practised longest ago went";
    EXPECT_EQ(practised["sections"].back()["bestScore"], 70);
    EXPECT_EQ(saved["activity"].back()["title"], title.substr(0, MAX_PROGRESS_TEXT_BYTES - 1))
        << "cut before the character that would not fit whole";
}

TEST_F(ProgressStoreTest, ASaveThatTheNextStartCouldNotReadFailsAndLeavesTheFileAsItWas) {
    std::vector<std::string> told;
    // Zeros nested sixty arrays deep take over 120 bytes each once indented.
    Json zeros = Json::array();
    // Compact, a zero takes two bytes with its comma, so the whole array comes to about a sixtieth
    // of the limit. Indented, the same zeros pass it.
    zeros.get_ref<Json::array_t&>().resize(MAX_PROGRESS_FILE_BYTES / 120, 0);
    // Each pass wraps the array in one more, which adds a level of indent to the line of every
    // zero.
    for (int depth = 0; depth < 60; ++depth) {
        zeros = Json::array({std::move(zeros)});
    }
    const std::string compact = Json{{"lessons", Json::object()}, {"added by hand", zeros}}.dump();
    // The compact file has to be well within the limit, so that it is read normally and only the
    // save fails.
    ASSERT_LT(compact.size(), MAX_PROGRESS_FILE_BYTES / 10);
    fs::create_directories(file_.parent_path());
    write_text(file_, compact);
    CourseProgressStore store(
        file_, [this] { return now_; },
        [&told](const PersistenceError& failure) { told.emplace_back(failure.what()); });
    store.record_full_playthrough("a", 1, 90);
    store.flush();
    // The bytes on disk must be the compact ones, neither cut short nor replaced by part of the
    // new text.
    EXPECT_EQ(read_text(file_), compact);
    ASSERT_FALSE(told.empty());
    // The last message is compared, as the number of attempts is left open. It gives the file's
    // name without its directory.
    EXPECT_EQ(told.back(),
              "Your progress could not be saved (course_progress.json: File too large). Cantaro saves it "
              "again with your next change, and when it closes.");
}

TEST_F(ProgressStoreTest, UnknownKeysSurviveALoadAndASave) {
    fs::create_directories(file_.parent_path());
    // The count is a string here, as an edit by hand might leave it. It is read as 2 and saved
    // after the next playthrough as the number 3, while the keys the store does not use stay, and
    // stay in their places.
    write_text(file_, R"({"version": 3, "lessons": {"x": {"sections": {}, "note": "mine", "fullAttempts": "2"}}})");
    auto store = make_store();
    EXPECT_EQ(store.lesson("x", 1)["fullPlaythroughs"], 2);
    store.record_full_playthrough("x", 1, 88);
    store.flush();
    const Json saved = Json::parse(read_text(file_));
    EXPECT_EQ(saved["version"], 3);
    EXPECT_EQ(saved["lessons"]["x"]["note"], "mine");
    EXPECT_EQ(saved["lessons"]["x"]["fullAttempts"], 3);
    EXPECT_EQ(saved.begin().key(), "version");
}

TEST_F(ProgressStoreTest, ATargetedRoundAddsMissingSectionsBeforeStampingTheTime) {
    fs::create_directories(file_.parent_path());
    // The lesson has a best score but neither sections nor a time, so one targeted round has to
    // add both. The expected text below has the sections first, the order in which they are added.
    write_text(file_, R"({"lessons": {"x": {"bestFullScore": 90}}})");
    auto store = make_store();
    store.record("x", 1, 2, 70);
    store.flush();
    EXPECT_EQ(Json::parse(read_text(file_))["lessons"]["x"],
              Json::parse(R"({"bestFullScore": 90, "sections": {"1": {"bestScore": 70, "attempts": 1}},
                  "lastPracticed": "2026-03-05T14:07:09+00:00"})"));
}

TEST_F(ProgressStoreTest, AnEmptyLessonsObjectIsAcceptedAndGainsAnActivityLog) {
    fs::create_directories(file_.parent_path());
    write_text(file_, R"({"lessons": {}})");
    LogCapture log;
    auto store = make_store();
    EXPECT_FALSE(store.unread_file_found());
    store.record_player_state("p", "t", "c", -3, 5);
    store.flush();
    // The activity array is added although no round was recorded, and the position of -3 is stored
    // as 0.0.
    EXPECT_EQ(Json::parse(read_text(file_)), Json::parse(R"({"lessons": {}, "activity": [],
        "player": {"path": "p", "title": "t", "creator": "c", "position": 0.0, "duration": 5.0}})"));
    EXPECT_TRUE(log.records().empty());
}

// A file the store cannot use. logged tells whether reading it also writes an error to the log:
// valid JSON of the wrong shape is turned down without one.
struct UnreadCase {
    std::string name;
    std::string contents;
    bool logged;
};

TEST_F(ProgressStoreTest, AFileThatIsNotReadIsKeptAsideBeforeTheFirstSave) {
    // The garbage case states its length of 16 because the text begins with a zero byte, at which
    // a plain C string would end.
    const std::vector<UnreadCase> cases{
        {"an array", "[]", false},
        {"lessons as an array", R"({"lessons": []})", false},
        {"truncated JSON", R"({"lessons": {"a": )", true},
        {"garbage", std::string("\x00\x9C\x01 not progress", 16), true},
        {"a byte-order mark", "\xEF\xBB\xBF{\"lessons\": {}}", true},
        {"invalid UTF-8", "{\"lessons\": {\"\xFF\": {}}}", true},
        {"a number out of range", R"({"lessons": {}, "total": 1e400})", true},
        {"nesting too deep", "{\"lessons\": {}, \"deep\": " + std::string(100000, '[') + std::string(100000, ']') + "}",
         true},
        {"larger than any progress file",
         "{\"lessons\": {}, \"note\": \"" + std::string(MAX_PROGRESS_FILE_BYTES, 'x') + "\"}", true},
    };
    for (const auto& c : cases) {
        // The clock stands still, so every case sets its file aside under the same name; without a
        // fresh directory the one from the case before would be in the way.
        fs::remove_all(file_.parent_path());
        fs::create_directories(file_.parent_path());
        write_text(file_, c.contents);
        LogCapture log;
        auto store = make_store();
        EXPECT_EQ(store.lesson("a", 1)["fullPlaythroughs"], 0) << c.name;
        EXPECT_TRUE(store.unread_file_found()) << c.name;
        // An ASSERT, because the first record is read just below.
        ASSERT_EQ(log.records().size(), c.logged ? 1U : 0U) << c.name;
        if (c.logged) {
            EXPECT_EQ(log.records()[0].level, spdlog::level::err);
            EXPECT_TRUE(log.records()[0].message.starts_with("Could not read course progress " + file_.string()))
                << log.records()[0].message;
        }
        EXPECT_EQ(read_text(file_), c.contents) << c.name << ": loading never writes";

        store.record_full_playthrough("a", 1, 90);
        store.flush();
        // The name carries the clock's time in UTC: 14:07:09 on 5 March 2026 becomes
        // 20260305T140709Z.
        const fs::path aside = file_.string() + ".unreadable-20260305T140709Z";
        EXPECT_EQ(read_text(aside), c.contents) << c.name;
        EXPECT_EQ(Json::parse(read_text(file_))["lessons"]["a"]["bestFullScore"], 90) << c.name;
        EXPECT_NE(log.records().back().message.find(aside.string()), std::string::npos) << c.name;

        // The file in place is now the store's own, so a second save must not set it aside. The
        // clock has not moved, so another copy could not take the same name; the check looks for
        // one with -1 added.
        store.record_full_playthrough("a", 1, 95);
        store.flush();
        EXPECT_FALSE(fs::exists(aside.string() + "-1")) << c.name << ": only the unread file is kept";
    }
}

TEST_F(ProgressStoreTest, AFifoOrADirectoryInPlaceOfTheFileNeitherBlocksNorIsLost) {
    // Opening a FIFO to read normally waits until someone opens it to write, so a store that
    // simply opened the path would hang here. The lambdas return nothing because ASSERT_EQ needs a
    // void function; a failure leaves only the lambda, not the test.
    const std::pair<std::string, std::function<void()>> entries[] = {
        {"a FIFO", [this] { ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0); }},
        {"a directory", [this] { fs::create_directories(file_ / "inside"); }},
    };
    const fs::path aside = file_.string() + ".unreadable-20260305T140709Z";
    for (const auto& [name, make_entry] : entries) {
        fs::remove_all(file_.parent_path());
        fs::create_directories(file_.parent_path());
        make_entry();
        // Noted before the store acts, so that the entry set aside can be shown to be the same
        // FIFO or directory, moved and not copied into a file.
        const auto kind = fs::status(file_).type();
        LogCapture log;
        auto store = make_store();
        EXPECT_TRUE(store.unread_file_found()) << name;
        ASSERT_EQ(log.records().size(), 1U) << name;
        EXPECT_TRUE(log.records()[0].message.starts_with("Could not read course progress " + file_.string()));

        store.record_full_playthrough("a", 1, 90);
        store.flush();
        EXPECT_EQ(fs::status(aside).type(), kind) << name;
        EXPECT_EQ(Json::parse(read_text(file_))["lessons"]["a"]["bestFullScore"], 90) << name;
    }
}

TEST_F(ProgressStoreTest, AFailedSaveIsLoggedAndToldAndTheNextSaveWritesEverything) {
    std::vector<std::string> told;
    CourseProgressStore store(file_, [this] { return now_; },
                              [&told](const PersistenceError& failure) { told.emplace_back(failure.what()); });
    // A directory that cannot be made, whoever runs the test: a file is in its place.
    write_text(file_.parent_path(), "in the way of the directory");
    LogCapture log;
    // The result comes from memory, so it is complete, with five stars for 97, although nothing
    // reaches the disk.
    const Json result = store.record_full_playthrough("a", 2, 97);
    store.record_player_state("p", "t", "c", 3, 5);
    store.flush();
    EXPECT_EQ(result["stars"], 5);
    ASSERT_FALSE(log.records().empty());
    // How many attempts are made is left open; what must hold is that each one is logged as an
    // error and also told to the callback.
    for (const auto& record : log.records()) {
        EXPECT_EQ(record.level, spdlog::level::err);
        EXPECT_TRUE(record.message.starts_with("Could not save course progress " + file_.string())) << record.message;
    }
    ASSERT_EQ(told.size(), log.records().size()) << "every failed save is told";
    EXPECT_EQ(told.front(),
              "Your progress could not be saved (course_progress.json: Not a directory). Cantaro saves "
              "it again with your next change, and when it closes.");

    // With the file out of the way the directory can be made. The next change then brings out
    // everything held in memory: the earlier best of 97, both activity rows and the player
    // position.
    fs::remove(file_.parent_path());
    store.record("a", 1, 2, 40);
    store.flush();
    const Json saved = Json::parse(read_text(file_));
    EXPECT_EQ(saved["lessons"]["a"]["bestFullScore"], 97);
    EXPECT_EQ(saved["activity"].size(), 2U);
    EXPECT_EQ(saved["player"]["position"], 3.0);
    EXPECT_EQ(told.size(), log.records().size()) << "a save that succeeds tells nothing";
}

TEST_F(ProgressStoreTest, AFailedSaveIsTriedAgainWhenFlushedAndWhenTheStoreGoes) {
    // The two passes share the failed writes and then part: one retries through flush, the other
    // leaves the retry to the destructor.
    for (const bool flushed : {true, false}) {
        fs::remove_all(file_.parent_path());
        write_text(file_.parent_path(), "in the way of the directory");
        {
            auto store = make_store();
            store.record_player_state("p", "t", "c", 3, 5);
            store.record_player_state("p", "t", "c", 4, 5);
            store.flush();
            EXPECT_TRUE(fs::is_regular_file(file_.parent_path())) << "every write failed";
            fs::remove(file_.parent_path());
            if (flushed) {
                store.flush();
                EXPECT_EQ(Json::parse(read_text(file_))["player"]["position"], 4.0);
                // Removing the file makes a needless write visible: a flush with nothing left to
                // save must not bring it back.
                fs::remove(file_);
                store.flush();
                EXPECT_FALSE(fs::exists(file_)) << "a write that succeeded is not made again";
                // The same values as before, but they make the store write again, so the check
                // after the block holds in this pass too.
                store.record_player_state("p", "t", "c", 4, 5);
            }
        }
        // Stands outside the block, as only the store's destructor has written this file.
        EXPECT_EQ(Json::parse(read_text(file_))["player"]["position"], 4.0) << flushed;
    }
}

TEST_F(ProgressStoreTest, EveryChangeReachesTheFileByTheTimeTheStoreGoes) {
    {
        auto store = make_store();
        for (int second = 0; second <= 100; ++second) {
            // No flush follows, and the writes in between may be fewer than the changes. Only the
            // last position, 100, has to be on disk once the destructor is done.
            store.record_player_state("p", "t", "c", second, 100);
        }
    }
    EXPECT_EQ(Json::parse(read_text(file_))["player"]["position"], 100.0);
}

TEST_F(ProgressStoreTest, CountsAtTheTopOfTheRangeStayThere) {
    fs::create_directories(file_.parent_path());
    // Both counts already hold the highest 64-bit value. Adding one would overflow a signed
    // number, which C++ leaves undefined, so the count has to stop there.
    write_text(file_, R"({"lessons": {"x": {"fullAttempts": 9223372036854775807,
        "sections": {"0": {"bestScore": 10, "attempts": 9223372036854775807}}}}})");
    auto store = make_store();
    store.record("x", 0, 1, 20);
    EXPECT_EQ(store.record_full_playthrough("x", 1, 90)["fullPlaythroughs"], std::numeric_limits<std::int64_t>::max());
    store.flush();
    EXPECT_EQ(Json::parse(read_text(file_))["lessons"]["x"]["sections"]["0"]["attempts"],
              std::numeric_limits<std::int64_t>::max());
}

TEST_F(ProgressStoreTest, DefaultLocationFallsBackToTheFormerProductOnlyWhileAloneThere) {
    const fs::path root = directory_.path() / "xdg";
    environment_.set("XDG_CONFIG_HOME", root.string());
    const fs::path current = root / "cantaro" / "course_progress.json";
    const fs::path former = root / "harwick-controller" / "course_progress.json";
    // With neither file present the current location is chosen, so a first start writes there.
    EXPECT_EQ(default_progress_path(), current);
    fs::create_directories(former.parent_path());
    write_text(former, R"({"lessons": {"old": {"fullAttempts": 1, "bestFullScore": 90}}})");
    EXPECT_EQ(default_progress_path(), former);
    // Without a path the store takes the default location, here the former file, and reads its
    // lesson: a best score of 90 gives four stars.
    CourseProgressStore store(std::nullopt, [this] { return now_; });
    EXPECT_EQ(store.lesson("old", 1)["stars"], 4);
    store.record_full_playthrough("new", 1, 10);
    store.flush();
    EXPECT_FALSE(fs::exists(current)) << "the former file keeps being written";
    fs::create_directories(current.parent_path());
    // An empty file is enough: that it exists decides, not what it holds.
    write_text(current, "");
    EXPECT_EQ(default_progress_path(), current);

    // With XDG_CONFIG_HOME set but empty, the path is built from .config under HOME.
    environment_.set("XDG_CONFIG_HOME", "");
    environment_.set("HOME", (directory_.path() / "home").string());
    EXPECT_EQ(default_progress_path(), directory_.path() / "home" / ".config" / "cantaro" / "course_progress.json");
}

}  // namespace
}  // namespace cantaro::practice
