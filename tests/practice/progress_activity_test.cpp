/*
 * Checks what the course progress store reports about recent practice, and how its activity log
 * shrinks once it is past its limit. Some tests write a log to a temporary file, open a store on
 * it with the fixture's clock and compare the JSON of activity_summary. Others record rounds while
 * they move the clock or the time zone, then flush and read the file back, or open a second store
 * on it, to see that the saved log gives the same figures. The merging rule is also tested
 * directly on plain JSON arrays.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>

#include "foundation/scoped_environment.hpp"
#include "practice/activity_log.hpp"
#include "practice/progress.hpp"
#include "practice/scoped_time_zone.hpp"

namespace cantaro::practice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::TemporaryDirectory;

// Thursday 2026-03-05, noon UTC.
constexpr std::chrono::sys_days THURSDAY{std::chrono::year{2026} / 3 / 5};

// A null duration or an empty time leaves its key out of the row altogether, so a test can tell a
// missing value from a bad one such as the string "-1".
Json row(const std::string& day, Json duration = Json(), const std::string& practiced_at = "") {
    Json entry{{"lessonId", day + practiced_at}, {"day", day}};
    if (!duration.is_null()) {
        entry["durationSeconds"] = duration;
    }
    if (!practiced_at.empty()) {
        entry["practicedAt"] = practiced_at;
    }
    return entry;
}

class ActivitySummaryTest : public ::testing::Test {
protected:
    void use_zone(const std::string& zone) const { time_zone_.use(zone); }

    // The temporary stream closes at the end of its statement, so the file is complete before the
    // store opens it. The clock reads now_ through this at each call: a test may move now_ after
    // making the store. A second call overwrites the file.
    CourseProgressStore store_with(const Json& activity) {
        std::ofstream(file_) << Json{{"lessons", Json::object()}, {"activity", activity}}.dump();
        return CourseProgressStore(file_, [this] { return now_; });
    }

    ScopedTimeZone time_zone_{"UTC"};
    TemporaryDirectory directory_;
    // Initialised from directory_, so it must stay declared after it.
    fs::path file_ = directory_.path() / "course_progress.json";
    std::chrono::system_clock::time_point now_ = THURSDAY + 12h;
};

TEST_F(ActivitySummaryTest, AnEmptyLogGivesAnEmptyWeek) {
    const Json summary = store_with(Json::array()).activity_summary();
    EXPECT_EQ(summary, Json::parse(R"({"todayMinutes": 0, "streak": 0, "week": [
        {"label": "M", "complete": false}, {"label": "T", "complete": false}, {"label": "W", "complete": false},
        {"label": "T", "complete": false}, {"label": "F", "complete": false}, {"label": "S", "complete": false},
        {"label": "S", "complete": false}], "recent": {}})"));
}

TEST_F(ActivitySummaryTest, StreakEndsTodayOrYesterday) {
    struct Case {
        std::vector<std::string> days;
        int streak;
    };
    // Today is 5 March. A streak may also end yesterday, so the 4th and 3rd give 2, but the 3rd
    // alone is two days back and gives 0. The missing 4th cuts the third case to 1, and the last
    // runs over the end of February.
    const Case cases[] = {{{"2026-03-05"}, 1},
                          {{"2026-03-04", "2026-03-03"}, 2},
                          {{"2026-03-05", "2026-03-03"}, 1},
                          {{"2026-03-03"}, 0},
                          {{"2026-02-28", "2026-03-01", "2026-03-02", "2026-03-03", "2026-03-04", "2026-03-05"}, 6}};
    for (const auto& c : cases) {
        Json activity = Json::array();
        for (const auto& day : c.days) {
            activity.push_back(row(day));
        }
        EXPECT_EQ(store_with(activity).activity_summary()["streak"], c.streak) << c.days.front();
    }
}

TEST_F(ActivitySummaryTest, TodayMinutesRoundHalvesToEven) {
    struct Case {
        Json activity;
        int minutes;
    };
    // The seconds are added up before they are rounded: 40 + 50 + 60 is 150 seconds, 2.5 minutes,
    // hence 2, where rounding row by row would give 3. Likewise 90 seconds, 1.5 minutes, gives 2
    // and 30 seconds, 0.5, gives 0. 86400.9 still counts as a whole day while 86401 does not. The
    // two rows of 9e18 would overflow a signed 64-bit sum if they were let in.
    const Case cases[] = {
        {Json::array({row("2026-03-05", 40), row("2026-03-05", 50), row("2026-03-05", 60)}), 2},
        {Json::array({row("2026-03-04", 1200)}), 0},
        {Json::array({row("2026-03-05", -30), row("2026-03-05")}), 0},
        {Json::array({row("2026-03-05", 89)}), 1},
        {Json::array({row("2026-03-05", 90)}), 2},
        {Json::array({row("2026-03-05", 30)}), 0},
        {Json::array({row("2026-03-05", 31.9)}), 1},
        // A row lasts from no time to its whole day; a hand-edited one beyond that is left out.
        {Json::array({row("2026-03-05", 86400), row("2026-03-05", 86400.9)}), 2880},
        {Json::array({row("2026-03-05", 86401), row("2026-03-05", 60)}), 1},
        {Json::array({row("2026-03-05", 9e18), row("2026-03-05", 9e18)}), 0},
        {Json::array({row("2026-03-05", std::numeric_limits<std::int64_t>::max()), row("2026-03-05", 60)}),
         1},
        {Json::array({row("2026-03-05", std::numeric_limits<std::uint64_t>::max()), row("2026-03-05", 60)}),
         1},
        {Json::array({row("2026-03-05", "-1"), row("2026-03-05", -0.5), row("2026-03-05", 120)}), 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(store_with(c.activity).activity_summary()["todayMinutes"], c.minutes) << c.activity.dump();
    }
    // One bad row lies on today and one on yesterday, so if they marked their days the streak
    // would be 2.
    const Json left_out =
        store_with(Json::array({row("2026-03-05", -30), row("2026-03-04", 86401)})).activity_summary();
    EXPECT_EQ(left_out["streak"], 0) << "a row left out marks no day";
    EXPECT_EQ(left_out["recent"], Json::object());
}

TEST_F(ActivitySummaryTest, WeekRunsFromMondayToSunday) {
    // The week of Thursday 5 March runs from the 2nd to the 8th. The 8th counts although it is
    // still ahead of the clock; the 1st, a Sunday, belongs to the week before.
    const Json activity = Json::array({row("2026-03-02"), row("2026-03-05"), row("2026-03-08"), row("2026-03-01")});
    std::vector<bool> complete;
    const Json summary = store_with(activity).activity_summary();
    for (const Json& cell : summary["week"]) {
        complete.push_back(cell["complete"]);
    }
    EXPECT_EQ(complete, (std::vector<bool>{true, false, false, true, false, false, true}));

    // Late on Sunday the first cell must still be Monday the 2nd; a week already moved on to the
    // 9th would show it incomplete.
    now_ = std::chrono::sys_days{std::chrono::year{2026} / 3 / 8} + 20h;  // the Sunday
    EXPECT_EQ(store_with(activity).activity_summary()["week"][0]["complete"], true);
}

TEST_F(ActivitySummaryTest, RowsWithoutADayCountForNothing) {
    // The time "9" would sort after a real one as text, so this row would become the recent one if
    // it were let through.
    const Json activity = Json::array({Json{{"day", ""}, {"durationSeconds", 600}, {"practicedAt", "9"}},
                                       Json{{"durationSeconds", 600}}, Json("not a row"), Json::array()});
    const Json summary = store_with(activity).activity_summary();
    EXPECT_EQ(summary["todayMinutes"], 0);
    EXPECT_EQ(summary["recent"], Json::object());
}

TEST_F(ActivitySummaryTest, RecentIsTheLatestRowTheEarlierOnEqualTimes) {
    // The durations only tell the rows apart. Rows 2 and 3 share the latest time and the earlier
    // of them wins, so a later row must be strictly newer to replace it. The last row is
    // yesterday's: place in the log alone does not decide.
    const Json activity = Json::array({row("2026-03-05", 1, "2026-03-05T10:00:00+00:00"),
                                       row("2026-03-05", 2, "2026-03-05T11:00:00+00:00"),
                                       row("2026-03-05", 3, "2026-03-05T11:00:00+00:00"),
                                       row("2026-03-04", 4, "2026-03-04T23:00:00+00:00")});
    EXPECT_EQ(store_with(activity).activity_summary()["recent"]["durationSeconds"], 2);
}

TEST_F(ActivitySummaryTest, LocalTimesFollowDaylightSavingAndRecencyFollowsTheInstant) {
    // In a POSIX zone string the sign is reversed, so CET-1 is one hour ahead of UTC. Daylight
    // saving ends on the last Sunday of October at 03:00 local time.
    use_zone("CET-1CEST,M3.5.0,M10.5.0/3");
    auto store = store_with(Json::array());
    // The clocks go back from 03:00 CEST to 02:00 CET on 2026-10-25.
    now_ = std::chrono::sys_days{std::chrono::year{2026} / 10 / 25} + 30min;
    store.record_full_playthrough("before", 1, 50);
    EXPECT_EQ(store.last_practiced("before"), "2026-10-25T02:30:00+02:00");
    // 00:30 UTC was 02:30 in summer time; 01:10 UTC is 02:10 in winter time. The later round thus
    // has the smaller local time, and comparing the texts without their offsets would pick
    // "before" as the recent one.
    now_ += 40min;
    store.record_full_playthrough("after", 1, 50);
    EXPECT_EQ(store.last_practiced("after"), "2026-10-25T02:10:00+01:00");
    EXPECT_EQ(store.activity_summary()["recent"]["lessonId"], "after");
}

TEST_F(ActivitySummaryTest, AZoneChangeAppliesToTheNextRecordingAndToToday) {
    auto store = store_with(Json::array());
    now_ = THURSDAY + 23h + 30min;
    store.record_full_playthrough("in-utc", 1, 50);
    // Ten minutes on it is 23:40 UTC, which is 08:40 on Friday the 6th in Tokyo. The first round
    // keeps the time and day it was stored with.
    use_zone("JST-9");
    now_ += 10min;
    store.record_full_playthrough("in-tokyo", 1, 50);
    EXPECT_EQ(store.last_practiced("in-utc"), "2026-03-05T23:30:00+00:00");
    EXPECT_EQ(store.last_practiced("in-tokyo"), "2026-03-06T08:40:00+09:00");
    const Json summary = store.activity_summary();
    EXPECT_EQ(summary["recent"]["lessonId"], "in-tokyo");
    EXPECT_EQ(summary["recent"]["day"], "2026-03-06");
    // Friday is today and the stored Thursday is yesterday, so two rounds ten minutes apart make a
    // streak of two days.
    EXPECT_EQ(summary["streak"], 2);
    EXPECT_EQ(summary["week"][4]["complete"], true);  // Friday in Tokyo
}

// However many rounds a day brings, the log keeps every day of a month of
// practice, today's minutes and the latest round, and today's rounds their
// own rows; each round still counts once in its section. Rounds run from
// 08:00 to 22:00 local time, so that in a zone away from UTC a local day
// spans two UTC dates.
TEST_F(ActivitySummaryTest, AMonthOfManyShortRoundsKeepsItsStreakWeekAndMinutes) {
    constexpr int DAYS = 30;
    constexpr double ROUND_SECONDS = 15.0;
    constexpr auto FIRST_ROUND = 8h;
    constexpr auto PRACTICE_HOURS = 14h;
    struct Case {
        std::string zone;
        std::chrono::hours utc_offset;
        int rounds_a_day;
        int today_minutes;
    };
    // At 15 seconds a round, 12, 60 and 200 rounds make 3, 15 and 50 minutes. The first case stays
    // within the log's limit with 360 rows; the others, with 1800 and 6000, force merging.
    const Case cases[] = {{"UTC", 0h, 12, 3}, {"JST-9", 9h, 60, 15}, {"EST5", -5h, 200, 50}};
    const std::vector<bool> through_thursday{true, true, true, true, false, false, false};
    for (const auto& c : cases) {
        use_zone(c.zone);
        auto store = store_with(Json::array());
        std::string last_lesson;
        for (int day = DAYS - 1; day >= 0; --day) {
            // Local midnight as a UTC instant: the offset is subtracted, so for +9 hours it falls
            // at 15:00 UTC on the day before.
            const auto local_midnight = std::chrono::sys_seconds{THURSDAY - std::chrono::days{day}} - c.utc_offset;
            for (int round = 0; round < c.rounds_a_day; ++round) {
                // The hours become seconds before the division, which would otherwise cut the
                // steps to whole hours. With 200 rounds they are 50400 / 200 = 252 seconds apart.
                now_ = local_midnight + FIRST_ROUND + std::chrono::seconds{PRACTICE_HOURS} * round / c.rounds_a_day;
                last_lesson = round % 2 == 0 ? "minuet" : "gavotte";
                store.record(last_lesson, 0, 1, 80, 80, ROUND_SECONDS, last_lesson);
            }
        }
        store.flush();
        const Json saved = Json::parse(std::ifstream(file_));
        EXPECT_LE(saved["activity"].size(), ACTIVITY_LOG_LIMIT) << c.zone;
        // The earlier days made room: today's rounds keep their own rows.
        const auto today =
            std::count_if(saved["activity"].begin(), saved["activity"].end(), [](const Json& row) {
                // A row that took in another would hold 30 seconds or more, so counting rows of
                // exactly 15 finds the unmerged ones.
                return row["day"] == "2026-03-05" && row["durationSeconds"] == ROUND_SECONDS;
            });
        EXPECT_EQ(today, c.rounds_a_day) << c.zone;
        // Two lessons take turns, so each gets half the rounds. The last case expects 3000
        // attempts, more than the log has rows: section counts do not depend on the log.
        EXPECT_EQ(saved["lessons"]["minuet"]["sections"]["0"]["attempts"], DAYS * c.rounds_a_day / 2) << c.zone;
        for (const Json& summary :
             {store.activity_summary(), CourseProgressStore(file_, [this] { return now_; }).activity_summary()}) {
            EXPECT_EQ(summary["streak"], DAYS) << c.zone;
            EXPECT_EQ(summary["todayMinutes"], c.today_minutes) << c.zone;
            std::vector<bool> complete;
            for (const Json& cell : summary["week"]) {
                complete.push_back(cell["complete"]);
            }
            EXPECT_EQ(complete, through_thursday) << c.zone;
            EXPECT_EQ(summary["recent"]["lessonId"], last_lesson) << c.zone;
            EXPECT_EQ(summary["recent"]["day"], "2026-03-05") << c.zone;
        }
    }
}

// A file of a full log of single rounds, as earlier versions wrote it, keeps
// its figures and its rows as it is read, and the next round, which takes the
// log past its limit, merges only its two oldest rounds.
TEST_F(ActivitySummaryTest, AFullLogOfSingleRoundsKeepsItsFiguresPastTheLimit) {
    constexpr int DAYS = 5;
    constexpr int ROUNDS_A_DAY = static_cast<int>(ACTIVITY_LOG_LIMIT) / DAYS;
    Json activity = Json::array();
    for (int day = DAYS - 1; day >= 0; --day) {
        const std::chrono::year_month_day date{THURSDAY - std::chrono::days{day}};
        for (int round = 0; round < ROUNDS_A_DAY; ++round) {
            // The minutes are padded to two digits. The last of the 200 rounds is at 13:19, before
            // the new round at 14:00.
            const auto minutes =
                std::to_string(10 + round / 60) + ":" + (round % 60 < 10 ? "0" : "") + std::to_string(round % 60);
            activity.push_back({{"lessonId", "minuet"},
                                {"title", "Minuet"},
                                {"contentType", "lesson"},
                                {"activityType", "targeted-practice"},
                                {"practicedAt", date_text(date) + "T" + minutes + ":00+00:00"},
                                {"day", date_text(date)},
                                {"durationSeconds", 15}});
        }
    }
    // 200 rounds of 15 seconds make 50 minutes. The log begins on Sunday the 1st, which counts for
    // the streak of 5 but not for this week's cells. The new round adds a quarter of a minute,
    // which rounds away, so the same figures hold after it.
    const Json figures = Json::parse(R"({"todayMinutes": 50, "streak": 5, "week": [
        {"label": "M", "complete": true}, {"label": "T", "complete": true}, {"label": "W", "complete": true},
        {"label": "T", "complete": true}, {"label": "F", "complete": false}, {"label": "S", "complete": false},
        {"label": "S", "complete": false}]})");
    const auto without_recent = [](Json summary) {
        summary.erase("recent");
        return summary;
    };
    auto store = store_with(activity);
    EXPECT_EQ(without_recent(store.activity_summary()), figures);
    EXPECT_EQ(store.activity_summary()["recent"], activity.back());

    now_ = THURSDAY + 14h;
    store.record("minuet", 0, 1, 90, 80, 15, "Minuet");
    store.flush();
    // The one row too many goes into the first day's second round; the
    // rest, the new round too, keep their own rows.
    const Json saved = Json::parse(std::ifstream(file_))["activity"];
    ASSERT_EQ(saved.size(), ACTIVITY_LOG_LIMIT);
    EXPECT_EQ(saved.front()["durationSeconds"], 30);
    EXPECT_EQ(saved.front()["practicedAt"], activity[1]["practicedAt"]) << "the later time";
    // One merged row, 998 untouched ones and the new round make up the 1000.
    EXPECT_EQ(Json(saved.begin() + 1, saved.end() - 1), Json(activity.begin() + 2, activity.end()));
    for (const Json& summary :
         {store.activity_summary(), CourseProgressStore(file_, [this] { return now_; }).activity_summary()}) {
        EXPECT_EQ(without_recent(summary), figures);
        EXPECT_EQ(summary["recent"]["practicedAt"], "2026-03-05T14:00:00+00:00");
        EXPECT_EQ(summary["recent"]["durationSeconds"], 15);
    }
}

// Rows of a log for the merging rule: a day, a lesson, seconds, and the time
// that orders the rows of a group.
Json round_row(const std::string& day, const std::string& lesson, std::int64_t seconds,
               const std::string& at = "") {
    Json row{{"lessonId", lesson}, {"activityType", "targeted-practice"}, {"durationSeconds", seconds}};
    if (!day.empty()) {
        row["day"] = day;
        row["practicedAt"] = day + "T" + (at.empty() ? "10:00:00" : at) + "+00:00";
    }
    return row;
}

// Merging stops as soon as the log fits, takes the oldest day (by date, not
// by place in the log) first and the next day only when the first has no
// more rows to merge, never merges other lessons nor past a day's seconds,
// and leaves rows without a day; a log that still does not fit stays so.
TEST(ActivityLogMergeTest, TheOldestRowsMergeOnlyUntilTheLogFits) {
    const Json d1a = round_row("2026-03-01", "a", 60, "09:00:00");
    const Json d1a2 = round_row("2026-03-01", "a", 60, "11:00:00");
    const Json d1a3 = round_row("2026-03-01", "a", 60, "12:00:00");
    const Json d1b = round_row("2026-03-01", "b", 60);
    const Json d2a = round_row("2026-03-02", "a", 60, "09:00:00");
    const Json d2a2 = round_row("2026-03-02", "a", 60, "11:00:00");
    const Json undated = round_row("", "a", 60);
    const auto with_seconds = [](Json row, std::int64_t seconds) {
        row["durationSeconds"] = seconds;
        return row;
    };
    // Joined with a 60 second round this one would pass the most a row may hold by 30 seconds, so
    // it has to stay alone while the two shorter rounds merge.
    const Json long_round = round_row("2026-03-01", "a", MAX_ACTIVITY_SECONDS - 30, "08:00:00");
    struct Case {
        std::string what;
        Json log;
        std::size_t limit;
        Json merged;
    };
    // A merged row takes the place and time of the later round and the sum of both: d1a and d1a2
    // become d1a2 with 120 seconds. In the fourth case five rows must become three; the first day
    // can give up only one, since "b" has no partner, so the next day gives the other. In the last
    // case nothing may merge, and the log keeps four rows against a limit of two.
    const std::vector<Case> cases = {
        {"within the limit", Json::array({d1a, d1a2}), 2, Json::array({d1a, d1a2})},
        {"one too many", Json::array({d1a, d1a2, d1a3}), 2, Json::array({with_seconds(d1a2, 120), d1a3})},
        {"oldest day first", Json::array({d2a, d2a2, d1a, d1b, d1a2}), 4,
         Json::array({d2a, d2a2, d1b, with_seconds(d1a2, 120)})},
        {"the next day once the first is merged", Json::array({d1a, d1b, d1a2, d2a, d2a2}), 3,
         Json::array({d1b, with_seconds(d1a2, 120), with_seconds(d2a2, 120)})},
        {"not past a day's seconds", Json::array({long_round, d1a, d1a2}), 2,
         Json::array({long_round, with_seconds(d1a2, 120)})},
        {"other lessons and undated rows stay", Json::array({undated, d1a, d1b, undated}), 2,
         Json::array({undated, d1a, d1b, undated})},
    };
    for (const Case& c : cases) {
        // merge_oldest_rows changes the array in place, so it works on a copy.
        Json log = c.log;
        merge_oldest_rows(log, c.limit);
        EXPECT_EQ(log, c.merged) << c.what;
    }
}

TEST_F(ActivitySummaryTest, LastPracticedIsEmptyUntilTheLessonIsPlayed) {
    auto store = store_with(Json::array());
    EXPECT_EQ(store.last_practiced("never"), "");
    store.record_full_playthrough("once", 1, 70);
    EXPECT_EQ(store.last_practiced("once"), "2026-03-05T12:00:00+00:00");
}

TEST_F(ActivitySummaryTest, PlayerStateIsStoredWholeAndReadAsAnObject) {
    std::ofstream(file_) << R"({"lessons": {}, "player": [1, 2]})";
    CourseProgressStore store(file_, [this] { return now_; });
    EXPECT_EQ(store.player_state(), Json::object());
    // The position is kept as given, even past the end of the piece.
    const Json stored = store.record_player_state("/l/a.mxl", "A", "Bach", 200, 120);
    EXPECT_EQ(stored, Json::parse(R"({"path": "/l/a.mxl", "title": "A", "creator": "Bach",
        "position": 200.0, "duration": 120.0})"));
    // A position that is not a number and a negative duration are both stored as 0; the duration
    // is checked after a reload.
    EXPECT_EQ(store.record_player_state("/l/a.mxl", "A", "", std::nan(""), -1)["position"], 0.0);
    store.flush();
    EXPECT_EQ(CourseProgressStore(file_).player_state()["duration"], 0.0);
}

}  // namespace
}  // namespace cantaro::practice
