/*
 * Checks the two uses of the bridge's metronome, clicks on their own at the slider's tempo and
 * clicks that follow the lesson, and which of them holds the synthesizer's metronome. The first
 * tests run without an audio runtime, where the toggles only explain themselves. The others run
 * beats on the fixture's clock, deliver the posted events and then compare the accents that
 * arrived. The last ones load the QML controls and read their properties after each change; events
 * must be delivered before reading, or the old state is seen.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "bridge_test_support.hpp"
#include "coordinated_bridge_fixture.hpp"
#include "view_host.hpp"

namespace cantaro::qt::test_support {
namespace {

// The bridge is made with its defaults, without a runtime. Each test gets a new fixture and so a
// bridge in its starting state.
class MetronomeWithoutRuntimeTest : public BridgeTest {
protected:
    std::unique_ptr<BridgeProbe> bridge = make_bridge();
};

TEST_F(MetronomeWithoutRuntimeTest, TheTogglesExplainThatTheAudioRuntimeIsMissing) {
    EXPECT_EQ(bridge->metronomeMinimumTempo(), 40);
    EXPECT_EQ(bridge->metronomeMaximumTempo(), 240);
    SignalLog log(*bridge);
    bridge->toggleMetronome();
    bridge->toggleStandaloneMetronome();
    EXPECT_FALSE(bridge->metronomeActive());
    EXPECT_EQ(bridge->status(), "The metronome cannot click while sound is off");
    // Both toggles are refused, and each refusal announces the status again although the text is
    // the same. The metronome's state did not change, so metronomeChanged is not sent.
    EXPECT_EQ(log.names(), (QStringList{"statusChanged", "statusChanged"}));

    log.clear();
    bridge->stopStandaloneMetronome();
    EXPECT_TRUE(log.names().isEmpty());
}

TEST_F(MetronomeWithoutRuntimeTest, TheTempoIsHeldWithinItsRangeAndAnnouncedOnlyWhenItChanges) {
    SignalLog log(*bridge);
    bridge->setMetronomeTempo(100);
    // The tempo is already 100 at the start, so setting it again is no change.
    EXPECT_TRUE(log.names().isEmpty());
    struct Case {
        int requested;
        int tempo;
    };
    for (const auto& item : std::vector<Case>{{300, 240}, {0, 40}, {-20, 40}, {120, 120}}) {
        bridge->setMetronomeTempo(item.requested);
        EXPECT_EQ(bridge->metronomeTempo(), item.tempo) << item.requested;
    }
    // -20 gave the 40 that 0 had already set.
    EXPECT_EQ(log.names(), (QStringList{"metronomeChanged", "metronomeChanged", "metronomeChanged"}));
    // While no clicks play, a new tempo leaves the status line alone; the text is still the one
    // from the start.
    EXPECT_EQ(bridge->status(), "Qt migration prototype");
}

class MetronomeTest : public CoordinatedBridgeTest {
protected:
    void SetUp() override {
        // The base fixture makes the bridge, so it has to run before the connection below.
        CoordinatedBridgeTest::SetUp();
        // Listening from the start: a click due at a restart fires on the
        // scheduler thread at once, before the test asks for the clicks.
        QObject::connect(bridge.get(), &CoreBridge::metronomeBeat, &listener,
                         [this](bool accent) { accents.push_back(accent); });
    }

    // The clicks that reached the view since the last call, up to the end
    // of `beats` more beats, as their accent flags.
    std::vector<bool> clicks_over(int beats) {
        // The order matters: the beats make the clicks, delivering the events brings them to the
        // listener, and the exchange hands them over and leaves an empty list for the next call.
        run_beats(beats);
        deliver_posted_events();
        return std::exchange(accents, {});
    }

    // As a member of this class it is destroyed before the base fixture's bridge, which also ends
    // the connection.
    QObject listener;
    std::vector<bool> accents;
};

TEST_F(MetronomeTest, TheStandaloneMetronomeClicksA44GridAndReportsEveryClick) {
    SignalLog log(*bridge);
    bridge->toggleStandaloneMetronome();
    EXPECT_TRUE(bridge->metronomeActive());
    EXPECT_EQ(bridge->status(), "Metronome playing at 100 BPM");
    // The log is filtered because beat signals may come in between at any moment.
    EXPECT_EQ(log.only({"metronomeChanged", "statusChanged"}), (QStringList{"metronomeChanged", "statusChanged"}));
    EXPECT_EQ(control->metronome().bpm(), 100.0);

    // Four beats give five clicks: one at the start and one at the end of each beat. The fifth
    // opens the next measure and is accented again.
    EXPECT_EQ(clicks_over(4), (std::vector<bool>{true, false, false, false, true}));

    log.clear();
    bridge->toggleStandaloneMetronome();
    EXPECT_FALSE(bridge->metronomeActive());
    EXPECT_EQ(bridge->status(), "Metronome stopped");
    EXPECT_EQ(log.only({"metronomeChanged", "statusChanged"}), (QStringList{"metronomeChanged", "statusChanged"}));
    EXPECT_EQ(clicks_over(4), std::vector<bool>{});
}

TEST_F(MetronomeTest, ANewTempoRestartsTheStandaloneClicksOnAnAccent) {
    bridge->toggleStandaloneMetronome();
    // Called for its effect: it moves two beats into the measure and drops their clicks, so the
    // next list holds only those after the restart.
    clicks_over(2);
    bridge->setMetronomeTempo(60);
    EXPECT_EQ(control->metronome().bpm(), 60.0);
    EXPECT_EQ(bridge->status(), "Metronome playing at 60 BPM") << "the status line follows the slider";
    // The new grid starts with an accent at once, with a plain click one beat later. Had the old
    // measure gone on, no accent would be due here.
    EXPECT_EQ(clicks_over(1), (std::vector<bool>{true, false}));
}

TEST_F(MetronomeTest, StoppingAnIdleMetronomeAnnouncesNothingYetSilencesTheSynthesizer) {
    // Switched on in the synthesizer directly, so the bridge still believes its metronome is idle.
    control->set_metronome_enabled(true);
    SignalLog log(*bridge);
    bridge->stopStandaloneMetronome();
    EXPECT_TRUE(log.names().isEmpty());
    EXPECT_FALSE(control->metronome_enabled());
}

TEST_F(MetronomeTest, TheLessonMetronomeStartsAtOnceOnlyWhileTheClockRuns) {
    activate();
    bridge->toggleMetronome();
    EXPECT_EQ(bridge->status(), "Metronome enabled");
    EXPECT_TRUE(control->metronome_enabled());
    // The metronome is enabled, but the lesson's clock stands still, so two beats pass in silence.
    EXPECT_TRUE(clicks_over(2).empty());
    bridge->toggleMetronome();
    EXPECT_EQ(bridge->status(), "Metronome disabled");

    start_playing();
    bridge->toggleMetronome();
    EXPECT_TRUE(control->metronome_forced());
    bridge->toggleMetronome();
    // A round forces its clicks apart from the switch, so switching off takes back the learner's
    // choice but not the forced clicks.
    EXPECT_TRUE(control->metronome_forced()) << "the round's own clicks go on";
}

TEST_F(MetronomeTest, SwitchingTheStandaloneMetronomeDuringACountInLetsTheRoundBegin) {
    activate();
    ASSERT_TRUE(coordinator->start_practice());
    ASSERT_TRUE(state->practice_counting_in());
    // On, off and a further stop all touch the metronome that is counting in. None of them may
    // cancel the count, or the round would never start.
    bridge->toggleStandaloneMetronome();
    bridge->toggleStandaloneMetronome();
    bridge->stopStandaloneMetronome();
    // One beat more than the count, so that the count has surely ended and the clock has been
    // started.
    run_beats(state->practice_count_in_count() + 1);
    EXPECT_FALSE(state->practice_counting_in());
    EXPECT_TRUE(clock->is_running());
}

// With a lesson open, the tempo slider and the clicks on their own leave the
// lesson's metronome alone: the next count-in has the lesson's beats at its
// tempo, and the beat light follows it without the metronome switched on.
TEST_F(MetronomeTest, TheStandaloneControlsLeaveTheLessonsMetronome) {
    activate(app::test_support::practice_lesson(6, 3));
    // Kept before the slider moves, as the tempo that must come back each time the clicks on their
    // own end.
    const double lesson_bpm = control->metronome().bpm();
    bridge->setMetronomeTempo(150);
    EXPECT_DOUBLE_EQ(control->metronome().bpm(), lesson_bpm) << "the slider sets the clicks on their own only";
    bridge->toggleStandaloneMetronome();
    EXPECT_TRUE(bridge->metronomeStandalone());
    EXPECT_DOUBLE_EQ(control->metronome().bpm(), 150.0);
    // While the clicks play on their own, the slider reaches the synthesizer at once, unlike the
    // change to 150 above.
    bridge->setMetronomeTempo(120);
    EXPECT_DOUBLE_EQ(control->metronome().bpm(), 120.0);
    bridge->toggleStandaloneMetronome();
    EXPECT_FALSE(bridge->metronomeStandalone());
    EXPECT_DOUBLE_EQ(control->metronome().bpm(), lesson_bpm);
    // Takes away the clicks still left from the standalone run, so that the list below begins with
    // the count-in.
    clicks_over(1);

    ASSERT_TRUE(coordinator->start_practice());
    EXPECT_DOUBLE_EQ(control->metronome().bpm(), lesson_bpm);
    EXPECT_EQ(clicks_over(2), (std::vector<bool>{true, false, false})) << "the count-in lights the beat light";
}

// Clicks on their own end when the transport takes the metronome.
TEST_F(MetronomeTest, PlayingTheLessonEndsTheStandaloneClicks) {
    activate();
    bridge->toggleStandaloneMetronome();
    ASSERT_TRUE(bridge->metronomeStandalone());
    ASSERT_TRUE(coordinator->start_playback());
    // The two flags part here: the clicks are no longer on their own, yet the metronome stays
    // active.
    EXPECT_FALSE(bridge->metronomeStandalone());
    EXPECT_TRUE(bridge->metronomeActive()) << "the switch stays on: the lesson's clicks follow the playback";
}

// Clicks on their own over a playing lesson would fall off its beats: while it plays, listening or
// in a round, Clicks only gives the lesson's clicks.
enum class LessonPlay { LISTENING, ROUND };

class ClicksOnlyWhileTheLessonPlaysTest : public MetronomeTest, public ::testing::WithParamInterface<LessonPlay> {
protected:
    // Brings the lesson to a running clock in either way. Playback needs the wait, because the
    // clock may not run yet when start_playback returns.
    void play() {
        if (GetParam() == LessonPlay::ROUND) {
            start_playing();
            return;
        }
        ASSERT_TRUE(coordinator->start_playback());
        ASSERT_TRUE(wait_until([&] { return clock->is_running(); }));
    }
};

TEST_P(ClicksOnlyWhileTheLessonPlaysTest, AreTheLessonsClicks) {
    activate(app::test_support::practice_lesson(6, 3));
    const double lesson_bpm = control->metronome().bpm();
    bridge->setMetronomeTempo(150);
    play();
    // With the lesson playing, this switch acts as the lesson's own: the status is the one
    // toggleMetronome gives, and the slider's 150 never reaches the synthesizer.
    bridge->toggleStandaloneMetronome();
    EXPECT_TRUE(bridge->metronomeActive());
    EXPECT_FALSE(bridge->metronomeStandalone());
    EXPECT_DOUBLE_EQ(control->metronome().bpm(), lesson_bpm);
    EXPECT_EQ(bridge->status(), "Metronome enabled");
}

INSTANTIATE_TEST_SUITE_P(Plays, ClicksOnlyWhileTheLessonPlaysTest,
                         ::testing::Values(LessonPlay::LISTENING, LessonPlay::ROUND),
                         [](const ::testing::TestParamInfo<LessonPlay>& info) {
                             // Names the two runs by their way of playing instead of by index, so
                             // a failure tells which one it was.
                             return info.param == LessonPlay::ROUND ? "Round" : "Listening";
                         });

// The controls a learner sees: Clicks only is offered while the lesson stands still, its tempo is
// shown but during a round (whose live figures take the room in a narrow window), and the beat light
// follows the lesson's clicks too.
TEST_F(MetronomeTest, TheViewOffersClicksOnlyWhileTheLessonStandsStill) {
    // The lesson is set in the bridge as well, here and in the other tests that use its play
    // button and the view.
    bridge->_lesson = activate(app::test_support::practice_lesson(6, 3));
    ViewHost host(bridge.get(), {800, 60});
    auto* controls = host.show(QStringLiteral("MetronomeControls.qml"));
    ASSERT_NE(controls, nullptr) << host.warnings.join('\n').toStdString();
    auto* clicks_only = controls->findChild<QObject*>("standaloneMetronome");
    auto* light = controls->findChild<QObject*>("beatLight");
    ASSERT_NE(clicks_only, nullptr);
    ASSERT_NE(light, nullptr);
    const auto offered = [&] { return clicks_only->property("enabled").toBool(); };
    const auto tempo_shown = [&] {
        return controls->findChild<QObject*>("metronomeTempo")->property("visible").toBool() &&
               controls->findChild<QObject*>("metronomeTempoLabel")->property("visible").toBool();
    };
    // Taken before any click, as the level the lit light is compared with.
    const double resting = light->property("opacity").toDouble();
    EXPECT_TRUE(offered());

    bridge->togglePracticePlayback();
    ASSERT_TRUE(wait_until([&] { return clock->is_running(); }));
    deliver_posted_events();
    EXPECT_FALSE(offered()) << "while listening";
    bridge->togglePracticePlayback();
    deliver_posted_events();
    // A pause is enough to offer the clicks again; the lesson need not be closed.
    EXPECT_TRUE(offered()) << "listening paused";
    EXPECT_TRUE(tempo_shown());

    ASSERT_TRUE(coordinator->start_practice());
    // As the transport's own round start announces it.
    emit bridge->practiceActiveChanged();
    deliver_posted_events();
    EXPECT_FALSE(offered()) << "during the count-in";
    EXPECT_FALSE(tempo_shown()) << "during a round";
    // One beat of the count-in gives the click at its start and the one at its end. The light was
    // therefore lit just before its opacity is read.
    EXPECT_EQ(clicks_over(1).size(), 2U);
    EXPECT_GT(light->property("opacity").toDouble(), resting) << "the count-in's click lights the beat light";
    EXPECT_TRUE(host.warnings.isEmpty()) << host.warnings.join('\n').toStdString();
}

// The lesson heard, its metronome switched on, paused, the metronome switched off: Clicks only is
// offered and starts the clicks. When the transport takes them inside the synthesizer, without a
// word to the bridge, the next frame's tick shows the controls as they are.
TEST_F(MetronomeTest, ClicksOnlyFollowsThePausedLessonAndTheTransportTakingTheClicks) {
    bridge->_lesson = activate(app::test_support::practice_lesson(6, 3));
    ViewHost host(bridge.get(), {800, 60});
    auto* controls = host.show(QStringLiteral("MetronomeControls.qml"));
    ASSERT_NE(controls, nullptr) << host.warnings.join('\n').toStdString();
    auto* clicks_only = controls->findChild<QObject*>("standaloneMetronome");
    const auto* toggle = controls->findChild<QObject*>("metronomeToggle");
    ASSERT_TRUE(clicks_only && toggle);
    // Delivers the waiting events before reading, so the value is the one after the last change,
    // and leaves the conversion to the caller.
    const auto shown = [&](const QObject* control, const char* property) {
        deliver_posted_events();
        return control->property(property);
    };
    bridge->togglePracticePlayback();
    ASSERT_TRUE(wait_until([&] { return clock->is_running(); }));
    bridge->toggleMetronome();
    bridge->togglePracticePlayback();
    ASSERT_FALSE(clock->is_running());
    // Switched on during playback, the metronome would still follow the paused lesson; switching
    // it off frees it for the clicks on their own.
    bridge->toggleMetronome();
    EXPECT_TRUE(shown(clicks_only, "enabled").toBool());
    // Emits the button's signal, so the handler in the QML runs as it does for a real click.
    QMetaObject::invokeMethod(clicks_only, "clicked");
    ASSERT_TRUE(bridge->metronomeStandalone()) << bridge->status().toStdString();
    EXPECT_EQ(shown(clicks_only, "text").toString(), "Stop clicks");
    // The lesson's switch is locked while the clicks play on their own.
    EXPECT_FALSE(shown(toggle, "enabled").toBool());

    // Started through the coordinator, past the bridge, so the controls learn of it only from the
    // tick that follows.
    ASSERT_TRUE(coordinator->start_playback());
    bridge->tickCursor();
    EXPECT_EQ(shown(clicks_only, "text").toString(), "Clicks only");
    EXPECT_TRUE(shown(toggle, "enabled").toBool());
    EXPECT_TRUE(shown(toggle, "checked").toBool()) << "the lesson's clicks follow the playback";
    EXPECT_TRUE(host.warnings.isEmpty()) << host.warnings.join('\n').toStdString();
}

// The label beside the tempo slider says what the metronome follows; while that is the lesson, the
// slider, which sets the clicks on their own, waits.
TEST_F(MetronomeTest, TheTempoLabelSaysWhatTheMetronomeFollows) {
    bridge->_lesson = activate(app::test_support::practice_lesson(6, 3));
    ViewHost host(bridge.get(), {800, 60});
    auto* controls = host.show(QStringLiteral("MetronomeControls.qml"));
    ASSERT_NE(controls, nullptr) << host.warnings.join('\n').toStdString();
    const auto* label = controls->findChild<QObject*>("metronomeTempoLabel");
    const auto* slider = controls->findChild<QObject*>("metronomeTempo");
    ASSERT_NE(label, nullptr);
    ASSERT_NE(slider, nullptr);
    const auto play_or_pause = [&] {
        // Read before the toggle, so one lambda serves both ways: it waits until the clock has
        // changed to the other state.
        const bool was_running = clock->is_running();
        bridge->togglePracticePlayback();
        ASSERT_TRUE(wait_until([&] { return clock->is_running() != was_running; }));
    };
    const auto toggle = [&] { bridge->toggleMetronome(); };
    struct Step {
        const char* action;
        std::function<void()> run;
        QString label;
    };
    const QString clicks_only = QStringLiteral("Clicks only: 100 BPM");
    const QString lesson = QStringLiteral("Follows the lesson");
    // The steps build on each other and must keep their order. Playback takes the standalone
    // clicks and leaves the switch on, which is why the label still names the lesson after the
    // pause, until the switch goes off.
    const std::vector<Step> steps{
        {"at rest", [] {}, clicks_only},
        {"clicks only", [&] { bridge->toggleStandaloneMetronome(); }, clicks_only},
        {"the lesson plays and takes the metronome", play_or_pause, lesson},
        {"the lesson pauses", play_or_pause, lesson},
        {"the metronome switched off", toggle, clicks_only},
        {"the metronome switched on", toggle, lesson},
    };
    for (const auto& step : steps) {
        step.run();
        deliver_posted_events();
        EXPECT_EQ(label->property("text").toString(), step.label) << step.action;
        // The slider is usable exactly when the label names the clicks on their own.
        EXPECT_EQ(slider->property("enabled").toBool(), step.label == clicks_only) << step.action;
    }
    EXPECT_TRUE(host.warnings.isEmpty()) << host.warnings.join('\n').toStdString();
}

TEST_F(MetronomeTest, ClicksAfterTheBridgeClosedReachNothing) {
    bridge->toggleStandaloneMetronome();
    // The bridge goes away with its clicks still running. The beats and events that follow must
    // not call into it; getting to the end without a crash is the whole check.
    bridge.reset();
    run_beats(3);
    deliver_posted_events();
    SUCCEED();
}

}  // namespace
}  // namespace cantaro::qt::test_support
