// The transport's progress bar on the real bridge: it binds without a
// warning, seeks and follows the round and the full-lesson result.
#include <gtest/gtest.h>

#include <QTest>

#include <atomic>

#include "bridge_test_support.hpp"
#include "coordinated_bridge_fixture.hpp"
#include "view_host.hpp"

namespace cantaro::qt::test_support {
namespace {

// Loads the practice QML views over a bridge that holds a prepared lesson, drives them through
// their named controls or real mouse clicks, and compares what they show with the bridge's state.
// The fixture owns a settable time, a practice clock that reads it, the bridge and the window
// host; each test loads one view with show(). Time moves only when a test assigns it, so positions
// can be compared exactly. Where a test changes a bridge field directly it also emits the matching
// signal, because QML bindings re-read a property only when they are notified.
class PracticeViewTest : public BridgeTest {
protected:
    PracticeViewTest() {
        // The lesson is put straight into the bridge without a load, so its notes have to be
        // handed over by a second call.
        bridge->_lesson = std::make_shared<const MidiLesson>(app::test_support::practice_lesson());
        bridge->_set_lesson_notes(bridge->_lesson);
    }

    ~PracticeViewTest() override {
        // Checked in the destructor's body, while the host still exists, so warnings from the
        // whole test are caught, not just those from loading the view.
        EXPECT_TRUE(host.warnings.isEmpty()) << host.warnings.join('\n').toStdString();
    }

    QQuickItem* show(const QString& name) { return host.show(name); }

    // Emits the control's signal by name instead of sending a mouse event, so the control's place
    // in the window plays no part.
    static void press(QObject* view, const char* control, const char* signal = "clicked") {
        QMetaObject::invokeMethod(view->findChild<QObject*>(control), signal);
    }
    static QString text_of(QObject* view, const char* name) {
        return view->findChild<QObject*>(name)->property("text").toString();
    }

    // The order of these members matters: the clock reads the time, the bridge takes the clock and
    // the host takes the bridge. Destruction runs backwards, so the views go before the bridge
    // they are bound to.
    std::atomic<double> now{0.0};
    std::shared_ptr<PracticeClock> clock = std::make_shared<PracticeClock>([this] { return now.load(); });
    std::unique_ptr<BridgeProbe> bridge = make_bridge({.practice_clock = clock});
    ViewHost host{bridge.get(), {1280, 200}};
};

TEST_F(PracticeViewTest, TheProgressBarSeeksShowsTheRoundAndTheFullLessonStars) {
    auto* bar = show(QStringLiteral("PracticeProgress.qml"));
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->findChild<QObject*>("roundState")->property("visible").toBool());
    // From 3 s the jump adds 5 s, giving 8 s and the text 0:08.
    clock->seek(3.0);
    press(bar, "jumpForward");
    EXPECT_EQ(clock->position(), 8.0);
    EXPECT_EQ(text_of(bar, "positionText"), "0:08");

    bridge->togglePractice();
    bridge->togglePracticePlayback();
    EXPECT_EQ(text_of(bar, "roundState"), "Round 1");
    now = 1.0;
    bridge->togglePracticePlayback();
    // The field is set behind the bridge's back, so the state text changes only once the signal
    // below is emitted.
    bridge->_waiting_for_speech_start = true;
    emit bridge->practiceTransportChanged();
    EXPECT_EQ(text_of(bar, "roundState"), "Analysing\u2026");

    auto* result = bar->findChild<QObject*>("fullLessonResult");
    EXPECT_FALSE(result->property("visible").toBool());
    bridge->_result_provider = "Full lesson assessment";
    emit bridge->practiceResultReady();
    EXPECT_TRUE(result->property("visible").toBool());
}

// Listening that stopped at the lesson's end (paused there, as its end
// leaves it) says so; a pause before the end says "Paused".
TEST_F(PracticeViewTest, ListeningToTheEndSaysItWasPlayedToTheEnd) {
    auto* bar = show(QStringLiteral("PracticeProgress.qml"));
    ASSERT_NE(bar, nullptr);
    bridge->togglePracticePlayback();
    now = 1.0;
    bridge->togglePracticePlayback();
    ASSERT_TRUE(bridge->transportPaused());
    EXPECT_EQ(text_of(bar, "roundState"), "Paused");
    // The transport is still paused here; only the position moves to the end, and that alone
    // changes the wording.
    bridge->seekPractice(bridge->practiceDuration());
    emit bridge->cursorChanged();
    EXPECT_EQ(text_of(bar, "roundState"), "Played to the end");
    bridge->togglePracticePlayback();
    EXPECT_FALSE(bar->findChild<QObject*>("roundState")->property("visible").toBool());
}

TEST_F(PracticeViewTest, TheReadOutFollowsANewlyPickedRange) {
    auto* bar = show(QStringLiteral("PracticeProgress.qml"));
    ASSERT_NE(bar, nullptr);
    // Listening left at the lesson's end: practice mode counts from where the round will start.
    bridge->seekPractice(bridge->practiceDuration());
    EXPECT_EQ(text_of(bar, "positionText"), "0:21");
    bridge->togglePractice();
    EXPECT_EQ(text_of(bar, "positionText"), "0:00");
    bridge->selectPracticeSection(1);  // measures 3-4, from 8 s
    // The read-out counts from the start of the selection: 12 s on the clock less 8 s gives 0:04.
    clock->seek(12.0);
    emit bridge->cursorChanged();
    EXPECT_EQ(text_of(bar, "positionText"), "0:04");
    // The clock was last put at 12 s, yet the read-out returns to 0:00 rather than 0:12.
    bridge->resetPracticeSelection();
    EXPECT_EQ(text_of(bar, "positionText"), "0:00");
}

TEST_F(PracticeViewTest, TheSectionListAndItsBoxNameEachChoiceAlike) {
    auto* bar = show(QStringLiteral("PracticeBar.qml"));
    ASSERT_NE(bar, nullptr);
    bridge->togglePractice();
    auto* box = bar->findChild<QObject*>("sectionChoice");
    const auto listed = [&](int index) {
        QString text;
        QMetaObject::invokeMethod(box, "textAt", Q_RETURN_ARG(QString, text), Q_ARG(int, index));
        return text;
    };
    EXPECT_EQ(box->property("count").toInt(), 4);
    // Entry 0 is the full lesson, so the entries of the sections lie one above their section
    // index: section 1 is entry 2. Taking entry 0 in the middle turns the full playthrough on and
    // then off again.
    for (const auto& [index, name] : std::vector<std::pair<int, QString>>{
             {2, "Measures 3-4"}, {0, "Full lesson assessment"}, {1, "Measures 1-2"}}) {
        // Emitting the signal does not move the box's own current index, so the displayed text has
        // to follow the bridge's selection.
        QMetaObject::invokeMethod(box, "activated", Q_ARG(int, index));
        EXPECT_EQ(listed(index), name);
        EXPECT_EQ(box->property("displayText").toString(), name);
        EXPECT_EQ(bridge->fullPlaythroughSelected(), index == 0) << index;
    }
}

TEST_F(PracticeViewTest, HandButtonsShowTheBridgesHandsAfterARefusedChange) {
    auto* bar = show(QStringLiteral("PracticeBar.qml"));
    ASSERT_NE(bar, nullptr);
    bridge->togglePractice();
    const auto click = [&](const char* name) {
        auto* button = bar->findChild<QQuickItem*>(name);
        const QPointF middle = button->mapToScene({button->width() / 2, button->height() / 2});
        QTest::mouseClick(&host.window, Qt::LeftButton, {}, middle.toPoint());
    };
    const auto lit = [&](const char* name) { return bar->findChild<QObject*>(name)->property("on").toBool(); };
    click("leftHand");
    EXPECT_FALSE(bridge->leftPracticeEnabled());
    EXPECT_FALSE(lit("leftHand"));
    // The left hand is already off, so this click would leave no hand at all and the bridge
    // refuses it.
    click("rightHand");
    EXPECT_EQ(bridge->status(), "Could not update practice hand: At least one practice hand must remain enabled.");
    EXPECT_TRUE(bridge->rightPracticeEnabled());
    EXPECT_TRUE(lit("rightHand"));
    click("leftHand");
    EXPECT_TRUE(lit("leftHand"));
    EXPECT_TRUE(lit("rightHand"));
}

TEST_F(PracticeViewTest, ASecondClickWhileTheFirstSettlesDoesNotStartTheStoppedRunAgain) {
    auto* bar = show(QStringLiteral("PracticeBar.qml"));
    ASSERT_NE(bar, nullptr);
    bridge->togglePractice();
    auto* play = bar->findChild<QQuickItem*>("playPause");
    auto* settling = bar->findChild<QObject*>("playPauseSettling");
    ASSERT_NE(settling, nullptr);
    // Taken once, since the button stays in place while its label changes.
    const QPoint middle = play->mapToScene({play->width() / 2, play->height() / 2}).toPoint();
    const auto click = [&] { QTest::mouseClick(&host.window, Qt::LeftButton, {}, middle); };
    // What the double-click interval's passing does.
    const auto settle = [&] { settling->setProperty("running", false); };

    click();
    ASSERT_TRUE(bridge->practiceActive());
    // Without this the next click would still count as part of the first one and be ignored.
    settle();
    click();
    // Falls within the settling time begun by the click that stopped the round, so it must do
    // nothing.
    click();
    EXPECT_FALSE(bridge->practiceActive()) << "the second click started the stopped run again";
    EXPECT_EQ(bridge->status(), "Practice round stopped");
    EXPECT_EQ(text_of(bar, "playPause"), "Play");
    settle();
    click();
    EXPECT_TRUE(bridge->practiceActive());
}

}  // namespace
}  // namespace cantaro::qt::test_support
