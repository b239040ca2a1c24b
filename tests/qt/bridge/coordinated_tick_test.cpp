#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/status_text.hpp"
#include "coordinated_bridge_fixture.hpp"
#include "score_view_fixture.hpp"
#include "view_host.hpp"

namespace cantaro::qt::test_support {
namespace {

// The tick with the audio runtime: the coordinator runs rounds and playback.
class CoordinatedTickTest : public CoordinatedBridgeTest {
protected:
    void SetUp() override {
        CoordinatedBridgeTest::SetUp();
        bridge = make_bridge(&shared_score_service(), {bundled_lesson("ode-to-joy.musicxml")}, &shared_excerpt_service());
        ASSERT_TRUE(bridge->loadLesson(lesson_text("ode-to-joy.musicxml"))) << bridge->status().toStdString();
        clear_events();
    }

    // Practises `section` in practice mode, past its count-in.
    void practise(const LessonSection& section) {
        bridge->_practice_mode = true;
        bridge->_custom_practice_section = section;
        ASSERT_TRUE(coordinator->start_practice(0, section));
        run_beats(state->practice_count_in_count() + 1);
        ASSERT_TRUE(wait_until([&] { return clock->is_running(); }));
        bridge->_reset_live_practice_metrics();
    }

    // Lets the clock run `seconds` on and ticks.
    void tick_after(double seconds) {
        set_time(now.load() + seconds);
        bridge->tickCursor();
    }

    LessonSection first_measures() const {
        const auto& measures = bridge->_timeline->ordered_measures;
        return LessonSection{.index = 0,
                             .start_time = measures.at(0).start,
                             .end_time = measures.at(1).end,
                             .start_measure = measures.at(0).printed,
                             .end_measure = measures.at(1).printed};
    }
};

TEST_F(CoordinatedTickTest, TheLessonIsCurrentInTheCoordinatorOnceUnderItsCatalogTitle) {
    EXPECT_EQ(state->current_lesson(), bridge->_lesson);
    EXPECT_EQ(bridge->lessonTitle(), "Ode to Joy");
    EXPECT_EQ(state->current_lesson()->title, "Ode to Joy");
}

// A round counts in with its clock standing at the section's start, where the notes of the measure
// before end: nothing sounds, so no note is marked until the round plays.
TEST_F(CoordinatedTickTest, NoNoteIsMarkedWhileARoundCountsIn) {
    ViewHost host(bridge.get(), {1264, 400});
    auto* area = host.show(QStringLiteral("ScoreArea.qml"));
    ASSERT_NE(area, nullptr);
    area->setSize({1264, 400});
    ASSERT_TRUE(wait_for_engraving([&] { return bridge->_score_layout_width > 0 && !bridge->scoreLoading(); }));
    const auto* marks = area->findChild<QObject*>("scoreHighlights");
    const auto marked = [&] { return marks->property("count").toInt(); };
    const auto& measures = bridge->_timeline->ordered_measures;
    const LessonSection later{.index = 0,
                              .start_time = measures.at(1).start,
                              .end_time = measures.at(2).end,
                              .start_measure = measures.at(1).printed,
                              .end_measure = measures.at(2).printed};
    bridge->_practice_mode = true;
    bridge->_custom_practice_section = later;
    ASSERT_TRUE(coordinator->start_practice(0, later));
    ASSERT_GT(bridge->practiceCountIn(), 0);
    ASSERT_TRUE(wait_for_engraving([&] {
        bridge->tickCursor();
        return bridge->cursorVisible() && !bridge->scoreHighlights().isEmpty();
    }));
    EXPECT_EQ(marked(), 0);

    run_beats(state->practice_count_in_count() + 1);
    ASSERT_TRUE(wait_until([&] { return clock->is_running(); }));
    set_time(now.load() + 0.25);
    EXPECT_TRUE(wait_for_engraving([&] {
        bridge->tickCursor();
        return marked() > 0;
    }));
    EXPECT_TRUE(host.warnings.isEmpty()) << host.warnings.join('\n').toStdString();
}

TEST_F(CoordinatedTickTest, ARoundEndsAtItsSectionEndAndTheCountdownStartsTheNext) {
    const auto section = first_measures();
    practise(section);
    tick_after(1.0);
    EXPECT_TRUE(bridge->cursorVisible());
    EXPECT_EQ(bridge->livePracticeMeasure(), QStringLiteral("%1 / %2").arg(section.start_measure).arg(section.end_measure));

    SignalLog log(*bridge);
    tick_after(section.end_time - section.start_time);
    EXPECT_TRUE(bridge->practiceActive());
    EXPECT_EQ(bridge->practiceCountdown(), 3);
    EXPECT_EQ(bridge->transportPosition(), section.end_time);
    EXPECT_EQ(coordinator->practice_rounds().size(), 1U);
    EXPECT_EQ(log.only({"practiceActiveChanged", "practiceTransportChanged", "cursorChanged"}),
              (QStringList{"practiceTransportChanged", "cursorChanged"}));
    // Nothing was played: between rounds the figures are that round's own, within its measures.
    const auto finished_figures = [&] {
        const auto& finished = *coordinator->practice_rounds().back();
        EXPECT_GT(finished.missed_notes.size(), 0U);
        EXPECT_EQ(bridge->livePracticeAccuracy(), 0);
        EXPECT_EQ(bridge->livePracticeMistakes(), static_cast<int>(finished.missed_notes.size()));
        EXPECT_EQ(bridge->livePracticeMeasure(),
                  QStringLiteral("%1 / %1").arg(section.end_measure));
    };
    finished_figures();

    // No second end while the countdown runs.
    log.clear();
    monotonic.store(monotonic.load() + 1.0);
    tick_after(0.0);
    EXPECT_EQ(bridge->practiceCountdown(), 2);
    EXPECT_EQ(coordinator->practice_rounds().size(), 1U);
    finished_figures();
    // The figures start afresh, then the transport is announced; the
    // figures evaluated at the section's end may follow.
    const auto announced = log.only({"practiceMetricsChanged", "practiceTransportChanged", "cursorChanged"});
    EXPECT_EQ(announced.mid(0, 2), (QStringList{"practiceMetricsChanged", "practiceTransportChanged"}));
    EXPECT_EQ(announced.back(), "cursorChanged");
    // A tap on the score waits for the next round, as the progress bar does.
    const auto [x, y] = middle_of(*bridge, section.start_measure);
    bridge->seekScorePoint(x, y);
    // Neither at once nor once a worker has had the score.
    EXPECT_TRUE(wait_for_engraving([&] { return bridge->_score_access->try_hold().has_value(); }));
    deliver_posted_events();
    EXPECT_EQ(clock->position(), section.end_time);

    monotonic.store(monotonic.load() + 2.0);
    tick_after(0.0);
    EXPECT_EQ(bridge->practiceRound(), 2);
    EXPECT_EQ(bridge->practiceCountdown(), 0);
    EXPECT_EQ(bridge->transportPosition(), section.start_time);
}

TEST_F(CoordinatedTickTest, TheEndOfAFullLessonRunIsAnnouncedBeforeTheTransport) {
    bridge->_select_full_playthrough();
    const auto full = bridge->_custom_practice_section;
    ASSERT_TRUE(full);
    practise(*full);
    SignalLog log(*bridge);
    tick_after(full->end_time - full->start_time + 0.5);
    // The coordinator's own status texts come first.
    const auto order = log.only({"practiceActiveChanged", "statusChanged", "practiceTransportChanged", "cursorChanged"});
    EXPECT_EQ(order.mid(order.indexOf("practiceActiveChanged")),
              (QStringList{"practiceActiveChanged", "statusChanged", "practiceTransportChanged", "cursorChanged"}));
    EXPECT_FALSE(bridge->practiceActive());
    EXPECT_EQ(bridge->transportPosition(), full->end_time);
    // The lesson was played to its end: the library offers to continue from there, now and after a restart.
    EXPECT_EQ(bridge->playerState().value("progress").toInt(), 100);
    EXPECT_EQ(bridge->_progress->player_state().value("position", 0.0), bridge->_timeline->duration);
}

TEST_F(CoordinatedTickTest, EveryPassOfAnExcerptWithRepeatsFindsItsOwnMeasure) {
    // The whole of Ode to Joy as the practice excerpt: measures 1-4, then 1-3 and 5.
    bridge->_practice_mode = true;
    bridge->_select_full_playthrough();
    bridge->_activate_section_score();
    ASSERT_TRUE(wait_for_engraving([&] { return bridge->_score_excerpt_active && !bridge->scoreLoading(); }));
    const auto& measures = bridge->_timeline->ordered_measures;
    ASSERT_EQ(measures.size(), 8U);
    for (const auto& measure : measures) {
        // The cursor stands in the engraved measure of that printed number, whatever the pass.
        const auto region = shown_measure_region(*bridge, measure.printed);
        ASSERT_TRUE(region) << measure.printed;
        const auto within = [&] {
            return bridge->cursorVisible() && bridge->cursorX() >= region->x &&
                   bridge->cursorX() <= region->x + region->width;
        };
        // The cursor follows once a worker that has the score lets it go.
        EXPECT_TRUE(wait_for_engraving([&] {
            bridge->_place_score_cursor((measure.start + measure.end) / 2.0);
            return within();
        })) << "measure " << measure.printed << " at " << measure.start << ": cursor at " << bridge->cursorX();
    }
}

TEST_F(CoordinatedTickTest, EnteringPracticeModeMovesTheCursorToWhereTheRoundStarts) {
    bridge->seekPractice(0.0);
    ASSERT_TRUE(wait_for_engraving([&] { return bridge->cursorVisible(); }));
    const double at_start = bridge->cursorX();
    ASSERT_TRUE(coordinator->start_playback());
    ASSERT_TRUE(wait_until([&] { return clock->is_running(); }));
    tick_after(3.0);
    // A frame the page's prepared layout does not hold yet is placed once a worker has had the score.
    ASSERT_TRUE(wait_for_engraving([&] {
        bridge->tickCursor();
        return bridge->cursorX() != at_start;
    }));
    bridge->togglePracticePlayback();
    ASSERT_TRUE(bridge->cursorVisible());
    ASSERT_NE(bridge->cursorX(), at_start);

    SignalLog log(*bridge);
    bridge->togglePractice();
    EXPECT_EQ(bridge->practicePosition(), 0.0);
    EXPECT_EQ(log.count("cursorChanged"), 1);
    // Placed at once, or once a worker has had the score.
    EXPECT_TRUE(wait_for_engraving([&] { return bridge->cursorVisible() && bridge->cursorX() == at_start; }))
        << "the cursor stays at " << bridge->cursorX() << " instead of " << at_start;
}

// Closing the program while it plays (the window closed, a stop signal) keeps where the lesson
// was as the resume point, as a pause would; in practice mode the listening place stays.
TEST_F(CoordinatedTickTest, ClosingWhilePlayingKeepsThePlace) {
    ASSERT_TRUE(coordinator->start_playback());
    ASSERT_TRUE(wait_until([&] { return clock->is_running(); }));
    tick_after(3.0);
    bridge->close();
    EXPECT_EQ(bridge->_progress->player_state().value("position", 0.0), 3.0);
    EXPECT_EQ(bridge->playerState().value("position").toDouble(), 3.0);
}

TEST_F(CoordinatedTickTest, ClosingInPracticeModeKeepsTheListeningPlace) {
    ASSERT_TRUE(coordinator->start_playback());
    ASSERT_TRUE(wait_until([&] { return clock->is_running(); }));
    tick_after(2.0);
    bridge->togglePracticePlayback();
    bridge->togglePractice();
    ASSERT_TRUE(bridge->practiceMode());
    practise(first_measures());
    tick_after(1.0);
    bridge->close();
    EXPECT_EQ(bridge->_progress->player_state().value("position", 0.0), 2.0);
}

TEST_F(CoordinatedTickTest, ListeningPausesAtTheLessonsEnd) {
    ASSERT_TRUE(coordinator->start_playback());
    ASSERT_TRUE(wait_until([&] { return clock->is_running(); }));
    const double duration = bridge->practiceDuration();
    tick_after(2.0);
    EXPECT_TRUE(bridge->cursorVisible());
    EXPECT_EQ(bridge->_player_state.value("position").toDouble(), 2.0);

    SignalLog log(*bridge);
    tick_after(duration);
    EXPECT_TRUE(state->playback_paused());
    EXPECT_TRUE(bridge->transportPaused());
    EXPECT_DOUBLE_EQ(clock->position(), std::min(duration, practice::lesson_duration(*bridge->_lesson)));
    EXPECT_EQ(bridge->transportPosition(), duration);
    EXPECT_EQ(log.count("practiceTransportChanged"), 1);
    // The end is where the library offers to continue, now and after a restart.
    EXPECT_EQ(log.count("playerStateChanged"), 1);
    EXPECT_EQ(bridge->playerState().value("progress").toInt(), 100);
    EXPECT_EQ(bridge->_progress->player_state().value("position", 0.0), duration);

    log.clear();
    tick_after(1.0);
    EXPECT_EQ(log.count("practiceTransportChanged"), 0);
    EXPECT_EQ(log.count("cursorChanged"), 1);

    // Play at the end listens again from the beginning.
    bridge->togglePracticePlayback();
    EXPECT_FALSE(bridge->transportPaused());
    EXPECT_EQ(clock->position(), 0.0);
    tick_after(1.0);
    EXPECT_FALSE(bridge->transportPaused());
    EXPECT_EQ(bridge->transportPosition(), 1.0);
}

// The cursor shows where playback starts: back at the beginning after a seek, a tap or a pause left
// it elsewhere, before Play.
TEST_F(CoordinatedTickTest, BackToTheBeginningMovesTheStandingCursorThere) {
    bridge->seekPractice(0.0);
    ASSERT_TRUE(wait_for_engraving([&] { return bridge->cursorVisible(); }));
    const double at_start = bridge->cursorX();
    const std::pair<double, double> tap = middle_of(*bridge, 2);
    const std::vector<std::pair<std::string, std::function<void()>>> moves{
        {"a seek", [&] { bridge->seekPractice(5.0); }},
        {"a tap on the score", [&] { bridge->seekScorePoint(tap.first, tap.second); }},
        {"a pause", [&] {
             bridge->togglePracticePlayback();
             ASSERT_TRUE(wait_until([&] { return clock->is_running(); }));
             tick_after(3.0);
             bridge->togglePracticePlayback();
             ASSERT_TRUE(bridge->transportPaused());
         }}};
    for (const auto& [name, move] : moves) {
        SCOPED_TRACE(name);
        move();
        ASSERT_TRUE(wait_for_engraving([&] { return bridge->cursorVisible() && bridge->cursorX() != at_start; }));
        bridge->goToBeginning();
        EXPECT_EQ(bridge->status(), "Returned to beginning");
        EXPECT_EQ(clock->position(), 0.0);
        EXPECT_TRUE(wait_for_engraving([&] { return bridge->cursorVisible() && bridge->cursorX() == at_start; }))
            << "the cursor stays at " << bridge->cursorX() << " instead of " << at_start;
    }
}

// The library's card offers to continue where listening stopped; a lesson listened to its end has
// nothing to continue and is offered again from its start.
TEST_F(CoordinatedTickTest, TheResumeCardOffersALessonHeardToItsEndAgainFromTheStart) {
    const double duration = bridge->practiceDuration();
    ViewHost host(bridge.get(), {1280, 800});
    auto* library = host.show(QStringLiteral("LibraryView.qml"));
    ASSERT_NE(library, nullptr);
    const auto* card = library->findChild<QObject*>("resumeCard");
    const auto* progress = library->findChild<QObject*>("resumeProgress");
    auto* button = library->findChild<QObject*>("resumeLesson");
    ASSERT_TRUE(card && progress && button);
    const auto shown = [&] {
        return QStringList{card->property("heading").toString(), progress->property("text").toString(),
                           button->property("text").toString()};
    };
    bridge->seekPractice(duration / 2);
    const QString length = bridge->playerState().value("durationLabel").toString();
    EXPECT_EQ(shown(), (QStringList{"Continue where you left off", "50% of " + length, "Continue"}));

    ASSERT_TRUE(coordinator->start_playback());
    ASSERT_TRUE(wait_until([&] { return clock->is_running(); }));
    tick_after(duration);
    ASSERT_TRUE(bridge->transportPaused());
    EXPECT_EQ(shown(), (QStringList{"Last played", QStringLiteral("Played to the end \u00B7 ") + length, "Play again"}));

    bridge->unloadLesson();
    QMetaObject::invokeMethod(button, "clicked");
    ASSERT_TRUE(wait_for_engraving([&] { return bridge->hasLesson() && !bridge->lessonLoading(); }));
    ASSERT_TRUE(bridge->finishLessonPresentation());
    EXPECT_TRUE(bridge->transportActive());
    EXPECT_FALSE(bridge->transportPaused());
    EXPECT_EQ(clock->position(), 0.0);
    EXPECT_TRUE(host.warnings.isEmpty()) << host.warnings.join('\n').toStdString();
}

// The lesson's own row in the library offers the place the learner left it as well as its start;
// the row of a lesson not left partway only opens it.
TEST_F(CoordinatedTickTest, TheLessonsRowOffersThePlaceItWasLeftAt) {
    ViewHost host(bridge.get(), {1280, 800});
    auto* library = host.show(QStringLiteral("LibraryView.qml"));
    ASSERT_NE(library, nullptr);
    // The rows' buttons shown, found among the drawn items (a repeated row has no object parent).
    const std::function<void(QQuickItem*, const QString&, QList<QQuickItem*>&)> collect =
        [&](QQuickItem* item, const QString& name, QList<QQuickItem*>& found) {
            for (auto* child : item->childItems()) {
                if (child->objectName() == name && child->isVisible()) {
                    found.append(child);
                }
                collect(child, name, found);
            }
        };
    const auto buttons = [&](const char* name) {
        QList<QQuickItem*> shown;
        collect(qobject_cast<QQuickItem*>(library), QString::fromLatin1(name), shown);
        return shown;
    };
    ASSERT_FALSE(buttons("openLesson").isEmpty());
    EXPECT_TRUE(buttons("continueLesson").isEmpty());
    // Half way through, in whole seconds as the read-out counts them.
    const double left_at = std::floor(bridge->practiceDuration() / 2) + 0.5;
    bridge->seekPractice(left_at);
    ASSERT_EQ(buttons("continueLesson").size(), 1);
    EXPECT_EQ(buttons("continueLesson").front()->property("text").toString(),
              "Continue at " + QString::fromStdString(app::minutes_and_seconds(static_cast<long long>(left_at))));
    QStringList open_texts;
    for (const auto* button : buttons("openLesson")) {
        open_texts.append(button->property("text").toString());
    }
    EXPECT_TRUE(open_texts.contains("Start over")) << open_texts.join(", ").toStdString();

    bridge->unloadLesson();
    QMetaObject::invokeMethod(buttons("continueLesson").front(), "clicked");
    ASSERT_TRUE(wait_for_engraving([&] { return bridge->hasLesson() && !bridge->lessonLoading(); }));
    ASSERT_TRUE(bridge->finishLessonPresentation());
    EXPECT_NEAR(clock->position(), left_at, 1e-6);
    EXPECT_TRUE(host.warnings.isEmpty()) << host.warnings.join('\n').toStdString();
}

}  // namespace
}  // namespace cantaro::qt::test_support
