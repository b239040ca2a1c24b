// Practice on the real engraving host: a range tapped on the score, seeks
// by a tap, rounds played on the on-screen keyboard at the lesson's note
// times, feedback regions of problem measures and a full-lesson run.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "coordinated_bridge_fixture.hpp"
#include "practice/progress.hpp"
#include "score_view_fixture.hpp"
#include "view_host.hpp"

namespace cantaro::qt::test_support {
namespace {

// The window the view is shown in.
constexpr QSize VIEW_SIZE{1280, 800};
// A control a finger taps in touchscreen mode is at least this tall.
constexpr double FINGER_TARGET = 48.0;

std::vector<int> region_measures(const QVariantList& regions) {
    std::vector<int> measures;
    for (const auto& region : regions) {
        measures.push_back(region.toMap().value("measure").toInt());
    }
    return measures;
}

// The status of a seek within the first minute, as the transport's read-out shows the time.
QString position_text(double seconds) {
    return QStringLiteral("Position 0:%1")
        .arg(static_cast<int>(std::floor(seconds)), 2, 10, QLatin1Char('0'));
}

// Waits until the selection outlines, found on a worker, mark these measures.
bool selection_marks(BridgeProbe& bridge, const std::vector<int>& measures) {
    return wait_for_engraving([&] { return region_measures(bridge.practiceSelectionRegions()) == measures; });
}

// Twelve measures without repeats, laid out wide enough for one page; a
// measure's key is its printed number less one.
class TappedRangeTest : public ScoreViewTest {
protected:
    void SetUp() override {
        ScoreViewTest::SetUp();
        open("twinkle-twinkle-dynamics.musicxml");
        bridge->resizeScore(WIDE_VIEW_WIDTH, WIDE_VIEW_HEIGHT);
        ASSERT_TRUE(settled());
        ASSERT_EQ(bridge->scorePageCount(), 1);
        bridge->togglePractice();
    }

    // A tap is resolved on a worker while one holds the score: each waits
    // until its measure is taken.
    void tap_to_select(int measure) {
        const auto [x, y] = middle_of(*bridge, measure - 1);
        bridge->selectPracticeScorePoint(x, y);
        EXPECT_TRUE(wait_for_engraving([&] { return !bridge->scoreLoading(); }));
    }
    void tap_to_seek(int measure) {
        const auto [x, y] = middle_of(*bridge, measure - 1);
        bridge->seekScorePoint(x, y);
        EXPECT_TRUE(wait_for_engraving([&] { return !bridge->scoreLoading(); }));
    }
    const TimeSpan& span(int measure) const { return bridge->_lesson_measure_spans.at(measure - 1); }

    static constexpr double WIDE_VIEW_WIDTH = 4000.0;
    static constexpr double WIDE_VIEW_HEIGHT = 900.0;
};

TEST_F(TappedRangeTest, TwoTapsPickARangeOfAtMostFiveMeasuresMarkedOnTheScore) {
    tap_to_select(4);
    EXPECT_EQ(bridge->status(), "Start measure 4 selected - tap the end");
    EXPECT_EQ(bridge->practiceSelectionLabel(), "Measure 4 - tap the end");
    EXPECT_TRUE(selection_marks(*bridge, {4}));

    tap_to_select(2);
    EXPECT_EQ(bridge->status(), "Start moved to measure 2 - tap the end");
    tap_to_select(9);
    EXPECT_EQ(bridge->status(), "Selected measures 2-6 (maximum 5 measures)");
    // The transport waits at the picked range's start, and the read-out says so.
    EXPECT_EQ(clock->position(), span(2).first);
    EXPECT_EQ(bridge->practicePosition(), 0.0);
    EXPECT_EQ(bridge->practiceSelectionLabel(), "Measures 2-6");
    EXPECT_TRUE(selection_marks(*bridge, {2, 3, 4, 5, 6}));
    // The cursor stands there too, though nothing plays, whatever the
    // outlines' workers kept the service busy with.
    const auto measure_two = shown_measure_region(*bridge, 1);
    ASSERT_TRUE(measure_two);
    EXPECT_TRUE(wait_until([&] { return !bridge->scoreLoading(); }));
    EXPECT_TRUE(bridge->cursorVisible());
    EXPECT_GE(bridge->cursorX(), measure_two->x);
    EXPECT_LE(bridge->cursorX(), measure_two->x + measure_two->width);
    for (const auto& region : bridge->practiceSelectionRegions()) {
        EXPECT_GT(region.toMap().value("width").toDouble(), 0.0);
    }

    // Points that are not on the page's plane do nothing.
    SignalLog log(*bridge);
    bridge->selectPracticeScorePoint(std::nan(""), 10.0);
    bridge->seekScorePoint(10.0, std::numeric_limits<double>::infinity());
    EXPECT_TRUE(log.names().isEmpty());
}

TEST_F(TappedRangeTest, ATapSeeksAnywhereOutsideARoundAndWithinTheRangeDuringOne) {
    bridge->_set_custom_practice_range(3, 5);  // measures 4 to 6
    tap_to_seek(2);
    EXPECT_GE(clock->position(), span(2).first);
    EXPECT_LT(clock->position(), span(2).second);
    EXPECT_EQ(bridge->status(), position_text(clock->position()));

    // A round on the whole score, as when its excerpt could not be shown.
    bridge->_practice_active = true;
    tap_to_seek(5);
    EXPECT_GE(clock->position(), span(5).first);
    EXPECT_LT(clock->position(), span(5).second);
    tap_to_seek(2);
    EXPECT_EQ(clock->position(), span(4).first);
    tap_to_seek(12);
    EXPECT_EQ(clock->position(), span(6).second);
    EXPECT_EQ(bridge->transportPosition(), span(6).second);
}

TEST_F(TappedRangeTest, DuringARoundATapOnTheShownScoreSeeksWithinTheRange) {
    bridge->_set_custom_practice_range(3, 5);  // measures 4 to 6
    // A round on the whole score, as when its excerpt could not be shown.
    bridge->_practice_active = true;
    ViewHost host(bridge.get(), VIEW_SIZE);
    auto* area = host.show(QStringLiteral("ScoreArea.qml"));
    ASSERT_NE(area, nullptr);
    const auto* page = area->findChild<QQuickItem*>("scorePage");
    const double scale = page->width() / bridge->scoreViewWidth();
    const auto tap = [&](int measure) {
        const auto [x, y] = middle_of(*bridge, measure - 1);
        const QPointF point = page->mapToScene(
            {(x - bridge->scoreViewX()) * scale, (y - bridge->scoreViewY()) * scale});
        QTest::mouseClick(&host.window, Qt::LeftButton, {}, point.toPoint());
        // A tap the prepared geometry cannot place is resolved on a worker.
        EXPECT_TRUE(wait_for_engraving([&] { return !bridge->scoreLoading(); }));
    };
    tap(5);
    EXPECT_GE(clock->position(), span(5).first);
    EXPECT_LT(clock->position(), span(5).second);
    // The position counts from the range's start, as the progress bar shows it.
    EXPECT_EQ(bridge->status(), position_text(clock->position() - span(4).first));
    tap(2);
    EXPECT_EQ(clock->position(), span(4).first);
    EXPECT_EQ(region_measures(bridge->practiceSelectionRegions()), (std::vector<int>{4, 5, 6}))
        << "a tap in a round picks no measures";
    EXPECT_TRUE(host.warnings.isEmpty()) << host.warnings.join('\n').toStdString();
}

// Rounds with the audio runtime, played on the on-screen keyboard.
class PlayedRoundTest : public CoordinatedBridgeTest {
protected:
    void open(const std::string& name) {
        bridge = make_bridge(&shared_score_service(), {bundled_lesson(name)}, &shared_excerpt_service());
        ASSERT_TRUE(bridge->loadLesson(lesson_text(name))) << bridge->status().toStdString();
        bridge->togglePractice();
    }

    // Starts a round on the practised range and lets the count-in pass.
    void start_round() {
        bridge->togglePracticePlayback();
        ASSERT_TRUE(bridge->practiceActive()) << bridge->status().toStdString();
        run_beats(state->practice_count_in_count() + 1);
        ASSERT_TRUE(wait_until([&] { return clock->is_running(); }));
    }

    void play_to(double position) { set_time(now.load() + position - clock->position()); }

    // Presses and releases the keys of the range's notes at their times, up to `until` (the range's
    // end unless given); `played` names the key pressed for each note.
    void play_range(const std::function<int(const NoteEvent&)>& played = &NoteEvent::pitch,
                    std::optional<double> until = std::nullopt) {
        const auto section = *bridge->_selected_section();
        const double stop = until.value_or(section.end_time);
        std::vector<std::tuple<double, bool, int, int>> presses;  // time, press, key, velocity
        for (const auto& note : bridge->_timeline->notes) {
            if (note.started_at < section.start_time - 1e-4 || note.started_at >= stop - 1e-4) {
                continue;
            }
            const double end = std::min(note.ended_at.value_or(note.started_at + 0.1), stop);
            presses.emplace_back(note.started_at, true, played(note), note.velocity);
            presses.emplace_back(std::max(note.started_at, end - 0.01), false, played(note), 0);
        }
        // Releases before presses at the same moment, so repeated keys sound again.
        std::sort(presses.begin(), presses.end(), [](const auto& a, const auto& b) {
            return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
        });
        for (const auto& [time, press, key, velocity] : presses) {
            play_to(time);
            if (press) {
                bridge->virtualNoteOn(key, velocity);
            } else {
                bridge->virtualNoteOff(key);
            }
        }
        play_to(stop);
        bridge->tickCursor();
    }
};

TEST_F(PlayedRoundTest, ARoundPlayedAtTheNoteTimesIsAssessedAllMatched) {
    open("ode-to-joy.musicxml");
    bridge->_set_custom_practice_range(0, 1);
    start_round();
    EXPECT_TRUE(wait_for_engraving([&] { return bridge->_score_excerpt_active && !bridge->scoreLoading(); }));
    play_range();
    ASSERT_EQ(bridge->practiceCountdown(), 3);

    bridge->togglePracticePlayback();
    ASSERT_TRUE(bridge->_pending_practice_feedback);
    const auto& round = *bridge->_pending_practice_feedback->assessment;
    EXPECT_GT(round.expected_notes, 0);
    EXPECT_EQ(round.matched_notes, round.expected_notes);
    EXPECT_TRUE(round.missed_notes.empty());
    EXPECT_TRUE(round.extra_notes.empty());
    EXPECT_TRUE(round.problem_measures.empty());
    EXPECT_EQ(bridge->status(), "Targeted practice stopped - analyse with AI Coach?");
    EXPECT_TRUE(wait_for_engraving([&] { return !bridge->_score_excerpt_active && !bridge->scoreLoading(); }));
    EXPECT_TRUE(selection_marks(*bridge, {1, 2}));
}

TEST_F(PlayedRoundTest, WrongNotesShowTheirMeasuresAsFeedbackRegions) {
    open("ode-to-joy.musicxml");
    bridge->_set_custom_practice_range(0, 2);
    start_round();
    play_range([](const NoteEvent& note) { return note.measure == 2 ? note.pitch + 1 : note.pitch; });
    SignalLog log(*bridge);
    bridge->togglePracticePlayback();
    ASSERT_TRUE(bridge->_pending_practice_feedback);
    const auto& round = *bridge->_pending_practice_feedback->assessment;
    const auto& problems = round.problem_measures;
    EXPECT_EQ(problems, std::vector<int>{2});

    // The question shows the round's local assessment and outlines its
    // problem measures once they are found on the whole score.
    EXPECT_EQ(log.count("practiceCoachPromptChanged"), 1);
    ASSERT_TRUE(wait_for_engraving([&] {
        return !bridge->_score_excerpt_active && !bridge->scoreLoading() &&
               !bridge->pendingPracticeRegions().isEmpty();
    }));
    const auto regions = bridge->pendingPracticeRegions();
    EXPECT_EQ(region_measures(regions), std::vector<int>{2});
    EXPECT_GT(regions.front().toMap().value("height").toDouble(), 0.0);
    EXPECT_GT(round.missed_notes.size(), 0U);
    EXPECT_EQ(bridge->pendingPracticeAssessment(),
              (QVariantMap{{"score", round.score},
                           {"accuracy", round.accuracy_percent()},
                           {"timing", bridge->_timing_text(round.mean_timing_error_ms)},
                           {"matched", round.matched_notes},
                           {"missed", static_cast<int>(round.missed_notes.size())},
                           {"extra", static_cast<int>(round.extra_notes.size())},
                           {"problemMeasures", QVariantList{2}},
                           // The wrong notes of measure 2: each a missed note and an extra one.
                           {"problems", "Measure 2: missed notes and extra notes"}}));
    ViewHost host(bridge.get(), VIEW_SIZE);
    auto* area = host.show(QStringLiteral("ScoreArea.qml"));
    ASSERT_NE(area, nullptr);
    const auto* outlines = area->findChild<QObject*>("pendingProblemMeasures");
    ASSERT_NE(outlines, nullptr);
    EXPECT_EQ(outlines->property("count").toInt(), 1);

    log.clear();
    bridge->respondToPracticeAnalysis(false);
    EXPECT_EQ(log.count("practiceCoachPromptChanged"), 1);
    EXPECT_TRUE(bridge->pendingPracticeAssessment().isEmpty());
    EXPECT_TRUE(bridge->pendingPracticeRegions().isEmpty());
    EXPECT_EQ(outlines->property("count").toInt(), 0);
    EXPECT_TRUE(host.warnings.isEmpty()) << host.warnings.join('\n').toStdString();
}

// A rectangle of the window, as a failure names it.
std::string text_of(const QRectF& rectangle) {
    return QStringLiteral("%1,%2 %3x%4")
        .arg(rectangle.x())
        .arg(rectangle.y())
        .arg(rectangle.width())
        .arg(rectangle.height())
        .toStdString();
}

QRectF window_rectangle(const QQuickItem* item) { return item->mapRectToScene(item->boundingRect()); }

// The visible items of that name drawn under `item` (a repeater's items have no object parent).
QList<QQuickItem*> drawn_items(QQuickItem* item, const QString& name) {
    QList<QQuickItem*> found;
    for (auto* child : item->childItems()) {
        if (child->objectName() == name && child->isVisible()) {
            found.append(child);
        }
        found.append(drawn_items(child, name));
    }
    return found;
}

// The coaching question keeps off the measures it names, off the status line, off the keys (which
// stay to be played) and off the transport and the way back to the library (which answer it "Not
// now"), in the window on an 800x600 screen and on a 1280x800 one (each leaves the room of a title
// bar), with the controls of the mouse and the larger ones of touchscreen mode.
TEST_F(PlayedRoundTest, TheCoachingQuestionLeavesTheMeasuresItNamesAndTheStatusLineInSight) {
    const std::unique_ptr<QPointingDevice> touchscreen(QTest::createTouchDevice());
    open("ode-to-joy.musicxml");
    bridge->_set_custom_practice_range(2, 3);
    start_round();
    play_range([](const NoteEvent& note) { return note.pitch + 1; });
    bridge->togglePracticePlayback();
    ASSERT_TRUE(bridge->_pending_practice_feedback);
    ASSERT_EQ(bridge->_pending_practice_feedback->assessment->problem_measures, (std::vector<int>{3, 4}));

    ViewHost host(bridge.get(), VIEW_SIZE);
    QQmlComponent main(&host.engine, QUrl::fromLocalFile(ViewHost::VIEW_DIRECTORY + "Main.qml"));
    const std::unique_ptr<QObject> root(main.create());
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    ASSERT_NE(window, nullptr) << main.errorString().toStdString();
    const auto* prompt = root->findChild<QObject*>("coachPrompt");
    const auto* area = root->findChild<QQuickItem*>("scoreArea");
    const auto* scroll = root->findChild<QObject*>("scoreScroll");
    const auto* status = root->findChild<QQuickItem*>("statusLine");
    const auto* keyboard = root->findChild<QQuickItem*>("keyboard");
    const auto* practice_bar = root->findChild<QQuickItem*>("practiceBar");
    const auto* library = root->findChild<QQuickItem*>("backToLibrary");
    ASSERT_TRUE(prompt && area && scroll && status && keyboard && practice_bar && library);
    EXPECT_FALSE(prompt->property("modal").toBool()) << "the question holds the lesson screen up";
    const std::pair<QSize, bool> cases[] = {
        {{800, 552}, false}, {{1280, 752}, false}, {{800, 552}, true}, {{1280, 752}, true}};
    for (const auto& screen : cases) {
        // Named copies, as a lambda cannot capture a structured binding here (clang).
        const QSize size = screen.first;
        const bool touch = screen.second;
        SCOPED_TRACE(
            QStringLiteral("%1x%2%3").arg(size.width()).arg(size.height()).arg(touch ? " touch" : "").toStdString());
        ASSERT_TRUE(bridge->setTouchscreenMode(touch));
        window->showNormal();
        window->resize(size);
        // The score laid out at the area's width, the outlines found on it and scrolled to.
        const auto outlines = [&] { return drawn_items(window->contentItem(), "pendingProblemRegion"); };
        ASSERT_TRUE(wait_until(
            [&] {
                return window->size() == size && prompt->property("opened").toBool() && !bridge->scoreLoading() &&
                       bridge->_score_layout_width == bridge->render_width_of(area->width()) && outlines().size() == 2 &&
                       !scroll->property("running").toBool();
            },
            ENGRAVING_TIMEOUT));
        // A frame drawn, its layouts done.
        QSignalSpy drawn(window, &QQuickWindow::frameSwapped);
        window->update();
        ASSERT_TRUE(drawn.wait());
        const QRectF question = window_rectangle(prompt->property("background").value<QQuickItem*>());
        const QRectF score = window_rectangle(area);
        EXPECT_TRUE(QRectF(QPointF(0, 0), size).contains(question)) << text_of(question);
        EXPECT_FALSE(question.intersects(window_rectangle(status))) << text_of(question);
        for (const auto* kept : {keyboard, practice_bar, library}) {
            EXPECT_FALSE(question.intersects(window_rectangle(kept))) << text_of(question) << " covers " << text_of(window_rectangle(kept)) << " "
                                                                      << kept->objectName().toStdString();
        }
        for (const char* answer : {"analysePractice", "skipAnalysis"}) {
            EXPECT_GE(root->findChild<QQuickItem*>(answer)->height(), touch ? FINGER_TARGET : 0.0) << answer;
        }
        // The score above the question; where it has the room for the outlines together, the question
        // covers none of them, else the first still shows there.
        const QRectF above(score.topLeft(), QPointF(score.right(), std::min(score.bottom(), question.top())));
        QRectF together;
        for (const auto* outline : outlines()) {
            together |= window_rectangle(outline);
        }
        for (const auto* outline : outlines()) {
            // What the score shows of the outline.
            const QRectF shown = window_rectangle(outline).intersected(score);
            EXPECT_FALSE(shown.isEmpty()) << "measure " << outline->property("modelData").toMap().value("measure").toInt()
                                          << " is out of sight";
            if (together.height() <= above.height()) {
                EXPECT_FALSE(question.intersects(shown)) << text_of(question) << " covers " << text_of(shown);
            } else {
                EXPECT_TRUE(shown.intersects(above)) << text_of(question) << " covers all of " << text_of(shown);
            }
        }
    }
    ASSERT_TRUE(bridge->setTouchscreenMode(false));
    EXPECT_TRUE(host.warnings.isEmpty()) << host.warnings.join('\n').toStdString();
}

// Whether the score area shows the outlines drawn under that name: all of them where they fit in it
// together, else the first in the score's order, whole.
::testing::AssertionResult shows_outlines(QQuickItem* window_content, const QQuickItem* area, const QString& name) {
    const QRectF score = window_rectangle(area);
    QList<QRectF> outlines;
    for (const auto* outline : drawn_items(window_content, name)) {
        outlines.append(window_rectangle(outline));
    }
    if (outlines.isEmpty()) {
        return ::testing::AssertionFailure() << "no " << name.toStdString();
    }
    std::sort(outlines.begin(), outlines.end(), [](const QRectF& a, const QRectF& b) {
        return std::pair(a.top(), a.left()) < std::pair(b.top(), b.left());
    });
    QRectF together;
    for (const auto& outline : outlines) {
        together |= outline;
    }
    const bool all_fit = together.height() <= score.height();
    for (const auto& outline : all_fit ? outlines : outlines.mid(0, 1)) {
        if (!score.contains(outline)) {
            return ::testing::AssertionFailure() << text_of(outline) << " of " << outlines.size() << " outlines ("
                                                 << (all_fit ? "all fit" : "the first") << ") leaves the score "
                                                 << text_of(score);
        }
    }
    return ::testing::AssertionSuccess();
}

// In the score area a window of 800x600 leaves, Au clair de la lune's measures 5-8 may span two
// systems (laid out smaller to fit two lines, they may stand in one): chosen for practice and named by the coaching question of a round
// stopped in measure 8 (5, 6 and 7 went wrong), they show as far as they fit, from measure 5 on,
// in whatever order the assessment names them and wherever the standing cursor is placed after them.
TEST_F(PlayedRoundTest, TheChosenAndTheNamedMeasuresShowFromTheFirstOn) {
    open("au-clair-de-la-lune.mxl");
    const auto& sections = bridge->_lesson->sections;
    const auto section = std::find_if(sections.begin(), sections.end(), [](const LessonSection& candidate) {
        return candidate.start_measure == 5 && candidate.end_measure == 8;
    });
    ASSERT_NE(section, sections.end());
    ViewHost host(bridge.get(), {800, 552});
    const auto window = host.show_window({800, 552});
    ASSERT_NE(window, nullptr) << host.warnings.join('\n').toStdString();
    const auto* area = window->findChild<QQuickItem*>("scoreArea");
    const auto* scroll = window->findChild<QObject*>("scoreScroll");
    const auto* prompt = window->findChild<QObject*>("coachPrompt");
    ASSERT_TRUE(area && scroll && prompt);
    const auto shown_at_rest = [&](const std::function<bool()>& done) {
        return wait_until(
            [&] {
                return done() && !bridge->scoreLoading() && !bridge->_score_excerpt_active &&
                       bridge->_score_layout_width == bridge->render_width_of(area->width()) &&
                       !area->property("pageComing").toBool() && !scroll->property("running").toBool();
            },
            ENGRAVING_TIMEOUT);
    };

    bridge->selectPracticeSection(section->index);
    ASSERT_TRUE(shown_at_rest([&] { return bridge->practiceSelectionRegions().size() == 4; }));
    EXPECT_TRUE(shows_outlines(window->contentItem(), area, "practiceSelectionRegion"));
    const double chosen_at = area->property("contentY").toDouble();
    // The cursor stands at the section's start, in the first system.
    const double chosen_cursor_system = bridge->cursorSystemTop();

    const auto& measures = bridge->_timeline->ordered_measures;
    const auto last = std::find_if(measures.begin(), measures.end(), [](const auto& measure) {
        return measure.printed == 8;
    });
    ASSERT_NE(last, measures.end());
    start_round();
    play_range([](const NoteEvent& note) { return note.measure <= 7 ? note.pitch + 1 : note.pitch; },
               (last->start + last->end) / 2.0);
    bridge->togglePracticePlayback();
    ASSERT_TRUE(bridge->_pending_practice_feedback);
    auto problems = bridge->_pending_practice_feedback->assessment->problem_measures;
    std::sort(problems.begin(), problems.end());
    ASSERT_EQ(problems, (std::vector<int>{5, 6, 7}));
    ASSERT_TRUE(shown_at_rest([&] {
        return prompt->property("opened").toBool() && bridge->pendingPracticeRegions().size() == 3;
    }));
    EXPECT_TRUE(shows_outlines(window->contentItem(), area, "pendingProblemRegion"));
    // Measure 5 is shown as when it was chosen, moved up at most by the question over the score's foot.
    const double asked_at = area->property("contentY").toDouble();
    EXPECT_GE(asked_at, chosen_at);
    EXPECT_LE(asked_at - chosen_at, area->property("coveredBelow").toDouble());
    // The assessment may name them in any order; the standing cursor may be placed again meanwhile.
    auto reordered = *bridge->_pending_practice_feedback->assessment;
    reordered.problem_measures = {7, 6, 5};
    const auto latest = std::make_shared<const PracticeAssessment>(reordered);
    bridge->_pending_practice_feedback = PendingPracticeFeedback{latest, {latest}};
    bridge->_refresh_measure_outlines();
    emit bridge->cursorChanged();
    ASSERT_TRUE(shown_at_rest([&] { return bridge->pendingPracticeRegions().size() == 3; }));
    EXPECT_TRUE(shows_outlines(window->contentItem(), area, "pendingProblemRegion")) << "named from measure 7";
    // A round played to the section's end leaves its cursor standing at the section's end, and the
    // engraving host may place it only after the outlines showed.
    bridge->_transport_position = last->end;
    bridge->place_cursor_at_transport();
    ASSERT_TRUE(shown_at_rest([&] {
        return bridge->cursorVisible() && bridge->cursorSystemTop() >= chosen_cursor_system;
    }));
    EXPECT_TRUE(shows_outlines(window->contentItem(), area, "pendingProblemRegion")) << "the cursor at the end";
    EXPECT_EQ(area->property("contentY").toDouble(), asked_at) << "the cursor at the end";
    EXPECT_TRUE(host.warnings.isEmpty()) << host.warnings.join('\n').toStdString();
}

// "Measures 1-4" is the whole C major scale: chosen from the list, it is a section like any other.
TEST_F(PlayedRoundTest, ASectionSpanningTheWholeLessonRunsTargetedRounds) {
    open("c-major-scale.musicxml");
    bridge->selectPracticeSection(0);
    EXPECT_EQ(bridge->practiceSelectionLabel(), "Measures 1-4");
    EXPECT_FALSE(bridge->fullPlaythroughSelected());
    EXPECT_TRUE(selection_marks(*bridge, {1, 2, 3, 4}));
    start_round();
    play_range();
    // A round ends in the countdown to the next one, not in a full-lesson result.
    EXPECT_TRUE(bridge->practiceActive());
    EXPECT_EQ(bridge->practiceCountdown(), 3);
    bridge->togglePracticePlayback();
    ASSERT_TRUE(bridge->_pending_practice_feedback);
    EXPECT_EQ(bridge->status(), "Targeted practice stopped - analyse with AI Coach?");
    EXPECT_EQ(bridge->resultStars(), 0);
    EXPECT_EQ(bridge->_progress->lesson("c-major-scale", 1).value("fullPlaythroughs", -1), 0);
}

// Ode to Joy plays measures 1-4, then 1-3 again and 5; its sections are those three runs. A range
// counts for the section whose measures it plays, from the list or tapped, and a range that plays
// other measures (the first pass of measures 1-3 included) counts for none.
TEST_F(PlayedRoundTest, ARangeCountsForTheSectionWhoseMeasuresItPlays) {
    open("ode-to-joy.musicxml");
    const auto attempts = [&] {
        bridge->_progress->flush();
        std::map<std::string, int> found;
        const auto file = nlohmann::json::parse(std::ifstream(bridge->_progress->path()));
        for (const auto& [key, section] : file["lessons"]["ode-to-joy"]["sections"].items()) {
            found[key] = section["attempts"].get<int>();
        }
        return found;
    };
    std::map<std::string, int> counted;
    const auto select_entries = [&](int first, int last) { return [=, this] { bridge->_set_custom_practice_range(first, last); }; };
    for (const auto& [select, label, section] :
         std::vector<std::tuple<std::function<void()>, QString, std::optional<std::string>>>{
             {[&] { bridge->selectPracticeSection(0); }, "Measures 1-4 (1st time)", "0"},
             {select_entries(0, 3), "Measures 1-4 (1st time)", "0"},
             {select_entries(4, 6), "Measures 1-3 (2nd time)", "1"},
             {select_entries(0, 2), "Measures 1-3 (1st time)", std::nullopt},
             {select_entries(1, 2), "Measures 2-3 (1st time)", std::nullopt},
             {select_entries(7, 7), "Measure 5", "2"}}) {
        select();
        SCOPED_TRACE(bridge->practiceSelectionLabel().toStdString());
        ASSERT_EQ(bridge->practiceSelectionLabel(), label);
        start_round();
        play_range();
        ASSERT_EQ(bridge->practiceCountdown(), 3);
        if (section) {
            ++counted[*section];
        }
        EXPECT_EQ(attempts(), counted);
        bridge->togglePracticePlayback();
        bridge->respondToPracticeAnalysis(false);
    }
}

// A round or a full-lesson run stopped before its first note was due, or with none of the notes due
// played, is no attempt: it leaves no trace, and the status says which of the two happened.
TEST_F(PlayedRoundTest, ARoundStoppedWithNothingPlayedLeavesNoTraceAndSaysWhy) {
    const QString before = "Practice stopped before the first note - nothing recorded";
    const QString unplayed = "Practice stopped - no notes were played, nothing recorded";
    struct Case {
        bool full_lesson;
        // Seconds into the practised range, or its middle.
        std::optional<double> stopped_after;
        QString status;
    };
    for (const auto& c : {Case{false, 0.1, before}, Case{false, std::nullopt, unplayed},
                          Case{true, std::nullopt, unplayed}}) {
        SCOPED_TRACE(c.status.toStdString() + (c.full_lesson ? " (full lesson)" : " (section)"));
        open("c-major-scale.musicxml");
        if (!c.full_lesson) {
            bridge->selectPracticeSection(0);
        }
        ASSERT_EQ(bridge->fullPlaythroughSelected(), c.full_lesson);
        start_round();
        const auto section = *bridge->_selected_section();
        play_to(section.start_time + c.stopped_after.value_or((section.end_time - section.start_time) / 2));
        bridge->tickCursor();
        bridge->togglePracticePlayback();
        EXPECT_FALSE(bridge->practiceActive());
        EXPECT_FALSE(bridge->_pending_practice_feedback);
        EXPECT_EQ(bridge->status(), c.status);
        EXPECT_EQ(bridge->_progress->activity_summary().at("recent"), Json::object());
    }
}

TEST_F(PlayedRoundTest, AFullLessonRunToTheEndEarnsStarsAndCourseProgress) {
    open("c-major-scale.musicxml");
    ASSERT_TRUE(bridge->fullPlaythroughSelected());
    start_round();
    SignalLog log(*bridge);
    play_range();
    EXPECT_FALSE(bridge->practiceActive());

    const int score = bridge->_result_score;
    EXPECT_GT(score, 95);
    EXPECT_EQ(bridge->status(), QStringLiteral("Full lesson score: %1%").arg(score));
    EXPECT_EQ(bridge->_result_summary, "Lesson passed with 5 stars.");
    EXPECT_EQ(bridge->resultStars(), 5);
    // Nothing unlocks a lesson: the panel says what the pass does, and what the run got wrong, if anything.
    EXPECT_EQ(bridge->resultStrengths(), "Full playthrough completed - the lesson counts as complete");
    EXPECT_FALSE(bridge->_result_improvements.contains("unlock")) << bridge->_result_improvements.toStdString();
    EXPECT_EQ(bridge->_result_recommendation, QStringLiteral("Best full-playthrough score: %1%.").arg(score));
    const auto progress = bridge->_progress->lesson("c-major-scale", 1);
    EXPECT_EQ(progress.value("bestScore", 0), score);
    EXPECT_EQ(progress.value("stars", 0), 5);
    EXPECT_EQ(progress.value("fullPlaythroughs", 0), 1);
    EXPECT_TRUE(progress.value("completed", false));
    EXPECT_EQ(log.only({"courseProgressChanged", "practiceResultReady", "practiceActiveChanged"}),
              (QStringList{"courseProgressChanged", "practiceResultReady", "practiceActiveChanged"}));
}

}  // namespace
}  // namespace cantaro::qt::test_support
