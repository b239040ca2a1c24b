// The window never waits for the score: while a worker holds it (a long
// engraving), every step the learner takes returns at once, the shown page
// stays until its successor is ready, and work overtaken meanwhile is dropped.
#include <gtest/gtest.h>

#include <QScopeGuard>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "score_view_fixture.hpp"
#include "support/scripted_host.hpp"

namespace cantaro::qt::test_support {
namespace {

// A worker holding an engraving (by default the one shown) until the test
// lets it go. Should a step wait for it after all, the deadline ends the
// hold, so that the test fails on `holding()` instead of hanging.
class ScoreHolder {
public:
    static constexpr std::chrono::seconds DEADLINE{60};

    explicit ScoreHolder(ScoreAccess& access, std::optional<Engraving> engraving = std::nullopt)
        : thread_([this, &access, engraving] { hold(access, engraving); }) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return holding_; });
    }
    ScoreHolder(const ScoreHolder&) = delete;
    ScoreHolder& operator=(const ScoreHolder&) = delete;
    ~ScoreHolder() { release(); }

    bool holding() {
        const std::lock_guard lock(mutex_);
        return holding_;
    }

    void release() {
        {
            const std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    void hold(ScoreAccess& access, std::optional<Engraving> engraving) {
        const auto hold = access.hold(engraving);
        std::unique_lock lock(mutex_);
        holding_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, DEADLINE, [&] { return released_; });
        holding_ = false;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    bool released_ = false;
    std::jthread thread_;
};

// The real host, whose service a worker can keep busy: the next question
// whether the host engraved the score anew, asked while the service is
// held, waits until the test lets it go.
class StallingToolkit : public score::VerovioHostToolkit {
public:
    StallingToolkit() : VerovioHostToolkit(cantaro::test_support::engraving_host_launch()) {}

    void stall_next_question() {
        const std::lock_guard lock(mutex_);
        armed_ = true;
        stalled_ = false;
    }

    void wait_until_stalled() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, ScoreHolder::DEADLINE, [&] { return stalled_; });
    }

    void release() {
        {
            const std::lock_guard lock(mutex_);
            armed_ = false;
            stalled_ = false;
        }
        changed_.notify_all();
    }

    std::uint64_t remade_engravings() const override {
        std::unique_lock lock(mutex_);
        if (std::exchange(armed_, false)) {
            stalled_ = true;
            changed_.notify_all();
            changed_.wait_for(lock, ScoreHolder::DEADLINE, [&] { return !stalled_; });
        }
        return VerovioHostToolkit::remade_engravings();
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable bool armed_ = false;
    mutable bool stalled_ = false;
};

// A worker holding the score in the middle of a call to its service, so
// that the service is busy too, until it goes.
class BusyService {
public:
    BusyService(ScoreAccess& access, StallingToolkit& toolkit) : toolkit_(toolkit) {
        toolkit_.stall_next_question();
        thread_ = std::jthread([&access] { access.hold()->forget_remade_engraving(); });
        toolkit_.wait_until_stalled();
    }
    BusyService(const BusyService&) = delete;
    BusyService& operator=(const BusyService&) = delete;
    ~BusyService() {
        toolkit_.release();
        thread_.join();
    }

private:
    StallingToolkit& toolkit_;
    std::jthread thread_;
};

using Step = std::pair<std::string, std::function<void()>>;

// A thread holds one engraving at a time: a hold of the other one inside a
// section is refused at once, where it could wait for a thread that holds
// that one and waits for this one's.
TEST(ScoreAccessHolds, AThreadHoldsOneEngravingAtATime) {
    ScoreAccess both(shared_score_service(), &shared_excerpt_service());
    ScoreAccess whole_only(shared_score_service());
    std::jthread([&] {
        for (const auto& [held, other] : {std::pair{Engraving::whole, Engraving::excerpt},
                                          std::pair{Engraving::excerpt, Engraving::whole}}) {
            const auto hold = both.hold(held);
            EXPECT_TRUE(both.try_hold(held).has_value());
            EXPECT_THROW(both.hold(other), std::logic_error);
            EXPECT_THROW(both.try_hold(other), std::logic_error);
        }
        // Without an excerpt service, excerpts are engraved in the whole score's section.
        const auto hold = whole_only.hold(Engraving::whole);
        EXPECT_NO_THROW(whole_only.hold(Engraving::excerpt));
    }).join();
}

// A lesson laid out for the view, with the local preview running.
class BusyScoreTest : public ScoreViewTest {
protected:
    void SetUp() override {
        ScoreViewTest::SetUp();
        open("ode-to-joy.musicxml");
        bridge->resizeScore(VIEW_WIDTH, VIEW_HEIGHT);
        ASSERT_TRUE(settled());
    }

    void start_preview() {
        bridge->_preview_active = true;
        clock->resume();
        set_time(1.0);
        bridge->tickCursor();
        ASSERT_TRUE(bridge->cursorVisible());
    }

    // Runs every step while a worker holds the engraving; each must return
    // before the worker lets go.
    void run_while_held(const std::vector<Step>& steps, std::optional<Engraving> engraving = std::nullopt) {
        ScoreHolder holder(*bridge->_score_access, engraving);
        for (const auto& [name, step] : steps) {
            SCOPED_TRACE(name);
            step();
            EXPECT_TRUE(holder.holding());
        }
    }

    static constexpr double VIEW_WIDTH = 400.0;
    static constexpr double VIEW_HEIGHT = 400.0;
};

// The lesson on a service of its own, whose host a worker can keep busy in
// the middle of a call.
class StallingScoreTest : public BusyScoreTest {
protected:
    void SetUp() override {
        bridge = make_bridge({}, service);
        open("ode-to-joy.musicxml");
        bridge->resizeScore(VIEW_WIDTH, VIEW_HEIGHT);
        ASSERT_TRUE(settled());
    }
    // The bridge goes before the service it uses.
    void TearDown() override { bridge.reset(); }

    const std::shared_ptr<StallingToolkit> toolkit = std::make_shared<StallingToolkit>();
    score::VerovioScoreService service{toolkit};
};

TEST_F(BusyScoreTest, ListeningSeekingAndTurningPagesReturnWhileAWorkerHoldsTheScore) {
    start_preview();
    const auto tiles = bridge->scoreTiles();
    const double x = bridge->cursorX();
    run_while_held({
        {"tick",
         [&] {
             // The cursor follows from prepared geometry: the worker has not
             // changed the layout.
             set_time(2.0);
             bridge->tickCursor();
             EXPECT_NE(bridge->cursorX(), x);
         }},
        {"seek", [&] { bridge->seekPractice(3.0); }},
        {"tap to seek", [&] { bridge->seekScorePoint(bridge->cursorX(), bridge->cursorY()); }},
        {"page", [&] { bridge->browseScorePage(1); }},
        {"resize", [&] { bridge->resizeScore(VIEW_WIDTH + 100.0, VIEW_HEIGHT); }},
        {"tick while laid out",
         [&] {
             set_time(2.5);
             bridge->tickCursor();
         }},
    });
    // The page shown stays.
    EXPECT_EQ(bridge->scoreTiles(), tiles);
    EXPECT_EQ(bridge->transportPosition(), clock->position());
    EXPECT_TRUE(bridge->scoreLoading());

    ASSERT_TRUE(settled());
    EXPECT_EQ(bridge->_score_layout_width, bridge->render_width_of(VIEW_WIDTH + 100.0));
    EXPECT_TRUE(shown_page_matches_service());
    bridge->tickCursor();
    EXPECT_TRUE(bridge->cursorVisible());
}

TEST_F(BusyScoreTest, ChoosingWhatToPractiseReturnsAndTheOutlinesFollowOnceTheScoreIsFree) {
    bridge->togglePractice();
    const auto& measures = bridge->_timeline->ordered_measures;
    ASSERT_GE(measures.size(), 4U);
    run_while_held({
        {"first range", [&] { bridge->_set_custom_practice_range(0, 1); }},
        {"section", [&] { bridge->selectPracticeSection(0); }},
        {"last range", [&] { bridge->_set_custom_practice_range(2, 3); }},
    });
    // The lesson plays these measures twice; the range is their first time.
    EXPECT_EQ(bridge->practiceSelectionLabel(),
              QStringLiteral("Measures %1-%2 (1st time)").arg(measures[2].printed).arg(measures[3].printed));

    // Only the outlines of the last range asked for come up.
    ASSERT_TRUE(wait_for_engraving([&] { return bridge->practiceSelectionRegions().size() == 2; }));
    deliver_posted_events();
    const auto regions = bridge->practiceSelectionRegions();
    ASSERT_EQ(regions.size(), 2);
    EXPECT_EQ(regions[0].toMap().value("measure").toInt(), measures[2].printed);
    EXPECT_EQ(regions[1].toMap().value("measure").toInt(), measures[3].printed);
}

// A worker in a long call keeps the service busy: a step that moves the
// standing transport returns at once, and once the service is free the
// cursor stands where the transport does, though no tick comes to place it.
TEST_F(StallingScoreTest, AStandingCursorIsPlacedWhereTheTransportStandsOnceTheServiceIsFree) {
    bridge->togglePractice();
    ASSERT_TRUE(settled());
    const auto& measures = bridge->_timeline->ordered_measures;
    ASSERT_GE(measures.size(), 8U);
    const auto start = middle_of(*bridge, measures[2].position);
    const auto end = middle_of(*bridge, measures[3].position);
    const std::vector<Step> steps{
        {"section chosen", [&] { bridge->selectPracticeSection(1); }},
        {"whole lesson", [&] { bridge->resetPracticeSelection(); }},
        {"range tapped",
         [&] {
             bridge->selectPracticeScorePoint(start.first, start.second);
             bridge->selectPracticeScorePoint(end.first, end.second);
         }},
        {"seek in the range", [&] { bridge->seekPractice((measures[3].start - measures[2].start) * 1.5); }},
    };
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        {
            const BusyService busy(*bridge->_score_access, *toolkit);
            step();
        }
        ASSERT_TRUE(settled());
        const double position = bridge->transportPosition();
        const auto stands_in = std::find_if(measures.begin(), measures.end(), [&](const auto& measure) {
            return measure.start <= position && position < measure.end;
        });
        ASSERT_NE(stands_in, measures.end()) << position;
        const auto region = shown_measure_region(*bridge, stands_in->position);
        ASSERT_TRUE(region);
        EXPECT_TRUE(bridge->cursorVisible());
        EXPECT_GE(bridge->cursorX(), region->x);
        EXPECT_LE(bridge->cursorX(), region->x + region->width);
    }
}

// A moving cursor that a busy service keeps from its place: one that is
// shown stays where it is until a later tick (a tick never waits for a
// worker); one that is hidden, as on a page just put up while a worker finds
// its measure outlines, is placed by a worker once the service is free.
TEST_F(StallingScoreTest, AHiddenMovingCursorIsPlacedOnceTheServiceIsFreeAShownOneWaitsForATick) {
    start_preview();
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "shown" : "hidden");
        bridge->_cursor_visible = shown;
        {
            const BusyService busy(*bridge->_score_access, *toolkit);
            bridge->_place_score_cursor(2.0);
            EXPECT_EQ(bridge->scoreLoading(), !shown);
        }
        ASSERT_TRUE(settled());
        EXPECT_TRUE(bridge->cursorVisible());
    }
}

// A page asked for is shown though a cursor placement went to a worker
// after it, before its answer came: the page's worker posts it, then keeps
// the service busy, so that the standing cursor waits for a worker too.
TEST_F(BusyScoreTest, APageAskedForComesUpThoughACursorPlacementFollowsIt) {
    const auto toolkit = std::make_shared<StallingToolkit>();
    score::VerovioScoreService service(toolkit);
    service.set_layout(1000.0, 700.0);
    bridge = make_bridge({}, service);
    const auto drop_bridge = qScopeGuard([&] { bridge.reset(); });
    open("prelude-in-c-pedal.musicxml");
    ASSERT_GE(bridge->scorePageCount(), 2);
    // The next page is rendered when it is asked for.
    ASSERT_TRUE(wait_for_engraving([&] { return !bridge->_page_in_preparation; }));
    bridge->_prepared_pages.clear();
    std::vector<int> shown;
    QObject::connect(bridge.get(), &CoreBridge::scoreChanged, bridge.get(),
                     [&] { shown.push_back(bridge->scorePage()); });

    toolkit->stall_next_question();
    ASSERT_TRUE(bridge->browseScorePage(1));
    toolkit->wait_until_stalled();
    bridge->_place_score_cursor(bridge->transportPosition());
    toolkit->release();
    ASSERT_TRUE(settled());
    // The page comes up; the cursor's placement then brings back its own.
    EXPECT_EQ(shown, (std::vector<int>{2, 1}));
    EXPECT_TRUE(bridge->cursorVisible());
}

TEST_F(BusyScoreTest, TapsWaitInLineWhileAWorkerHoldsTheScoreAndTakeEffectInTheirOrder) {
    bridge->togglePractice();
    const auto& measures = bridge->_timeline->ordered_measures;
    ASSERT_GE(measures.size(), 4U);
    const auto start = middle_of(*bridge, measures[1].position);
    const auto end = middle_of(*bridge, measures[3].position);
    run_while_held({
        {"start", [&] { bridge->selectPracticeScorePoint(start.first, start.second); }},
        {"end", [&] { bridge->selectPracticeScorePoint(end.first, end.second); }},
    });
    EXPECT_TRUE(bridge->scoreLoading());
    ASSERT_TRUE(settled());
    EXPECT_EQ(bridge->practiceSelectionLabel(),
              QStringLiteral("Measures %1-%2 (1st time)").arg(measures[1].printed).arg(measures[3].printed));

    // A tap still in line when another range is chosen is dropped.
    const auto middle = middle_of(*bridge, measures[2].position);
    run_while_held({
        {"tap", [&] { bridge->selectPracticeScorePoint(middle.first, middle.second); }},
        {"whole lesson", [&] { bridge->resetPracticeSelection(); }},
    });
    ASSERT_TRUE(settled());
    EXPECT_EQ(bridge->practiceSelectionLabel(), "Full lesson assessment");
}

TEST_F(BusyScoreTest, TheWholeScoreStaysUntilTheExcerptIsReadyAndAnOvertakenSwitchIsDropped) {
    const auto tiles = bridge->scoreTiles();
    bridge->_practice_mode = true;
    bridge->_set_custom_practice_range(0, 1);
    SignalLog log(*bridge);
    run_while_held(
        {
            {"excerpt", [&] { bridge->_activate_section_score(); }},
            {"whole score", [&] { bridge->_restore_full_score(); }},
            {"excerpt again", [&] { bridge->_activate_section_score(); }},
        },
        Engraving::excerpt);
    EXPECT_TRUE(bridge->scoreLoading());
    EXPECT_FALSE(bridge->_score_excerpt_active);
    EXPECT_EQ(bridge->scoreTiles(), tiles);
    EXPECT_EQ(log.count("scoreChanged"), 0);

    ASSERT_TRUE(settled());
    EXPECT_TRUE(bridge->_score_excerpt_active);
    EXPECT_TRUE(shown_page_matches_service());
    EXPECT_EQ(log.count("scoreChanged"), 1);
    EXPECT_EQ(log.count("scoreNavigationReset"), 1);
}

// An excerpt on its way leaves the whole score live: however long its host takes (starting on a
// busy machine, say), the cursor follows the clock on the whole score, undimmed, until the excerpt
// is up, and then on the excerpt.
TEST_F(BusyScoreTest, TheCursorFollowsTheWholeScoreWhileTheExcerptIsOnItsWay) {
    start_preview();
    bridge->_practice_mode = true;
    bridge->_set_custom_practice_range(0, 1);
    const double x = bridge->cursorX();
    run_while_held(
        {
            {"excerpt", [&] { bridge->_activate_section_score(); }},
            {"ticks",
             [&] {
                 // The new section's placement may ask the whole score's host first.
                 set_time(2.0);
                 EXPECT_TRUE(wait_for_engraving([&] {
                     bridge->tickCursor();
                     return bridge->cursorVisible() && bridge->cursorX() != x;
                 }));
                 EXPECT_TRUE(bridge->scoreLoading());
                 EXPECT_FALSE(bridge->scoreLayingOut());
             }},
        },
        Engraving::excerpt);
    EXPECT_FALSE(bridge->_score_excerpt_active);

    ASSERT_TRUE(settled());
    EXPECT_TRUE(bridge->_score_excerpt_active);
    bridge->tickCursor();
    EXPECT_TRUE(bridge->cursorVisible());
}

TEST_F(BusyScoreTest, LoadsWaitInTheBackgroundAndTheSynchronousLoadRefusesAtOnce) {
    run_while_held({
        {"synchronous load",
         [&] { EXPECT_FALSE(bridge->loadLesson(lesson_text("c-major-scale.musicxml"))); }},
        {"background load",
         [&] { EXPECT_TRUE(bridge->startLessonLoad(lesson_text("c-major-scale.musicxml"))); }},
    });
    EXPECT_TRUE(bridge->lessonLoading());
    ASSERT_TRUE(settled());
    EXPECT_EQ(bridge->_lesson->source_path, bundled_lesson("c-major-scale.musicxml"));
    EXPECT_TRUE(shown_page_matches_service());
}

}  // namespace
}  // namespace cantaro::qt::test_support
