// A score that takes long to engrave opens with its first measures, which
// cost little, while its whole score is engraved behind them at the view's
// width: the first page comes ahead of the lesson, the lesson screen stands
// meanwhile, a practice round runs with its own excerpt, and the whole score
// takes the opening's place, or, when it cannot be engraved, the lesson is
// refused as a load of it that failed is.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QScopeGuard>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engraving_hosts.hpp"
#include "practice/loaders/musicxml.hpp"
#include "score_view_fixture.hpp"
#include "support/mixed_scores.hpp"
#include "support/score_text.hpp"
#include "view_host.hpp"

namespace cantaro::qt::test_support {
namespace {

using cantaro::test_support::repeated_text;

// A piano score of `measures` measures of four quarter notes a hand, the
// first `worded` of them each with `words` directions of words of `letters`
// letters.
std::string worded_score(int measures, int worded, int words, std::size_t letters) {
    const std::string hands = repeated_text("<note><pitch><step>E</step><octave>5</octave></pitch><duration>1</duration>"
                                            "<voice>1</voice><type>quarter</type><staff>1</staff></note>",
                                            4) +
                              "<backup><duration>4</duration></backup>" +
                              repeated_text("<note><pitch><step>C</step><octave>3</octave></pitch><duration>1</duration>"
                                            "<voice>5</voice><type>quarter</type><staff>2</staff></note>",
                                            4);
    const std::string worded_measure =
        repeated_text("<direction><direction-type><words>" + std::string(letters, 'a') +
                          "</words></direction-type><staff>1</staff></direction>",
                      static_cast<std::size_t>(words)) +
        hands;
    return cantaro::test_support::piano_part_score(
        measures,
        "<attributes><divisions>1</divisions><time><beats>4</beats><beat-type>4</beat-type></time><staves>2</staves>"
        "<clef number=\"1\"><sign>G</sign><line>2</line></clef><clef number=\"2\"><sign>F</sign><line>4</line></clef>"
        "</attributes>",
        [&](int number) { return number <= worded ? worded_measure : hands; });
}

class OpeningTest : public ScoreViewTest {
protected:
    // A plain piano score, too long to engrave as quickly as its opening.
    std::filesystem::path long_score() {
        if (!long_score_) {
            long_score_.emplace(cantaro::test_support::MixedShape{}, LONG_MEASURES, directory.path() / "long.musicxml");
        }
        return long_score_->path();
    }

    // Opens a score in the background; true once its lesson is in.
    bool open_score(const std::filesystem::path& path) {
        return bridge->startLessonLoad(QString::fromStdString(path.string())) &&
               wait_for_engraving([&] { return !bridge->lessonLoading(); }) && bridge->lessonLoadError().isEmpty();
    }

    // True once the whole score is shown in the opening's place (or kept
    // for the way back from an excerpt), or the lesson refused.
    bool whole_score_in() {
        return wait_for_engraving([&] { return !bridge->_score_completing; }) && settled();
    }

    // The measures the opening shown engraves.
    static std::size_t opening_measures() { return shared_excerpt_service().score_timemap().measure_events.size(); }

    // Where the lesson leaves its opening shown, in its seconds.
    static double opening_end(const MidiLesson& lesson) {
        return std::next(lesson.measure_spans.begin(), static_cast<std::ptrdiff_t>(opening_measures()) - 1)
            ->second.second;
    }

    // The long score opened for the view, with the host of its whole score
    // holding the whole score's load until the test lets it go.
    void open_with_whole_score_held() {
        held_service_.emplace(whole_host_held);
        bridge = make_bridge({long_score()}, *held_service_, &shared_excerpt_service());
        bridge->resizeScore(VIEW_WIDTH, VIEW_HEIGHT);
        ASSERT_TRUE(open_score(long_score()));
    }

    void TearDown() override {
        whole_host_held->let_go();
        bridge.reset();
    }

    static constexpr std::size_t LONG_MEASURES = 400;
    static constexpr double VIEW_WIDTH = 600.0;
    static constexpr double VIEW_HEIGHT = 400.0;

    const std::shared_ptr<FirstLoadHeld> whole_host_held = std::make_shared<FirstLoadHeld>();

private:
    std::optional<score::VerovioScoreService> held_service_;
    std::optional<cantaro::test_support::MixedScore> long_score_;
};

// The first page of a score comes as soon as it is engraved: the lesson
// read meanwhile, however long, does not hold it up.
TEST_F(OpeningTest, TheFirstPageComesAheadOfItsLesson) {
    std::promise<void> reading_allowed;
    const LessonReader held_reader = [allowed = reading_allowed.get_future().share(),
                                      this](const std::filesystem::path& path, std::string bytes,
                                            const std::stop_token& stop) {
        allowed.wait();
        return loader.load_bytes(path, std::move(bytes), practice::DEFAULT_SECTION_MEASURES, stop);
    };
    std::promise<LessonLoadPayload> ahead;
    std::promise<LessonLoadPayload> delivered;
    auto page_ahead = ahead.get_future();
    auto delivery = delivered.get_future();
    const auto access = bridge->_score_access;
    std::jthread load([&] {
        LessonBridge::_prepare_lesson_payload(
            held_reader, access, long_score(),
            LessonLoadRequest{.generation = 1, .epoch = access->epoch(), .view_width = 1200, .opening_first = true},
            [&](LessonLoadPayload payload) { delivered.set_value(std::move(payload)); }, {},
            [&](LessonLoadPayload payload) { ahead.set_value(std::move(payload)); });
    });
    const bool came_ahead = page_ahead.wait_for(ENGRAVING_TIMEOUT) == std::future_status::ready;
    const bool lesson_held_back = delivery.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
    reading_allowed.set_value();
    ASSERT_TRUE(came_ahead);
    EXPECT_TRUE(lesson_held_back);
    const auto page = page_ahead.get();
    EXPECT_TRUE(page.page_only);
    ASSERT_TRUE(page.page);
    EXPECT_FALSE(page.page->tiles.isEmpty());
    EXPECT_FALSE(page.lesson);
    ASSERT_EQ(delivery.wait_for(ENGRAVING_TIMEOUT), std::future_status::ready);
    const auto payload = delivery.get();
    EXPECT_FALSE(payload.error) << failure_message(payload.error);
    EXPECT_TRUE(payload.lesson);
    ASSERT_TRUE(payload.opening_text);
    // The lesson leaves the opening where its last measure ends.
    ASSERT_TRUE(payload.opening_end);
    EXPECT_DOUBLE_EQ(*payload.opening_end, opening_end(*payload.lesson));
}

// Through the bridge the page goes up while the lesson is still opening,
// and the lesson's commit does not put it up again.
TEST_F(OpeningTest, TheViewGetsTheFirstPageWhileTheLessonIsStillOpening) {
    bridge->resizeScore(VIEW_WIDTH, VIEW_HEIGHT);
    struct Shown {
        bool lesson;
        bool loading;
        QString status;
    };
    std::vector<Shown> shown;
    QObject::connect(bridge.get(), &CoreBridge::scoreChanged, bridge.get(), [&] {
        shown.push_back({bridge->hasLesson(), bridge->lessonLoading(), bridge->status()});
    });
    for (const auto& path : {bundled_lesson("ode-to-joy.musicxml"), long_score()}) {
        SCOPED_TRACE(path.filename().string());
        shown.clear();
        bridge->unloadLesson();
        shown.clear();
        ASSERT_TRUE(open_score(path));
        ASSERT_EQ(shown.size(), 1U);
        EXPECT_FALSE(shown.front().lesson);
        EXPECT_TRUE(shown.front().loading);
        EXPECT_EQ(shown.front().status, "Opening " + bridge->lessonTitle());
        ASSERT_TRUE(whole_score_in());
    }
}

// The opening keeps the first measures that cost little to engrave: all 32
// of a plain score, fewer of one whose first measures are thick with long
// texts (89 texts of 1,500 letters make a measure of 356 marks, and the
// opening's share of the bound on crowded measures holds one such); a score
// that costs no more than an opening opens whole. In each case the whole
// score then stands alone.
TEST_F(OpeningTest, TheOpeningKeepsToTheMeasuresThatCostLittleToEngrave) {
    const auto worded = directory.write("worded.musicxml", worded_score(64, 32, 89, 1500));
    const struct {
        const char* name;
        std::filesystem::path path;
        std::optional<std::size_t> measures;
    } cases[] = {
        {"a long plain score", long_score(), 32},
        {"long texts in the first half", worded, 1},
        {"a short score", bundled_lesson("prelude-in-c-pedal.musicxml"), std::nullopt},
    };
    bridge->resizeScore(VIEW_WIDTH, VIEW_HEIGHT);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ASSERT_TRUE(open_score(test.path)) << bridge->lessonLoadError().toStdString();
        EXPECT_EQ(bridge->_opening_score_text != nullptr, test.measures.has_value());
        if (test.measures) {
            EXPECT_EQ(bridge->_score_access->shown(), Engraving::excerpt);
            EXPECT_EQ(opening_measures(), *test.measures);
            EXPECT_TRUE(bridge->scoreFollowing());
        }
        ASSERT_TRUE(whole_score_in());
        EXPECT_EQ(bridge->_score_access->shown(), Engraving::whole);
        EXPECT_TRUE(shown_page_matches_service());
        EXPECT_FALSE(bridge->scoreFollowing());
        EXPECT_EQ(bridge->status(), "Loaded " + bridge->lessonTitle());
    }
}

// The whole score waits for the view's width and is laid out once at it:
// never at the size of the opening's page made before the view told it,
// and with no second layout.
TEST_F(OpeningTest, TheWholeScoreIsLaidOutOnceAtTheViewsWidth) {
    const auto toolkit = std::make_shared<EngravingsNoted>();
    score::VerovioScoreService service(toolkit);
    bridge = make_bridge({long_score()}, service, &shared_excerpt_service());
    const auto release = qScopeGuard([&] { bridge.reset(); });
    ASSERT_TRUE(open_score(long_score()));
    ASSERT_TRUE(settled());
    EXPECT_TRUE(bridge->scoreFollowing());
    EXPECT_TRUE(toolkit->noted().empty()) << "nothing engraved before the view's width";

    bridge->resizeScore(VIEW_WIDTH, VIEW_HEIGHT);
    ASSERT_TRUE(whole_score_in());
    EXPECT_EQ(toolkit->noted(), (std::vector<std::string>{"load 1"}));
    const int layout_width = bridge->render_width_of(VIEW_WIDTH);
    EXPECT_EQ(service.page_size(), (score::PageSize{layout_width, score::VerovioScoreService::CONTINUOUS_PAGE_HEIGHT}));
    EXPECT_EQ(bridge->_score_access->shown(), Engraving::whole);
    EXPECT_EQ(bridge->scorePageCount(), 1);
    EXPECT_EQ(bridge->_score_layout_width, layout_width);
    bridge->resizeScore(VIEW_WIDTH, VIEW_HEIGHT);
    EXPECT_EQ(toolkit->noted().size(), 1U);
}

// A practice round started while the whole score is still engraved runs
// with the excerpt of its range; the way back shows the opening again
// until the whole score is in, and then the whole score at once, which
// came while the excerpt was shown.
TEST_F(OpeningTest, APracticeRoundBeforeTheWholeScoreRunsWithItsExcerpt) {
    ASSERT_NO_FATAL_FAILURE(open_with_whole_score_held());
    ASSERT_TRUE(whole_host_held->wait_until_loading());
    const auto practise = [&](int first, int last) {
        bridge->togglePractice();
        bridge->_set_custom_practice_range(first, last);
        bridge->_activate_section_score();
        ASSERT_TRUE(settled());
        EXPECT_TRUE(bridge->_score_excerpt_active);
        EXPECT_EQ(shared_excerpt_service().score_timemap().measure_events.size(),
                  static_cast<std::size_t>(last - first + 1));
    };
    const auto leave_practice = [&] {
        bridge->_restore_full_score();
        bridge->togglePractice();
    };
    // Measures 101 and 102: past the opening.
    practise(100, 101);
    leave_practice();
    ASSERT_TRUE(settled());
    EXPECT_FALSE(bridge->_score_excerpt_active);
    EXPECT_EQ(bridge->_score_access->shown(), Engraving::excerpt);
    EXPECT_EQ(opening_measures(), 32U) << "the opening is back";
    EXPECT_TRUE(bridge->scoreFollowing());

    practise(200, 201);
    whole_host_held->let_go();
    ASSERT_TRUE(whole_score_in());
    EXPECT_TRUE(bridge->_score_excerpt_active) << "the excerpt stays";
    ASSERT_TRUE(bridge->_kept_whole_page);
    EXPECT_EQ(bridge->_kept_whole_page->engraving, Engraving::whole);
    leave_practice();
    // At once: its page was kept, and no worker engraves it again.
    EXPECT_EQ(bridge->_score_access->shown(), Engraving::whole);
    EXPECT_TRUE(shown_page_matches_service());
    EXPECT_FALSE(bridge->_score_excerpt_active);
}

// Past the opening, which engraves the music only up to there, the cursor
// waits for the whole score rather than stand on the opening's last notes;
// once the whole score is up, it stands where the music is.
TEST_F(OpeningTest, PastTheOpeningTheCursorWaitsForTheWholeScore) {
    ASSERT_NO_FATAL_FAILURE(open_with_whole_score_held());
    ASSERT_TRUE(settled());
    bridge->_preview_active = true;
    clock->resume();
    const double end = opening_end(*bridge->_lesson);
    const auto cursor_at = [&](double seconds) {
        set_time(seconds);
        EXPECT_TRUE(wait_for_engraving([&] {
            bridge->tickCursor();
            return !bridge->scoreLoading();
        }));
        bridge->tickCursor();
        return bridge->cursorVisible() ? std::optional(bridge->cursorY()) : std::nullopt;
    };
    const auto last_notes = cursor_at(end - 1.0);
    ASSERT_TRUE(last_notes) << "on the opening's last measure";
    const QString following = bridge->status();
    EXPECT_FALSE(cursor_at(end));
    EXPECT_FALSE(cursor_at(300.0)) << "at 5:00";
    EXPECT_EQ(bridge->status(), following);

    whole_host_held->let_go();
    ASSERT_TRUE(whole_score_in());
    const auto placed = cursor_at(300.0);
    ASSERT_TRUE(placed);
    EXPECT_GT(*placed, *last_notes);
}

// Leaving the lesson while its whole score follows ends that work: the
// view is told the score no longer follows, and nothing of it comes up.
TEST_F(OpeningTest, LeavingTheLessonWhileItsWholeScoreFollowsEndsThatWork) {
    ASSERT_NO_FATAL_FAILURE(open_with_whole_score_held());
    ASSERT_TRUE(whole_host_held->wait_until_loading());
    SignalLog log(*bridge);
    bridge->unloadLesson();
    EXPECT_FALSE(bridge->scoreFollowing());
    EXPECT_GE(log.count("scoreStateChanged"), 1);
    whole_host_held->let_go();
    ASSERT_TRUE(settled());
    deliver_posted_events();
    EXPECT_FALSE(bridge->hasLesson());
    EXPECT_EQ(bridge->scorePageCount(), 0);
    EXPECT_EQ(bridge->status(), "Choose a lesson");
}

// A whole score that cannot be engraved (its host killed while it is
// engraved, the second try too; the opening's allowance spent) refuses the
// lesson it opened, as a load of it that failed is: the learner is back
// where they were, told why until they dismiss it; seeking changes nothing
// of it, and the next lesson opens. A host killed once is asked again.
TEST_F(OpeningTest, AWholeScoreThatCannotBeEngravedRefusesTheLessonItOpened) {
    using std::chrono::milliseconds;
    const auto too_large = QString::fromStdString("This lesson cannot be opened: " + std::string(score::TOO_LARGE_TO_ENGRAVE));
    const auto host_failed =
        QStringLiteral("This lesson cannot be opened: The score engraving service failed while working on the score.");
    // On the made-up clock, a load and its page take 60 of the allowance's
    // 100 ms: a lesson opens within it, but not the whole score behind an
    // opening that took as much.
    const ChargedHost::Costs charged{milliseconds(50), {}, milliseconds(10)};
    const struct {
        const char* name;
        int killed;
        bool past_allowance;
        QString refusal;
        bool lesson_before;
    } cases[] = {
        {"its host killed once", 1, false, "", false},
        {"its host killed twice", 2, false, host_failed, false},
        {"its host killed twice, after another lesson", 2, false, host_failed, true},
        {"past the allowance", 0, true, too_large, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto killed = std::make_shared<LoadsFailing>(0);
        score::VerovioScoreService whole(test.past_allowance
                                             ? std::shared_ptr<score::EngravingToolkit>(std::make_shared<ChargedHost>(charged))
                                             : killed);
        score::VerovioScoreService excerpts(
            std::make_shared<ChargedHost>(test.past_allowance ? charged : ChargedHost::Costs{}));
        bridge = make_bridge({long_score(), bundled_lesson("ode-to-joy.musicxml")}, whole, &excerpts);
        const auto release = qScopeGuard([&] { bridge.reset(); });
        bridge->resizeScore(VIEW_WIDTH, VIEW_HEIGHT);
        if (test.lesson_before) {
            open("ode-to-joy.musicxml");
        }
        killed->failing_loads = test.killed;
        ASSERT_TRUE(open_score(long_score()));
        ASSERT_TRUE(whole_score_in());
        if (test.refusal.isEmpty()) {
            EXPECT_EQ(bridge->_lesson->source_path, long_score());
            EXPECT_EQ(bridge->_score_access->shown(), Engraving::whole);
            EXPECT_EQ(bridge->status(), "Loaded " + bridge->lessonTitle());
            continue;
        }
        EXPECT_EQ(bridge->lessonLoadError(), test.refusal);
        EXPECT_EQ(bridge->status(), test.refusal);
        EXPECT_FALSE(bridge->lessonLoading());
        EXPECT_FALSE(bridge->scoreFollowing());
        if (test.lesson_before) {
            ASSERT_TRUE(bridge->hasLesson());
            EXPECT_EQ(bridge->_lesson->source_path, bundled_lesson("ode-to-joy.musicxml"));
            EXPECT_EQ(bridge->_score_access->shown(), Engraving::whole);
            EXPECT_TRUE(shown_page_matches_service());
        } else {
            EXPECT_FALSE(bridge->hasLesson());
            EXPECT_EQ(bridge->scorePageCount(), 0);
        }
        bridge->seekPractice(300.0);
        EXPECT_EQ(bridge->lessonLoadError(), test.refusal);
        if (!test.lesson_before) {
            EXPECT_EQ(bridge->status(), test.refusal);
        }
        bridge->dismissLessonLoadError();
        open("ode-to-joy.musicxml");
        EXPECT_EQ(bridge->status(), "Loaded " + bridge->lessonTitle());
        EXPECT_TRUE(shown_page_matches_service());
    }
}

// While a lesson opens, the lesson screen stands at once, with its bar, the
// transport (which works once the lesson is read), the keyboard and, where
// the page comes, the lesson's title; the page goes up in its place.
TEST_F(OpeningTest, TheLessonScreenStandsWhileTheLessonOpens) {
    const QSize size{1280, 800};
    ViewHost host(bridge.get(), size);
    const auto window = host.show_window(size);
    ASSERT_NE(window, nullptr) << host.warnings.join('\n').toStdString();
    const auto* view = window->findChild<QQuickItem*>("scoreView");
    const auto* keyboard = window->findChild<QQuickItem*>("keyboard");
    const auto* bar = window->findChild<QQuickItem*>("practiceBar");
    const auto* title = window->findChild<QQuickItem*>("lessonTitle");
    const auto* coming = window->findChild<QQuickItem*>("lessonLoadOverlay");
    ASSERT_TRUE(view && keyboard && bar && title && coming);
    // As the window starts: no lesson, no page.
    bridge->unloadLesson();
    ASSERT_TRUE(bridge->startLessonLoad(QString::fromStdString(long_score().string())));
    EXPECT_TRUE(view->isVisible());
    EXPECT_TRUE(keyboard->isVisible());
    EXPECT_TRUE(bar->isVisible());
    EXPECT_FALSE(bar->isEnabled());
    EXPECT_EQ(title->property("text").toString(), "Long");
    EXPECT_TRUE(coming->isVisible());
    ASSERT_TRUE(wait_for_engraving([&] { return bridge->scorePageCount() > 0; }));
    EXPECT_FALSE(coming->isVisible());
    ASSERT_TRUE(wait_for_engraving([&] { return bridge->hasLesson(); }));
    EXPECT_TRUE(bar->isEnabled());
    ASSERT_TRUE(whole_score_in());
}

}  // namespace
}  // namespace cantaro::qt::test_support
