// The transport buttons without a score: practice mode, play and pause,
// seeks, jumps and the beginning, in UI-only mode and over the coordinator.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <tuple>

#include "bridge_test_support.hpp"
#include "coordinated_bridge_fixture.hpp"

namespace cantaro::qt::test_support {
namespace {

using app::test_support::practice_lesson;
using app::test_support::SECONDS_PER_MEASURE;

// Measures 3 and 4 of the practice lesson: 8 to 16 seconds, picked while
// the first lesson section was selected.
const LessonSection MIDDLE_RANGE{
    .index = 0, .start_time = 8.0, .end_time = 16.0, .start_measure = 3, .end_measure = 4};

// The last note of the six-measure practice lesson ends here.
constexpr double LESSON_DURATION = 5 * SECONDS_PER_MEASURE + 1.0;

// A stand-in for a stopped round's coaching question.
PendingPracticeFeedback some_pending_feedback() {
    // One shared assessment serves both as the question's subject and as its only round, so a test
    // can recognise the planted question later by pointer identity.
    auto round = std::make_shared<const PracticeAssessment>();
    return {round, {round}};
}

// The filter for log.only(), which drops any signal not named here. The order of this list carries
// no meaning: expected lists follow the order of emission, which is why
// practiceCoachPromptChanged, sixth here, comes first when practice mode is left.
const QStringList TRANSPORT_SIGNALS{
    "practiceModeChanged", "practiceActiveChanged", "practiceTransportChanged",
    "cursorChanged",       "scoreNavigationReset",  "practiceCoachPromptChanged",
    "statusChanged"};

// Drives a bridge that is given just a practice clock, so the clock itself shows what each button
// did. Time stands still unless a test assigns `now`, which is what makes exact comparisons of
// positions possible.
class LocalTransportTest : public BridgeTest {
protected:
    // Puts the lesson straight into the bridge's fields, without going through a lesson choice.
    // _set_lesson_notes() takes the lesson just stored, so that assignment comes first.
    void load() {
        bridge->_lesson = std::make_shared<const MidiLesson>(practice_lesson());
        bridge->_set_lesson_notes(bridge->_lesson);
    }

    // Sets the two fields a round needs without calling togglePractice(), which would select the
    // whole lesson instead of this range.
    void practise_middle_range() {
        bridge->_practice_mode = true;
        bridge->_custom_practice_section = MIDDLE_RANGE;
    }

    // The declaration order matters: the clock's lambda reads `now`, and the bridge is built from
    // the clock. Destruction runs the other way, so the bridge goes before the clock and the clock
    // before the value it reads.
    std::atomic<double> now{0.0};
    std::shared_ptr<PracticeClock> clock = std::make_shared<PracticeClock>([this] { return now.load(); });
    std::unique_ptr<BridgeProbe> bridge = make_bridge({.practice_clock = clock});
};

TEST_F(LocalTransportTest, WithoutALessonOnlyPracticeModeSaysWhyAndAPendingAnalysisSilencesEvenThat) {
    SignalLog log(*bridge);
    bridge->togglePracticePlayback();
    bridge->seekPractice(3.0);
    bridge->jumpPractice(1.0);
    bridge->goToBeginning();
    EXPECT_TRUE(log.names().isEmpty());
    bridge->togglePractice();
    EXPECT_EQ(bridge->status(), "Choose a lesson first");
    EXPECT_EQ(log.names(), QStringList{"statusChanged"});

    log.clear();
    // The flag stands for a running analysis. With it set, the call that has just produced a
    // message returns without any signal.
    bridge->_waiting_for_speech_start = true;
    bridge->togglePractice();
    EXPECT_TRUE(log.names().isEmpty());
}

TEST_F(LocalTransportTest, PracticeModeEndsThePreviewSelectsTheWholeLessonAndLeavingDropsTheCoachQuestion) {
    load();
    bridge->togglePracticePlayback();
    // Moves the running preview to 5 s, so the zero positions checked below prove a rewind and not
    // merely a clock that never left the start.
    now = 5.0;
    SignalLog log(*bridge);
    bridge->togglePractice();
    EXPECT_TRUE(bridge->practiceMode());
    EXPECT_FALSE(bridge->_preview_active);
    EXPECT_TRUE(bridge->fullPlaythroughSelected());
    EXPECT_FALSE(clock->is_running());
    EXPECT_EQ(clock->position(), 0.0);
    EXPECT_EQ(bridge->transportPosition(), 0.0);
    EXPECT_EQ(bridge->status(), "Full lesson assessment ready - press Play to begin");
    EXPECT_EQ(log.only(TRANSPORT_SIGNALS),
              (QStringList{"practiceModeChanged", "practiceTransportChanged", "cursorChanged", "statusChanged"}));

    // Entering practice mode rewound the clock, leaving it must not. The clock is put at 3 s so
    // that the difference shows.
    clock->seek(3.0);
    bridge->_pending_practice_feedback = some_pending_feedback();
    log.clear();
    bridge->togglePractice();
    EXPECT_FALSE(bridge->practiceMode());
    EXPECT_FALSE(bridge->_custom_practice_section);
    EXPECT_FALSE(bridge->_pending_practice_feedback);
    EXPECT_EQ(clock->position(), 3.0);
    EXPECT_EQ(bridge->status(), "Practice mode off");
    EXPECT_EQ(log.only(TRANSPORT_SIGNALS),
              (QStringList{"practiceCoachPromptChanged", "practiceModeChanged", "practiceTransportChanged",
                           "cursorChanged", "statusChanged"}));

    // Both flags are set by hand to imitate a round in progress. Leaving is then refused with a
    // message, and practice mode stays on.
    bridge->_practice_mode = true;
    bridge->_practice_active = true;
    bridge->togglePractice();
    EXPECT_EQ(bridge->status(), "Press Stop before leaving practice mode");
    EXPECT_TRUE(bridge->practiceMode());
}

TEST_F(LocalTransportTest, ThePreviewStartsOverAtTheEndThenPausesAndResumes) {
    load();
    // At 21 s, the lesson's end, there is nothing left to play, so Play has to rewind first. `now`
    // does not move, so the position right after the start is exactly 0.
    clock->seek(LESSON_DURATION);
    SignalLog log(*bridge);
    bridge->togglePracticePlayback();
    EXPECT_TRUE(bridge->transportActive());
    EXPECT_TRUE(clock->is_running());
    EXPECT_EQ(clock->position(), 0.0);
    EXPECT_EQ(log.only(TRANSPORT_SIGNALS), (QStringList{"practiceTransportChanged", "statusChanged"}));

    now = 2.0;
    bridge->togglePracticePlayback();
    EXPECT_TRUE(bridge->transportPaused());
    EXPECT_FALSE(clock->is_running());
    bridge->togglePracticePlayback();
    EXPECT_FALSE(bridge->transportPaused());
    EXPECT_TRUE(clock->is_running());
}

TEST_F(LocalTransportTest, SeeksStayWithinTheLessonOrMeasureFromThePractisedRange) {
    load();
    struct Case {
        bool practice_mode;
        bool round;
        double requested;
        double position;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const auto& item : std::vector<Case>{{false, false, -3.0, 0.0},
                                              {false, false, 45.0, LESSON_DURATION},
                                              {false, false, 7.5, 7.5},
                                              {true, false, 2.5, 10.5},
                                              {true, false, 9.0, 16.0},
                                              {true, true, -1.0, 8.0},
                                              {true, true, 2.5, 10.5}}) {
        bridge->_practice_mode = item.practice_mode;
        // The range is set in every case, also outside practice mode. The first three cases thus
        // show that the mode decides how a request is read, not the mere presence of a range.
        bridge->_custom_practice_section = MIDDLE_RANGE;
        bridge->_practice_active = item.round;
        SignalLog log(*bridge);
        bridge->seekPractice(item.requested);
        EXPECT_EQ(clock->position(), item.position) << item.requested;
        // The bridge reports the absolute lesson time, even where the request was relative to the
        // range.
        EXPECT_EQ(bridge->transportPosition(), item.position);
        EXPECT_EQ(log.only(TRANSPORT_SIGNALS), (QStringList{"practiceTransportChanged", "cursorChanged"}));
    }
    SignalLog log(*bridge);
    // NaN compares false with both limits, so clamping alone would not catch it. The request must
    // be dropped before it reaches the clock, and without a signal.
    bridge->seekPractice(nan);
    EXPECT_TRUE(log.names().isEmpty());

    bridge->_practice_active = false;
    bridge->_practice_mode = false;
    // A jump is relative to the current position: 3 - 5 = -2, which is held at 0.
    clock->seek(3.0);
    bridge->jumpPractice(-5.0);
    EXPECT_EQ(clock->position(), 0.0);
}

TEST_F(LocalTransportTest, ALocalRoundRunsTheClockOverItsRangeAtThePracticeSpeed) {
    load();
    practise_middle_range();
    // At half speed, 2 s of real time are 1 s of the lesson. From the range start at 8 s the clock
    // therefore reads 9 s below.
    bridge->_practice_speed = 0.5;
    SignalLog log(*bridge);
    bridge->togglePracticePlayback();
    EXPECT_TRUE(bridge->practiceActive());
    EXPECT_EQ(bridge->status(), "Practice round started");
    now = 2.0;
    EXPECT_EQ(clock->position(), 9.0);
    EXPECT_EQ(log.only({"practiceMetricsChanged", "practiceActiveChanged", "practiceTransportChanged",
                        "statusChanged"}),
              (QStringList{"practiceMetricsChanged", "practiceActiveChanged", "practiceTransportChanged",
                           "statusChanged"}));

    // The button that pauses a preview ends a round in practice mode: the round is no longer
    // active and the clock stands still.
    bridge->togglePracticePlayback();
    EXPECT_FALSE(bridge->practiceActive());
    EXPECT_FALSE(clock->is_running());
    EXPECT_EQ(bridge->status(), "Practice round stopped");

    // A pending analysis holds the round back.
    bridge->_waiting_for_speech_start = true;
    bridge->togglePracticePlayback();
    EXPECT_FALSE(bridge->practiceActive());
}

TEST_F(LocalTransportTest, BackToTheBeginningStopsThePreviewAlsoWhileAnAnalysisIsPending) {
    load();
    bridge->togglePracticePlayback();
    now = 5.0;
    // The same flag that keeps a round from starting must not block the way back, otherwise a
    // running preview could not be rewound during an analysis.
    bridge->_waiting_for_speech_start = true;
    SignalLog log(*bridge);
    bridge->goToBeginning();
    EXPECT_FALSE(clock->is_running());
    EXPECT_EQ(clock->position(), 0.0);
    EXPECT_FALSE(bridge->_preview_active);
    EXPECT_EQ(bridge->transportPosition(), 0.0);
    EXPECT_EQ(bridge->status(), "Returned to beginning");
    EXPECT_EQ(log.only(TRANSPORT_SIGNALS), (QStringList{"practiceTransportChanged", "cursorChanged",
                                                        "scoreNavigationReset", "statusChanged"}));
}

// With the audio runtime: the buttons call the coordinator.
class CoordinatedTransportTest : public CoordinatedBridgeTest {
protected:
    // The base class sets up first, because activate() and the bridge are used right after it. The
    // bridge gets the very lesson that activate() returns, so both sides begin with the same one.
    void SetUp() override {
        CoordinatedBridgeTest::SetUp();
        bridge->_lesson = activate();
        bridge->_set_lesson_notes(bridge->_lesson);
    }

    // Starts a round on `range` in practice mode and lets the count-in pass.
    void start_round(const LessonSection& range = MIDDLE_RANGE) {
        // Goes through the bridge's own Play button, so the round starts the way a user starts it.
        // The mode and the range must be in place before the call, or the bridge takes it for
        // listening or asks for measures.
        bridge->_practice_mode = true;
        bridge->_custom_practice_section = range;
        bridge->togglePracticePlayback();
        // A failed ASSERT in a helper leaves only the helper, not the test that called it. The
        // bridge's status is printed because it holds the reason why a start was refused.
        ASSERT_TRUE(bridge->practiceActive()) << bridge->status().toStdString();
        // One beat more than the count-in is run, since the round begins after the last counted
        // beat. The clock is then waited for instead of being expected to run at once.
        run_beats(state->practice_count_in_count() + 1);
        ASSERT_TRUE(wait_until([&] { return clock->is_running(); }));
    }

    // Moves the running clock to `position`.
    void play_to(double position) { set_time(now.load() + position - clock->position()); }
};

TEST_F(CoordinatedTransportTest, ListeningStartsPausesAndResumesThroughTheCoordinator) {
    // Three presses of one button: start, pause, resume. A paused playback still counts as active,
    // so `active` stays true throughout and only `paused` changes.
    for (const auto& [active, paused] :
         std::vector<std::pair<bool, bool>>{{true, false}, {true, true}, {true, false}}) {
        SignalLog log(*bridge);
        bridge->togglePracticePlayback();
        EXPECT_EQ(state->playback_active(), active);
        EXPECT_EQ(state->playback_paused(), paused);
        // Compares just the last two signals. What is emitted before them may differ between
        // starting, pausing and resuming.
        EXPECT_EQ(log.only(TRANSPORT_SIGNALS).mid(log.only(TRANSPORT_SIGNALS).size() - 2),
                  (QStringList{"practiceTransportChanged", "statusChanged"}));
    }
}

TEST_F(CoordinatedTransportTest, ARoundNeedsARangeAndALessonInTheCoordinator) {
    bridge->_practice_mode = true;
    SignalLog log(*bridge);
    // No range has been chosen yet, so the bridge answers by itself with a single status message
    // and the round is never marked active.
    bridge->togglePracticePlayback();
    EXPECT_EQ(bridge->status(), "Tap the start and end measures first");
    EXPECT_EQ(log.names(), QStringList{"statusChanged"});

    // Only the coordinator loses its lesson; the bridge still holds its own. With a range set, the
    // request passes the bridge's check and is turned down by the coordinator, and the bridge has
    // to take that refusal back to an inactive state.
    coordinator->unload_lesson();
    bridge->_custom_practice_section = MIDDLE_RANGE;
    log.clear();
    bridge->togglePracticePlayback();
    EXPECT_FALSE(bridge->practiceActive());
    EXPECT_EQ(bridge->status(), "Choose a lesson first");
    const auto order = log.only(TRANSPORT_SIGNALS);
    // Checks the signals from practiceActiveChanged onwards, so earlier ones are not pinned down.
    EXPECT_EQ(order.mid(order.indexOf("practiceActiveChanged")),
              (QStringList{"practiceActiveChanged", "practiceTransportChanged", "statusChanged"}));
}

TEST_F(CoordinatedTransportTest, AStopBeforeTheFirstNoteWasDueKeepsNothingAndLeavesAnOlderQuestion) {
    // During the count-in, and 0.1 s into the round with nothing played (its first note, at the range's
    // start, is due once the beginner's 0.3 s have passed).
    for (const bool counted_in : {false, true}) {
        SCOPED_TRACE(counted_in ? "0.1 s into the round" : "during the count-in");
        if (counted_in) {
            start_round();
            // The clock stands at 8.1 s, still before 8.3 s, when the first note would be due.
            play_to(MIDDLE_RANGE.start_time + 0.1);
        } else {
            bridge->_practice_mode = true;
            bridge->_custom_practice_section = MIDDLE_RANGE;
            bridge->togglePracticePlayback();
            ASSERT_TRUE(state->practice_counting_in());
        }
        // Planted once the round is under way, so only the stop that follows could remove or
        // replace it.
        bridge->_pending_practice_feedback = some_pending_feedback();
        // Keeps the pointer, so the later comparison asks for the same object and not merely an
        // equal one.
        const auto older = bridge->_pending_practice_feedback->assessment;
        SignalLog log(*bridge);
        bridge->togglePracticePlayback();
        EXPECT_FALSE(bridge->practiceActive());
        EXPECT_EQ(bridge->status(), "Practice stopped before the first note - nothing recorded");
        EXPECT_TRUE(coordinator->practice_rounds().empty());
        EXPECT_EQ(bridge->_pending_practice_feedback->assessment, older);
        EXPECT_EQ(log.count("practiceCoachPromptChanged"), 0);
    }
}

TEST_F(CoordinatedTransportTest, AStopInTheCountdownAsksAboutTheKeptRoundAndHoldsTheRange) {
    start_round();
    play_to(MIDDLE_RANGE.end_time);
    // Ending the round through the coordinator keeps it and opens the countdown to the next one.
    // The stop below thus falls between two rounds, and the question must be about the finished
    // one, since the next has not begun.
    coordinator->complete_practice_round();
    ASSERT_EQ(bridge->practiceCountdown(), 3);
    SignalLog log(*bridge);
    bridge->togglePracticePlayback();
    ASSERT_TRUE(bridge->_pending_practice_feedback);
    EXPECT_EQ(bridge->_pending_practice_feedback->rounds.size(), 1U);
    EXPECT_EQ(bridge->_pending_practice_feedback->assessment, coordinator->practice_rounds().back());
    EXPECT_EQ(bridge->status(), "Targeted practice stopped - analyse with AI Coach?");
    const auto order = log.only(TRANSPORT_SIGNALS);
    // The question is announced before the round is reported as inactive, so whoever reacts to
    // practiceActiveChanged already finds it there.
    EXPECT_EQ(order.mid(order.indexOf("practiceCoachPromptChanged")),
              (QStringList{"practiceCoachPromptChanged", "practiceActiveChanged", "practiceTransportChanged",
                           "statusChanged"}));

    // The question belongs to this range until it is answered.
    log.clear();
    // Both calls would normally change the selection. While the question is open they do nothing
    // and emit nothing, which keeps the range and the question together.
    bridge->selectPracticeSection(0);
    bridge->resetPracticeSelection();
    EXPECT_TRUE(log.names().isEmpty());
    EXPECT_EQ(bridge->_custom_practice_section, MIDDLE_RANGE);
}

// The same rule as for local seeks, now with the coordinator's clock: 8 + 2.5 = 10.5, and 8 + 9 =
// 17 is held at 16. Time stands still between the calls, so the running clock can be compared
// exactly.
TEST_F(CoordinatedTransportTest, SeeksInARoundStayInItsRangeAndWaitForTheCountdown) {
    start_round();
    for (const auto& [requested, position] :
         std::vector<std::pair<double, double>>{{2.5, 10.5}, {9.0, 16.0}}) {
        bridge->seekPractice(requested);
        EXPECT_EQ(clock->position(), position);
        EXPECT_EQ(bridge->transportPosition(), position);
    }
    coordinator->complete_practice_round();
    ASSERT_EQ(bridge->practiceCountdown(), 3);
    SignalLog log(*bridge);
    // Between two rounds there is no position to move, so the request is dropped without a signal.
    bridge->seekPractice(1.0);
    EXPECT_TRUE(log.names().isEmpty());
}

TEST_F(CoordinatedTransportTest, APausedRoundResumedAtItsEndStartsFromItsRangeStart) {
    // A round on the second lesson section, paused outside practice mode.
    bridge->selectPracticeSection(1);
    // Started directly on the coordinator, because the bridge's button would need practice mode,
    // and in that mode the next press would stop the round instead of pausing it.
    ASSERT_TRUE(coordinator->start_practice(1));
    run_beats(state->practice_count_in_count() + 1);
    ASSERT_TRUE(wait_until([&] { return clock->is_running(); }));
    // Stands at 15.995 s, so close to the end that a resume would have only 5 ms left. The bridge
    // treats this as the end and goes back to 8 s.
    play_to(MIDDLE_RANGE.end_time - 0.005);
    bridge->togglePracticePlayback();
    ASSERT_TRUE(bridge->practicePaused());
    bridge->togglePracticePlayback();
    EXPECT_FALSE(bridge->practicePaused());
    EXPECT_EQ(clock->position(), MIDDLE_RANGE.start_time);
}

TEST_F(CoordinatedTransportTest, BackToTheBeginningRestartsARoundWithACountIn) {
    start_round();
    play_to(12.0);
    bridge->goToBeginning();
    // The restart counts in again instead of jumping back in mid-flow. During this count-in the
    // bridge reports 0, not the range's start at 8 s.
    EXPECT_TRUE(state->practice_counting_in());
    EXPECT_EQ(bridge->status(), "Restarting practice section");
    EXPECT_EQ(bridge->transportPosition(), 0.0);
}

// Rounds and full-lesson runs of a lesson the catalog lists.
class FullLessonRunTest : public CoordinatedTransportTest {
protected:
    void SetUp() override {
        // Calls the outermost fixture's set-up and skips the two between, because this class makes
        // its own bridge with a list of lesson files. The catalog has to be on disk before that
        // bridge is built.
        CoordinatorTest::SetUp();
        const auto lessons = directory.path() / "lessons";
        std::filesystem::create_directories(lessons);
        std::ofstream(lessons / "catalog.json")
            << R"({"courses": [{"id": "basics", "lessons": [{"source": "etude.musicxml", "title": "Étude"}]}]})";
        // Creates an empty file, which is enough here: the notes come from practice_lesson(), and
        // only the path has to exist.
        std::ofstream{lessons / "etude.musicxml"};
        bridge = make_bridge(nullptr, {lessons / "etude.musicxml"});
        auto lesson = practice_lesson();
        // The path ties the built-in notes to the file named in the catalog. Progress is then
        // found under "etude", the file's name without its extension.
        lesson.source_path = lessons / "etude.musicxml";
        bridge->_lesson = coordinator->activate_loaded_lesson(lesson.source_path,
                                                              std::make_shared<const MidiLesson>(lesson));
        bridge->_set_lesson_notes(bridge->_lesson);
    }

    // Runs the full lesson choice to `before_end` seconds before its end,
    // its first note played.
    void play_until_before_end(double before_end) {
        // Selected before start_round(), which then sets the same section as the practised range,
        // so the run counts as a full playthrough and not as a targeted round.
        bridge->_select_full_playthrough();
        start_round(*bridge->_full_playthrough_section());
        // Key 61 is the note of measure 1. Without a key pressed, a stopped round is dropped as
        // having nothing played.
        bridge->virtualNoteOn(61);
        bridge->virtualNoteOff(61);
        play_to(bridge->_full_playthrough_section()->end_time - before_end);
    }

    nlohmann::json progress() const { return bridge->_progress->lesson("etude", 3); }
    nlohmann::json stored() const {
        // Writes out what is still held in memory before the file is read; otherwise the test
        // could see an older state.
        bridge->_progress->flush();
        return nlohmann::json::parse(std::ifstream(bridge->_progress->path()));
    }
};

// Each case builds everything anew, completes the same first round and then ends a second one
// differently. A second round without a key pressed adds neither an attempt nor time, even 1 s in,
// when its first note is overdue. One wrong key is enough to make it count: two attempts, with 1 s
// added to the first round's 8 s.
TEST_F(FullLessonRunTest, EachRoundIsRecordedOnceWhenItEndsWhateverFollows) {
    // Round 1 of the middle range (8 s): its first note played on time, its second missed. Then
    // a second round, ended in each way.
    constexpr int FIRST_NOTE = 63;
    constexpr int WRONG_KEY = 70;
    struct Case {
        const char* name;
        std::function<void()> second_round;
        // The round the question is about (1 or 2), 0 when none is asked.
        int offered;
        std::size_t rounds;
        int attempts;
        // Of the first round, the second or both, the best score.
        int best_of;
        std::vector<int> seconds;
    };
    // The lambdas read the member `bridge` when they are called, so they keep working after each
    // case has replaced it.
    const auto press = [&](int key) {
        bridge->virtualNoteOn(key);
        bridge->virtualNoteOff(key);
    };
    const auto stop = [&] { bridge->togglePracticePlayback(); };
    for (const auto& c : std::vector<Case>{
             {"stopped with nothing played", [&] { play_to(MIDDLE_RANGE.start_time + 1.0); stop(); }, 1, 1, 1, 1,
              {8}},
             {"stopped after one wrong note",
              [&] { press(WRONG_KEY); play_to(MIDDLE_RANGE.start_time + 1.0); stop(); }, 2, 2, 2, 1, {8, 1}},
             {"stopped halfway, the half played",
              [&] { press(FIRST_NOTE); play_to(MIDDLE_RANGE.start_time + 4.0); stop(); }, 2, 2, 2, 2, {8, 4}},
             {"ended by closing the lesson", [&] { play_to(MIDDLE_RANGE.start_time + 4.0); bridge->unloadLesson(); },
              0, 0, 1, 1, {8}}}) {
        SCOPED_TRACE(c.name);
        // The old bridge goes before the file does, so it cannot write its progress back after the
        // removal. SetUp() then starts from an empty record.
        bridge.reset();
        std::filesystem::remove(directory.path() / "progress.json");
        SetUp();
        start_round();
        press(FIRST_NOTE);
        play_to(MIDDLE_RANGE.end_time);
        bridge->_complete_practice_round();
        ASSERT_EQ(coordinator->practice_rounds().size(), 1U);
        const auto first = coordinator->practice_rounds().back();
        ASSERT_EQ(first->matched_notes, 1);
        // Three seconds on the monotonic clock use up the countdown of 3, and the tick then starts
        // the second round. Unlike the first, it needs no beats to be run here.
        monotonic.store(monotonic.load() + 3.0);
        ASSERT_TRUE(coordinator->tick_practice_loop());
        ASSERT_TRUE(wait_until([&] { return clock->is_running(); }));
        c.second_round();

        // A reference to the bridge's own field, not a copy. It is only read before the question
        // is answered below, since the answer may empty it.
        const auto& pending = bridge->_pending_practice_feedback;
        ASSERT_EQ(pending.has_value(), c.offered != 0);
        const auto latest = coordinator->practice_rounds().back();
        if (pending) {
            EXPECT_EQ(pending->assessment, c.offered == 1 ? first : latest);
            EXPECT_EQ(pending->rounds.size(), c.rounds);
            EXPECT_EQ(bridge->pendingPracticeAssessment().value("score"), pending->assessment->score);
            // "Not now" adds nothing.
            bridge->respondToPracticeAnalysis(false);
        }
        const auto file = stored();
        // The middle range is the lesson's second section.
        const auto& section = file["lessons"]["etude"]["sections"]["1"];
        EXPECT_EQ(section["attempts"], c.attempts) << file.dump();
        // Only the half-played round may raise the best score, so that case accepts the better of
        // the two. In the others the first round's score has to stand.
        EXPECT_EQ(section["bestScore"], c.best_of == 1 ? first->score : std::max(first->score, latest->score));
        std::vector<int> seconds;
        for (const auto& row : file["activity"]) {
            EXPECT_EQ(row["activityType"], "targeted-practice");
            seconds.push_back(row["durationSeconds"].get<int>());
        }
        EXPECT_EQ(seconds, c.seconds);
    }
}

// A range is credited to a section only when both ends match. Measure 3 alone lies inside a
// section and measures 2-4 contain one, yet neither counts.
TEST_F(FullLessonRunTest, ARangeCountsForASectionOnlyWhenItIsThatSection) {
    // The lesson's sections are measures 1-2, 3-4 and 5-6; every range is picked while the
    // first is selected.
    const auto range = [](int first, int last) {
        // The index is 0 for every range, so crediting by index would put them all under the first
        // section. Times follow from the measures: 3-4 gives 2 * 4 = 8 s to 4 * 4 = 16 s.
        return LessonSection{.index = 0,
                             .start_time = (first - 1) * SECONDS_PER_MEASURE,
                             .end_time = last * SECONDS_PER_MEASURE,
                             .start_measure = first,
                             .end_measure = last};
    };
    for (const auto& [first, last, section] : std::vector<std::tuple<int, int, std::optional<std::string>>>{
             {1, 2, "0"}, {3, 4, "1"}, {5, 6, "2"}, {2, 3, std::nullopt}, {3, 3, std::nullopt},
             {3, 5, std::nullopt}, {2, 4, std::nullopt}}) {
        SCOPED_TRACE(testing::Message() << "measures " << first << "-" << last);
        bridge.reset();
        std::filesystem::remove(directory.path() / "progress.json");
        SetUp();
        start_round(range(first, last));
        // The lesson's key for the first note of measure n is 60 + n, so measure 3 wants key 63. A
        // key must be pressed for the round to count at all.
        bridge->virtualNoteOn(60 + first);
        bridge->virtualNoteOff(60 + first);
        play_to(range(first, last).end_time);
        bridge->_complete_practice_round();
        const auto file = stored();
        const auto& sections = file["lessons"]["etude"]["sections"];
        EXPECT_EQ(sections.size(), section ? 1U : 0U) << file.dump();
        if (section) {
            EXPECT_EQ(sections[*section]["attempts"], 1) << file.dump();
        }
        // The time played counts all the same.
        ASSERT_EQ(file["activity"].size(), 1U);
        // Measures 3-5 last 3 * 4 = 12 s, recorded although they match no section. The streak
        // likewise depends on having practised, not on a section being credited.
        EXPECT_EQ(file["activity"][0]["durationSeconds"], (last - first + 1) * SECONDS_PER_MEASURE);
        EXPECT_EQ(bridge->practiceStreak(), 1);
    }
}

// Listens to 11 s, pauses, practises in one of three ways and leaves again. The practised
// positions differ from 11, so one that leaked into the resume point would show. Only a run that
// reached the end moves the point, to the lesson's end at 21 s.
TEST_F(FullLessonRunTest, PracticeModeLeavesTheResumePointWhereListeningLeftIt) {
    constexpr double LISTENED = 11.0;
    const auto stop = [&] { bridge->togglePracticePlayback(); };
    for (const auto& [name, practise, resume_at] : std::vector<std::tuple<const char*, std::function<void()>, double>>{
             {"a round stopped", [&] { start_round(); play_to(12.0); stop(); }, LISTENED},
             {"a full-lesson run stopped early", [&] { play_until_before_end(5.0); stop(); }, LISTENED},
             // It was played to the end.
             {"a full-lesson run to the end", [&] { play_until_before_end(0.005); stop(); }, LESSON_DURATION}}) {
        SCOPED_TRACE(name);
        bridge.reset();
        SetUp();
        bridge->togglePracticePlayback();
        set_time(now.load() + LISTENED);
        bridge->togglePracticePlayback();
        bridge->togglePractice();
        // Entering practice mode rewinds the clock, so the resume point has to be kept apart from
        // it.
        EXPECT_EQ(bridge->playerState().value("position").toDouble(), LISTENED);
        practise();
        // Declines the question if the stop raised one, so that no open question is carried into
        // the checks that follow.
        bridge->respondToPracticeAnalysis(false);
        bridge->togglePractice();
        ASSERT_FALSE(bridge->practiceMode());
        // Listening goes on from there.
        EXPECT_EQ(bridge->transportPosition(), resume_at);
        EXPECT_EQ(clock->position(), resume_at);
        bridge->unloadLesson();
        // Closing the lesson must keep the same point, both in the bridge's player state and in
        // the file.
        EXPECT_EQ(bridge->playerState().value("position").toDouble(), resume_at);
        EXPECT_EQ(stored()["player"]["position"], resume_at);
    }
}

TEST_F(FullLessonRunTest, AStopWithinTheEndToleranceCountsAndOneBeforeItDoesNot) {
    const double length = bridge->_full_playthrough_section()->end_time;
    // Stopped well inside the run, and just outside the end tolerance: no result, no stars.
    for (const double before_end : {length - 5.0, 0.02}) {
        play_until_before_end(before_end);
        SignalLog log(*bridge);
        bridge->togglePracticePlayback();
        EXPECT_EQ(bridge->status(), "Full playthrough stopped early - score not recorded") << before_end;
        EXPECT_EQ(progress().value("fullPlaythroughs", 0), 0);
        // The default of -1 differs from the expected 0, so the entry must really exist and hold
        // no stars.
        EXPECT_EQ(progress().value("stars", -1), 0);
        const auto recent = bridge->_progress->activity_summary().value("recent", nlohmann::json());
        // The type is checked first because value() throws on anything but an object, and there
        // may be no recent activity at all.
        EXPECT_FALSE(recent.is_object() && recent.value("activityType", "") == "full-playthrough") << recent.dump();
        EXPECT_EQ(bridge->resultStars(), 0);
        EXPECT_TRUE(bridge->resultSummary().isEmpty()) << bridge->resultSummary().toStdString();
        EXPECT_TRUE(bridge->resultStrengths().isEmpty());
        EXPECT_TRUE(bridge->resultProvider().isEmpty());
        EXPECT_EQ(log.count("practiceResultReady"), 0);
        EXPECT_FALSE(bridge->_pending_practice_feedback);
    }

    play_until_before_end(0.005);
    SignalLog log(*bridge);
    bridge->togglePracticePlayback();
    // Read only after the stop, since it is the stop that adds the finished run to the list.
    const int score = coordinator->practice_rounds().back()->score;
    EXPECT_EQ(bridge->status(), QStringLiteral("Full lesson score: %1%").arg(score));
    // Exactly one, although this is the third run on the same bridge: the two early stops left
    // nothing behind.
    EXPECT_EQ(progress().value("fullPlaythroughs", 0), 1);
    EXPECT_EQ(bridge->_result_provider, "Full lesson assessment");
    EXPECT_GE(bridge->resultStars(), 1);
    EXPECT_EQ(bridge->_progress->activity_summary()["recent"]["activityType"], "full-playthrough");
    EXPECT_EQ(bridge->resultStrengths(), "Full playthrough completed");
    // A full run shows its result straight away and asks no coaching question, unlike a targeted
    // round.
    EXPECT_FALSE(bridge->_pending_practice_feedback);
    EXPECT_EQ(log.count("practiceCoachPromptChanged"), 0);
    // Progress and result are announced before the run is reported as inactive, so a listener to
    // practiceActiveChanged already finds the new result.
    EXPECT_EQ(log.only({"courseProgressChanged", "feedbackHighlightsChanged", "practiceResultChanged",
                        "practiceResultReady", "practiceActiveChanged"}),
              (QStringList{"courseProgressChanged", "feedbackHighlightsChanged", "practiceResultChanged",
                           "practiceResultReady", "practiceActiveChanged"}));
}

}  // namespace
}  // namespace cantaro::qt::test_support
