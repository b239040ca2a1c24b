// The view of the feedback layer on the real bridge: the coaching question,
// the result panel and the measure highlights bind without a warning and
// follow the bridge.
#include <gtest/gtest.h>

#include <QTest>

#include <functional>
#include <memory>

#include "feedback_fixture.hpp"
#include "view_host.hpp"

namespace cantaro::qt::test_support {
namespace {

// A fixed size keeps the layout, and with it the wrapping and widths tested below, the same in
// each run.
constexpr int WINDOW_WIDTH = 1280;
constexpr int WINDOW_HEIGHT = 800;

// Loads the real QML on the real bridge. Tests change the bridge and read the items back by object
// name, or operate the items and read the bridge.
class ViewTest : public FeedbackTest {
protected:
    void SetUp() override {
        FeedbackTest::SetUp();
        hold_speech();
        host = std::make_unique<ViewHost>(bridge.get(), QSize{WINDOW_WIDTH, WINDOW_HEIGHT});
    }

    // Every test also checks that QML reported nothing, so a misspelt property or a broken binding
    // fails even where no expectation looks at it.
    void TearDown() override { EXPECT_TRUE(host->warnings.isEmpty()) << host->warnings.join('\n').toStdString(); }

    QQuickItem* show(const QString& name) { return host->show(name); }

    // Reads the property by name because a popup is not a QQuickItem and has no isVisible() to
    // call.
    static bool shown(const QObject* popup) { return popup->property("visible").toBool(); }
    // A button's click, as a tap delivers it.
    static void click(QObject* view, const char* button) {
        // Emits the signal itself, without mouse position or focus. It tells nothing about whether
        // the button could be reached, which is why the key tests go through the window instead.
        QMetaObject::invokeMethod(view->findChild<QObject*>(button), "clicked");
    }

    // Being a member of the derived class, it is destroyed before the members of the base, so the
    // view is gone before the bridge it is bound to.
    std::unique_ptr<ViewHost> host;
};

// Follows one round from the question to the closed result panel and on to the next analysis,
// checking at each step that the view changes because the bridge did.
TEST_F(ViewTest, TheQuestionAndThePanelFollowTheBridge) {
    auto* view = show(QStringLiteral("ResultsPanel.qml"));
    ASSERT_NE(view, nullptr);
    auto* prompt = view->findChild<QObject*>("coachPrompt");
    auto* panel = view->findChild<QObject*>("resultPanel");
    ASSERT_NE(prompt, nullptr);
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(shown(prompt));

    // The helper hands out a shared constant assessment, so the test copies it to add notes.
    auto round = *round_scoring(40);
    // Two missed notes in measure 2 and three in measure 5 give the "5 missed" expected below; the
    // two extra notes are both in measure 5.
    for (const int measure : {2, 2, 5, 5, 5}) {
        round.missed_notes.push_back(NoteEvent{}.with_measure(measure));
    }
    round.extra_notes = {NoteEvent{}.with_measure(5), NoteEvent{}.with_measure(5)};
    // Deliberately out of score order, so that the text "Measures 2, 5" proves the sorting.
    round.problem_measures = {5, 2};
    const auto latest = std::make_shared<const PracticeAssessment>(round);
    bridge->_pending_practice_feedback = PendingPracticeFeedback{latest, {latest}};
    // The field was set behind the bridge's back, so the signal has to be sent by hand before the
    // bindings read it again.
    emit bridge->practiceCoachPromptChanged();
    EXPECT_TRUE(shown(prompt));
    // The question shows how the round went, whatever the answer will be.
    const auto text = [&](const char* name, const char* property = "text") {
        return view->findChild<QObject*>(name)->property(property).toString();
    };
    EXPECT_EQ(text("roundScore", "value"), "40%");
    EXPECT_EQ(text("roundAccuracy", "value"), "40%");
    EXPECT_EQ(text("roundTiming", "value"), "20 ms");
    EXPECT_EQ(text("roundNotes"), "Notes: 4 matched, 5 missed, 2 extra");
    // In score order, whatever order the assessment found them in.
    EXPECT_EQ(text("roundProblemMeasures"), "Measures 2, 5: missed notes and extra notes (outlined on the score)");
    EXPECT_TRUE(view->findChild<QObject*>("roundProblemMeasures")->property("visible").toBool());
    click(view, "skipAnalysis");
    EXPECT_FALSE(shown(prompt));
    EXPECT_EQ(bridge->status(), "Practice stopped without AI analysis");

    apply_reply({{"summary", "Steady hands."}});
    // The reply alone does not open the panel. The speech failure below ends the wait and reveals
    // the result.
    EXPECT_FALSE(shown(panel));
    bridge->_play_practice_feedback(speech_failure("Speech is unavailable."));
    ASSERT_TRUE(wait_until([&] { return shown(panel); }));
    EXPECT_EQ(view->findChild<QObject*>("resultSummary")->property("text").toString(), "Steady hands.");
    EXPECT_EQ(view->findChild<QObject*>("resultSpeechStatus")->property("text").toString(),
              bridge->resultSpeechStatus());

    const int generation = bridge->_speech_request_generation;
    click(view, "closeResult");
    EXPECT_TRUE(wait_until([&] { return !shown(panel); }));
    // One step up shows that the close button went through the bridge's dismissal and did not
    // merely hide the popup.
    EXPECT_EQ(bridge->_speech_request_generation, generation + 1);

    // The next analysis does not show the closed result's speech status.
    ask_for_coaching();
    EXPECT_TRUE(view->findChild<QObject*>("coachActivity")->property("visible").toBool());
    EXPECT_EQ(view->findChild<QObject*>("coachActivityText")->property("text").toString(),
              "Analysing your practice\u2026");
}

// Esc answers "Not now", and the question asks again later; while the coach works, the question of
// another round cannot send a second request, by key or by click.
TEST_F(ViewTest, TheQuestionsKeysAnswerNotNowAndSendOneRequestAtATime) {
    // Takes three questions in a row: the first is refused with Esc, the second accepted with
    // Space, and the third is asked while the second one's request is still open.
    auto* view = show(QStringLiteral("ResultsPanel.qml"));
    ASSERT_NE(view, nullptr);
    // Key events go to the focused item of an active window, so without this wait the presses
    // below could be lost.
    host->window.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host->window));
    // The request is not answered, which keeps the coach working for the rest of the test.
    backend->script("POST", "/api/practice-analysis", ScriptedReply{.hang = true});
    auto* prompt = view->findChild<QObject*>("coachPrompt");
    auto* analyse = view->findChild<QQuickItem*>("analysePractice");
    // Each question needs a fresh pending round, because the answer before has used the last one
    // up.
    const auto ask = [&] {
        const auto latest = round_scoring(40);
        bridge->_pending_practice_feedback = PendingPracticeFeedback{latest, {latest}};
        emit bridge->practiceCoachPromptChanged();
        return wait_until([&] { return shown(prompt); });
    };

    ASSERT_TRUE(ask());
    QTest::keyClick(&host->window, Qt::Key_Escape);
    EXPECT_FALSE(bridge->practiceCoachPromptVisible());
    EXPECT_FALSE(shown(prompt));
    EXPECT_EQ(bridge->status(), "Practice stopped without AI analysis");

    ASSERT_TRUE(ask());
    // Puts the focus on the button explicitly, so that Space acts on it and not on whatever the
    // popup focused when it opened.
    analyse->forceActiveFocus();
    QTest::keyClick(&host->window, Qt::Key_Space);
    ASSERT_TRUE(wait_until([&] { return backend->requests_to("/api/practice-analysis").size() == 1; }));
    EXPECT_TRUE(bridge->practiceAnalyzing());

    ASSERT_TRUE(ask());
    // The first guard is in the view: with the button disabled, the Space below has nothing to
    // press.
    EXPECT_FALSE(analyse->isEnabled());
    analyse->forceActiveFocus();
    QTest::keyClick(&host->window, Qt::Key_Space);
    // The second guard is in the bridge, tried here without the view. It must refuse the yes and
    // still keep the rounds, so that the question can be answered once the coach is done.
    bridge->respondToPracticeAnalysis(true);
    EXPECT_TRUE(bridge->practiceCoachPromptVisible()) << "the question was answered while the coach works";
    // Lets a wrongly queued second request go out before the requests are counted.
    deliver_posted_events();
    EXPECT_EQ(backend->requests_to("/api/practice-analysis").size(), 1U);
}

// Texts from the coach and from the speech side are shown as plain text, so tags appear as typed
// and cannot change the layout of the panel.
TEST_F(ViewTest, TheCoachsMarkupShowsLiterally) {
    auto* view = show(QStringLiteral("ResultsPanel.qml"));
    ASSERT_NE(view, nullptr);
    const QString summary = QStringLiteral("<b>Steady</b><br>hands");
    const QString speech_error = QStringLiteral("<i>Voice</i><br>unavailable");
    apply_reply({{"summary", summary.toStdString()}});
    bridge->_play_practice_feedback(speech_failure(speech_error));
    ASSERT_TRUE(wait_until([&] { return shown(view->findChild<QObject*>("resultPanel")); }));
    const std::pair<const char*, QString> labels[] = {
        {"resultSummary", summary}, {"resultSpeechStatus", "No spoken feedback: " + speech_error}};
    for (const auto& [name, text] : labels) {
        const auto* label = view->findChild<QObject*>(name);
        EXPECT_EQ(label->property("text").toString(), text);
        // The text property returns its source even when the tags are being rendered, so the
        // comparison above cannot tell; how the label formats its text has to be checked as well.
        EXPECT_TRUE(ViewHost::shows_literally(label)) << name;
    }
}

// A refused request gives the question back together with its reason. The learner can then try
// again, which requires the rounds to survive the failed attempt.
TEST_F(ViewTest, AFailedAnalysisAsksAgainSayingWhy) {
    auto* view = show(QStringLiteral("ResultsPanel.qml"));
    ASSERT_NE(view, nullptr);
    auto* prompt = view->findChild<QObject*>("coachPrompt");
    auto* why = view->findChild<QObject*>("coachError");
    backend->script("POST", "/api/practice-analysis", ScriptedReply::json(429, {{"error", {{"code", "QUOTA"}}}}));
    ask_for_coaching();
    // Hidden while the request is under way, so the wait below really sees the question come back.
    EXPECT_FALSE(shown(prompt));
    ASSERT_TRUE(wait_until([&] { return shown(prompt); }, FEEDBACK_WAIT));
    EXPECT_EQ(why->property("text").toString(), "Your daily coaching allowance has been reached.");
    EXPECT_TRUE(why->property("visible").toBool());
    EXPECT_TRUE(ViewHost::shows_literally(why));
    // The score of the round sent before is still there, which shows that the same round is being
    // asked about again.
    EXPECT_EQ(view->findChild<QObject*>("roundScore")->property("value").toString(), "40%");
}

// The question keeps its width: a long failure wraps inside it.
TEST_F(ViewTest, ALongFailureWrapsInsideTheQuestion) {
    auto* view = show(QStringLiteral("ResultsPanel.qml"));
    ASSERT_NE(view, nullptr);
    auto* prompt = view->findChild<QObject*>("coachPrompt");
    const auto latest = round_scoring(40);
    bridge->_pending_practice_feedback = PendingPracticeFeedback{latest, {latest}};
    emit bridge->practiceCoachPromptChanged();
    ASSERT_TRUE(wait_until([&] { return shown(prompt); }));
    // Measured on a question without an error and compared exactly at the end, so a dialog that
    // grows with its text by even a little fails.
    const double width = prompt->property("width").toDouble();
    // Puts the question away, so that the wait further down cannot be satisfied by this first one.
    bridge->respondToPracticeAnalysis(false);

    // Status 500 is the one whose message repeats the request id. A hundred letters without a
    // space cannot break between words, so the label must be able to wrap inside a word.
    backend->script("POST", "/api/practice-analysis",
                    ScriptedReply::json(500, {{"error", {{"code", "AI_FAILED"}}}, {"requestId", std::string(100, 'r')}}));
    ask_for_coaching();
    ASSERT_TRUE(wait_until([&] { return shown(prompt); }, FEEDBACK_WAIT));
    const auto* why = view->findChild<QObject*>("coachError");
    EXPECT_GT(why->property("lineCount").toInt(), 1);
    EXPECT_EQ(prompt->property("width").toDouble(), width);
}

// The same panel serves two kinds of result. Coaching names its provider and hides the stars; a
// lesson played through shows stars and names no coach.
TEST_F(ViewTest, ThePanelNamesTheCoachOnlyForCoaching) {
    auto* view = show(QStringLiteral("ResultsPanel.qml"));
    ASSERT_NE(view, nullptr);
    auto* panel = view->findChild<QObject*>("resultPanel");
    const auto* provider = view->findChild<QObject*>("resultProvider");
    const auto* stars = view->findChild<QObject*>("resultStars");
    ASSERT_NE(provider, nullptr);
    struct Case {
        const char* name;
        std::function<void()> fill;
        bool names_coach;
        bool stars;
    };
    // The order matters: coaching comes first, so the full lesson also shows that the provider
    // left over from the earlier result is hidden.
    const Case cases[] = {
        {"coaching",
         [&] {
             apply_reply({{"summary", "Good."}, {"provider", "Studio coach"}});
             bridge->_play_practice_feedback(speech_failure("Speech is unavailable."));
         },
         true, false},
        // The local assessment of a whole lesson played through is no coach's.
        {"full lesson", [&] { bridge->_complete_full_playthrough(*round_scoring(90)); }, false, true},
    };
    for (const auto& c : cases) {
        c.fill();
        ASSERT_TRUE(wait_until([&] { return shown(panel); })) << c.name;
        EXPECT_EQ(provider->property("visible").toBool(), c.names_coach) << c.name;
        // The text is compared only where the label is visible, since a hidden label may hold
        // anything.
        if (c.names_coach) {
            EXPECT_EQ(provider->property("text").toString(), "Coaching by Studio coach") << c.name;
        }
        EXPECT_EQ(stars->property("visible").toBool(), c.stars) << c.name;
        click(view, "closeResult");
        // The panel must be closed before the next case, or that case's wait would be met by the
        // old panel and the checks would run too early.
        ASSERT_TRUE(wait_until([&] { return !shown(panel); })) << c.name;
    }
}

// Space on a focused play button would start practice. Once the panel is open the key must stop
// there, although the button had the focus a moment before.
TEST_F(ViewTest, TheOpenResultPanelTakesTheKeyboard) {
    auto* bar = show(QStringLiteral("PracticeBar.qml"));
    auto* view = show(QStringLiteral("ResultsPanel.qml"));
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(view, nullptr);
    host->window.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host->window));
    // The transport's button was the last one used.
    auto* play = bar->findChild<QQuickItem*>("playPause");
    play->forceActiveFocus();
    auto* panel = view->findChild<QObject*>("resultPanel");
    // Opens the panel by its signal alone; no result is needed to test where the keys go.
    emit bridge->practiceResultReady();
    ASSERT_TRUE(wait_until([&] { return shown(panel); }));

    QTest::keyClick(&host->window, Qt::Key_Space);
    EXPECT_FALSE(bridge->transportActive()) << "a run started behind the panel";
    EXPECT_TRUE(shown(panel));
    // Esc closes the panel, and the key must not reach the transport behind it either.
    QTest::keyClick(&host->window, Qt::Key_Escape);
    EXPECT_TRUE(wait_until([&] { return !shown(panel); }));
    EXPECT_FALSE(bridge->transportActive());
}

// Regions are stored in page units, while the view box says which part of the page is shown.
// Drawing one means subtracting the box's origin and then scaling to the item's size.
TEST_F(ViewTest, HighlightsMapPageUnitsOntoTheShownPart) {
    auto* highlights = show(QStringLiteral("FeedbackHighlights.qml"));
    ASSERT_NE(highlights, nullptr);
    highlights->setSize({200, 100});
    // The box starts at 50, 0 and measures 100 by 50, so on an item of 200 by 100 each page unit
    // becomes two pixels.
    highlights->setProperty("viewBox", QVariantList{50, 0, 100, 50});
    EXPECT_FALSE(highlights->isVisible());

    bridge->_feedback_measure_regions = {
        QVariantMap{{"measure", 3}, {"x", 60}, {"y", 5}, {"width", 20}, {"height", 10}}};
    // Regions come first, because the bridge refuses to switch the highlight on while there are
    // none.
    bridge->_set_feedback_highlight_active(true);
    EXPECT_TRUE(highlights->isVisible());
    QList<QQuickItem*> regions = highlights->childItems();
    // The item may have other children, such as the element that creates the regions, so the
    // outlines are picked out by their object name.
    regions.removeIf([](const QQuickItem* item) { return item->objectName() != "feedbackRegion"; });
    ASSERT_EQ(regions.size(), 1);
    // x is (60 - 50) * 2 = 20 and y is (5 - 0) * 2 = 10. The size is scaled but not shifted: 20 by
    // 10 becomes 40 by 20.
    EXPECT_EQ(regions.front()->position(), QPointF(20, 10));
    EXPECT_EQ(regions.front()->size(), QSizeF(40, 20));
}

}  // namespace
}  // namespace cantaro::qt::test_support
