#include <gtest/gtest.h>

#include <QByteArray>

#include <filesystem>
#include <fstream>

#include "score_view_fixture.hpp"
#include "support/scripted_host.hpp"

namespace cantaro::qt::test_support {
namespace {

// One staff only: the engraving host lays it out, the lesson loader refuses it.
constexpr const char* ONE_STAFF_SCORE = R"(<?xml version="1.0" encoding="UTF-8"?>
<score-partwise version="4.0">
  <part-list><score-part id="P1"><part-name>Flute</part-name></score-part></part-list>
  <part id="P1">
    <measure number="1">
      <attributes><divisions>1</divisions><time><beats>4</beats><beat-type>4</beat-type></time>
        <clef><sign>G</sign><line>2</line></clef></attributes>
      <note><pitch><step>C</step><octave>5</octave></pitch><duration>4</duration><type>whole</type></note>
    </measure>
  </part>
</score-partwise>
)";

using LessonLoadTest = ScoreViewTest;

// Long enough that only a cancelled request ends while a test runs.
constexpr std::chrono::hours PATIENT_REPLY{1};

// The real host, whose next page renders fail as a host that died twice
// over one would fail.
class RenderFailing : public score::VerovioHostToolkit {
public:
    std::atomic<int> failing_renders{0};

    std::string renderToSVG(int page) override {
        if (failing_renders.fetch_sub(1) > 0) {
            throw score::EngravingServiceError("The score engraving service failed while answering renderToSVG.");
        }
        failing_renders = 0;
        return VerovioHostToolkit::renderToSVG(page);
    }
};

// The tiles follow each other down the page and cover it.
void expect_tiles_cover_page(const BridgeProbe& bridge) {
    const auto tiles = bridge.scoreTiles();
    ASSERT_FALSE(tiles.isEmpty());
    double bottom = tiles.first().toMap().value("y").toDouble();
    EXPECT_NEAR(bottom, bridge.scoreViewY(), 1.0);
    for (const auto& item : tiles) {
        const auto tile = item.toMap();
        EXPECT_EQ(tile.keys(), (QStringList{"height", "source", "y"}));
        EXPECT_NEAR(tile.value("y").toDouble(), bottom, 1.0);
        bottom = tile.value("y").toDouble() + tile.value("height").toDouble();
        const auto source = tile.value("source").toString();
        ASSERT_TRUE(source.startsWith(ScoreBridge::TILE_SOURCE_PREFIX));
        const auto svg = QByteArray::fromBase64(source.mid(ScoreBridge::TILE_SOURCE_PREFIX.size()).toLatin1());
        EXPECT_TRUE(svg.contains("<svg")) << svg.left(200).toStdString();
    }
    EXPECT_NEAR(bottom, bridge.scoreViewY() + bridge.scoreViewHeight(), 1.0);
    EXPECT_EQ(bridge.scoreSource(), tiles.first().toMap().value("source").toString());
}

TEST_F(LessonLoadTest, EveryBundledLessonOpensInTheBackgroundAndShowsItsFirstPage) {
    for (const auto& name : BUNDLED_LESSONS) {
        SCOPED_TRACE(name);
        SignalLog recorder(*bridge);
        ASSERT_TRUE(bridge->startLessonLoad(lesson_text(name)));
        const auto title = bridge->lessonLoadingTitle();
        EXPECT_TRUE(bridge->lessonLoading());
        EXPECT_TRUE(bridge->scoreLoading());
        EXPECT_FALSE(title.isEmpty());
        EXPECT_EQ(bridge->status(), "Opening " + title);
        ASSERT_TRUE(settled());

        ASSERT_TRUE(bridge->hasLesson()) << bridge->status().toStdString();
        EXPECT_EQ(bridge->lessonTitle(), title);
        EXPECT_EQ(bridge->status(), "Loaded " + title);
        EXPECT_FALSE(bridge->lessonLoading());
        EXPECT_TRUE(bridge->lessonLoadingTitle().isEmpty());
        EXPECT_EQ(bridge->scorePage(), 1);
        EXPECT_GE(bridge->scorePageCount(), 1);
        EXPECT_GT(bridge->scoreViewWidth(), 1.0);
        EXPECT_FALSE(bridge->cursorVisible());
        EXPECT_TRUE(shown_page_matches_service());
        expect_tiles_cover_page(*bridge);
        EXPECT_EQ(recorder.only(QStringList{"lessonLoadingChanged", "scoreChanged", "lessonChanged", "cursorChanged"}),
                  (QStringList{"cursorChanged", "lessonLoadingChanged", "scoreChanged",
                                            "lessonLoadingChanged", "lessonChanged", "cursorChanged"}));
    }
}

TEST_F(LessonLoadTest, ALoadUnderWayRefusesAnotherAndANewerLoadWinsOverAnOlderOne) {
    open("ode-to-joy.musicxml");
    ASSERT_TRUE(bridge->startLessonLoad(lesson_text("c-major-scale.musicxml")));
    const auto status = bridge->status();
    EXPECT_FALSE(bridge->startLessonLoad(lesson_text("prelude-in-c-pedal.musicxml")));
    EXPECT_FALSE(bridge->loadLesson(lesson_text("prelude-in-c-pedal.musicxml")));
    EXPECT_EQ(bridge->status(), status);
    EXPECT_EQ(bridge->_lesson_load_generation, 2);

    // The view may end the loading indication early; a further load then begins.
    bridge->finishLessonPresentation();
    EXPECT_FALSE(bridge->lessonLoading());
    ASSERT_TRUE(bridge->startLessonLoad(lesson_text("prelude-in-c-pedal.musicxml")));
    ASSERT_TRUE(settled());

    EXPECT_EQ(bridge->_lesson->source_path, bundled_lesson("prelude-in-c-pedal.musicxml"));
    EXPECT_EQ(shared_score_service().source_path(), bundled_lesson("prelude-in-c-pedal.musicxml"));
    EXPECT_TRUE(shown_page_matches_service());
    EXPECT_EQ(bridge->status(), "Loaded " + bridge->lessonTitle());
}

TEST_F(LessonLoadTest, AFailedLoadShowsItsErrorAndKeepsThePreviousLessonWithItsScore) {
    open("ode-to-joy.musicxml");
    const auto title = bridge->lessonTitle();
    const auto tiles = bridge->scoreTiles();
    const auto broken = directory.write("flute.musicxml", ONE_STAFF_SCORE);

    ASSERT_TRUE(bridge->startLessonLoad(QString::fromStdString(broken.string())));
    ASSERT_TRUE(settled());

    const auto error = bridge->lessonLoadError();
    EXPECT_TRUE(error.startsWith("Could not load lesson: ")) << error.toStdString();
    EXPECT_EQ(bridge->status(), error);
    EXPECT_EQ(bridge->scoreError(), error);
    EXPECT_FALSE(bridge->lessonLoading());
    EXPECT_FALSE(bridge->scoreLoading());
    EXPECT_EQ(bridge->lessonTitle(), title);
    EXPECT_EQ(bridge->scoreTiles(), tiles);
    EXPECT_EQ(shared_score_service().source_path(), bundled_lesson("ode-to-joy.musicxml"));
    EXPECT_TRUE(shown_page_matches_service());

    SignalLog recorder(*bridge);
    bridge->dismissLessonLoadError();
    bridge->dismissLessonLoadError();
    EXPECT_TRUE(bridge->lessonLoadError().isEmpty());
    EXPECT_EQ(recorder.names(), QStringList{"lessonLoadingChanged"});
}

TEST_F(LessonLoadTest, TheSynchronousLoadCommitsAtOnceOrReportsTheLoadersRefusal) {
    EXPECT_TRUE(bridge->loadLesson(lesson_text("c-major-scale.musicxml")));
    EXPECT_EQ(bridge->status(), "Loaded " + bridge->lessonTitle());
    EXPECT_FALSE(bridge->lessonLoading());
    expect_tiles_cover_page(*bridge);

    const auto broken = directory.write("flute.musicxml", ONE_STAFF_SCORE);
    EXPECT_FALSE(bridge->loadLesson(QString::fromStdString(broken.string())));
    EXPECT_EQ(bridge->status(), "Could not load lesson: MusicXML lesson must include Staff1/Staff2 or explicit "
                                "left/right hand parts.");
    EXPECT_EQ(bridge->lessonLoadError(), bridge->status());
    EXPECT_FALSE(bridge->lessonLoading());
    EXPECT_EQ(bridge->_lesson->source_path, bundled_lesson("c-major-scale.musicxml"));
    EXPECT_EQ(shared_score_service().source_path(), bundled_lesson("c-major-scale.musicxml"));
}

TEST_F(LessonLoadTest, TheCatalogNamesTheLessonWhateverTheLetterCaseOfItsPath) {
    const auto copy = directory.path() / "lessons" / "Ode.musicxml";
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(bundled_lesson("ode-to-joy.musicxml"), copy);
    directory.write("lessons/catalog.json", R"({"songs": [{"source": "Ode.musicxml", "title": "Freude"}]})");
    bridge = make_bridge(std::vector{copy});

    ASSERT_TRUE(bridge->startLessonLoad(QString::fromStdString((directory.path() / "LESSONS" / "ode.musicxml").string())));
    EXPECT_EQ(bridge->lessonLoadingTitle(), "Freude");
    EXPECT_EQ(bridge->status(), "Opening Freude");
    ASSERT_TRUE(settled());
    // The upper-case directory does not exist: the load fails, the title stood.
    EXPECT_FALSE(bridge->lessonLoadError().isEmpty());

    ASSERT_TRUE(bridge->startLessonLoad(QString::fromStdString(copy.string())));
    ASSERT_TRUE(settled());
    EXPECT_EQ(bridge->lessonTitle(), "Freude");
    EXPECT_EQ(bridge->status(), "Loaded Freude");
}

TEST_F(LessonLoadTest, UnloadingSavesTheResumePointAndAResumedLoadPlaysOnFromIt) {
    open("ode-to-joy.musicxml");
    clock->seek(5.25);
    SignalLog recorder(*bridge);
    bridge->unloadLesson();

    EXPECT_FALSE(bridge->hasLesson());
    EXPECT_EQ(bridge->status(), "Choose a lesson");
    EXPECT_TRUE(bridge->scoreSource().isEmpty());
    EXPECT_EQ(bridge->scoreViewWidth(), 1.0);
    EXPECT_EQ(bridge->transportPosition(), 0.0);
    EXPECT_EQ(recorder.only(QStringList{"playerStateChanged", "lessonChanged", "metronomeChanged", "scoreChanged", "cursorChanged",
                            "statusChanged", "practiceTransportChanged"}),
              (QStringList{"playerStateChanged", "lessonChanged", "scoreChanged", "cursorChanged",
                                        "statusChanged", "practiceTransportChanged"}));
    EXPECT_EQ(bridge->playerState().value("position").toDouble(), 5.25);

    ASSERT_TRUE(bridge->resumeLessonLoad(lesson_text("ode-to-joy.musicxml")));
    ASSERT_TRUE(settled());
    // The music waits until the view shows the score.
    EXPECT_FALSE(bridge->transportActive());
    EXPECT_FALSE(clock->is_running());
    bridge->finishLessonPresentation();
    EXPECT_TRUE(bridge->transportActive());
    EXPECT_FALSE(bridge->transportPaused());
    EXPECT_TRUE(clock->is_running());
    EXPECT_EQ(clock->position(), 5.25);
    EXPECT_EQ(bridge->transportPosition(), 5.25);

    // Another lesson's load does not resume.
    ASSERT_TRUE(bridge->resumeLessonLoad(lesson_text("c-major-scale.musicxml")));
    ASSERT_TRUE(settled());
    bridge->finishLessonPresentation();
    EXPECT_FALSE(bridge->transportActive());
    EXPECT_EQ(clock->position(), 0.0);
}

// Listening resumes only beside the score's first real layout: while the
// view's layout is still being made, or the shown page lacks its tiles,
// presenting the lesson starts nothing and says so. A score that cannot be
// shown ends the presentation without the music.
TEST_F(LessonLoadTest, AResumedLessonPlaysOnOnlyOnceItsLayoutIsShown) {
    const auto resume_at = [&](double position) {
        open("ode-to-joy.musicxml");
        clock->seek(position);
        bridge->unloadLesson();
        ASSERT_TRUE(bridge->resumeLessonLoad(lesson_text("ode-to-joy.musicxml")));
        ASSERT_TRUE(settled());
    };
    resume_at(5.25);
    bridge->resizeScore(640.0, 480.0);
    EXPECT_FALSE(bridge->finishLessonPresentation());
    ASSERT_TRUE(settled());
    const auto tiles = std::exchange(bridge->_score_tiles, {});
    EXPECT_FALSE(bridge->finishLessonPresentation());
    EXPECT_FALSE(bridge->transportActive());
    EXPECT_FALSE(clock->is_running());
    bridge->_score_tiles = tiles;
    EXPECT_TRUE(bridge->finishLessonPresentation());
    EXPECT_TRUE(bridge->transportActive());
    EXPECT_EQ(clock->position(), 5.25);

    const auto toolkit = std::make_shared<RenderFailing>();
    score::VerovioScoreService service(toolkit);
    bridge = make_bridge({}, service);
    resume_at(7.5);
    toolkit->failing_renders = 2;
    bridge->resizeScore(640.0, 480.0);
    ASSERT_TRUE(settled());
    ASSERT_FALSE(bridge->scoreError().isEmpty());
    EXPECT_TRUE(bridge->finishLessonPresentation());
    EXPECT_FALSE(bridge->transportActive());
    bridge.reset();
}

TEST_F(LessonLoadTest, UnloadingDuringALoadAbandonsIt) {
    open("ode-to-joy.musicxml");
    ASSERT_TRUE(bridge->startLessonLoad(lesson_text("c-major-scale.musicxml")));
    bridge->unloadLesson();
    EXPECT_FALSE(bridge->lessonLoading());
    ASSERT_TRUE(settled());
    EXPECT_FALSE(bridge->hasLesson());
    EXPECT_EQ(bridge->status(), "Choose a lesson");
}

// Leaving a load whose engraving would take long cancels that engraving: the
// next lesson opens without waiting for it, and so does quitting.
TEST_F(LessonLoadTest, LeavingALoadCancelsItsEngravingForTheNextLessonAndForQuitting) {
    for (const bool quit : {false, true}) {
        const cantaro::test_support::FirstHostBusy busy;
        score::VerovioScoreService service(std::make_shared<score::VerovioHostToolkit>(busy.launch(), PATIENT_REPLY));
        bridge = make_bridge({}, service);
        ASSERT_TRUE(bridge->startLessonLoad(lesson_text("ode-to-joy.musicxml")));
        ASSERT_TRUE(busy.wait_until_busy());
        if (quit) {
            bridge.reset();
            continue;
        }
        bridge->unloadLesson();
        open("c-major-scale.musicxml");
        EXPECT_EQ(bridge->_lesson->source_path, bundled_lesson("c-major-scale.musicxml"));
        EXPECT_TRUE(shown_page_matches_service());
        bridge.reset();
    }
}

TEST_F(LessonLoadTest, TheExcerptOfTheSelectedSectionReplacesTheWholeScoreUntilRestored) {
    open("ode-to-joy.musicxml");
    const auto whole_spans = bridge->_score_measure_spans();
    const auto section = bridge->_selected_section();
    ASSERT_TRUE(section);
    SignalLog recorder(*bridge);

    // The whole score stays shown, marked busy, until the excerpt is ready.
    const auto whole_tiles = bridge->scoreTiles();
    bridge->_activate_section_score();
    EXPECT_TRUE(bridge->scoreLoading());
    EXPECT_FALSE(bridge->_score_excerpt_active);
    EXPECT_EQ(bridge->scoreTiles(), whole_tiles);
    EXPECT_TRUE(recorder.only(QStringList{"scoreChanged", "scoreNavigationReset"}).isEmpty());
    ASSERT_TRUE(settled());
    EXPECT_TRUE(bridge->_score_excerpt_active);
    EXPECT_EQ(bridge->scorePage(), 1);
    EXPECT_EQ(bridge->scorePageCount(), shared_score_service().page_count());
    EXPECT_TRUE(shown_page_matches_service());
    EXPECT_EQ(recorder.only(
                  QStringList{"scoreChanged", "scoreNavigationReset", "cursorChanged", "scoreStateChanged"}),
              (QStringList{"scoreStateChanged", "scoreChanged", "scoreNavigationReset", "cursorChanged",
                           "scoreStateChanged"}));
    const auto& excerpt_spans = bridge->_score_measure_spans();
    EXPECT_EQ(excerpt_spans.begin()->first, section->start_measure);
    EXPECT_EQ(excerpt_spans.rbegin()->first, section->end_measure);

    recorder.clear();
    bridge->_restore_full_score();
    EXPECT_TRUE(bridge->_score_excerpt_active);
    ASSERT_TRUE(settled());
    EXPECT_FALSE(bridge->_score_excerpt_active);
    EXPECT_EQ(bridge->_score_measure_spans(), whole_spans);
    EXPECT_EQ(recorder.only(QStringList{"scoreChanged", "scoreNavigationReset", "cursorChanged"}),
              (QStringList{"scoreChanged", "scoreNavigationReset", "cursorChanged"}));
    recorder.clear();
    bridge->_restore_full_score();
    EXPECT_TRUE(recorder.names().empty());
}

TEST_F(LessonLoadTest, AnExcerptThatCannotBeMadeLeavesTheWholeScoreInPlace) {
    open("ode-to-joy.musicxml");
    bridge->_practice_mode = true;
    bridge->_custom_practice_section =
        LessonSection{.start_time = 0.0, .end_time = 1.0, .start_measure = 900, .end_measure = 901};
    bridge->_activate_section_score();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(bridge->status().startsWith("Could not show the practised measures: "))
        << bridge->status().toStdString();
    EXPECT_FALSE(bridge->_score_excerpt_active);
    EXPECT_EQ(shared_score_service().source_path(), bundled_lesson("ode-to-joy.musicxml"));
    EXPECT_EQ(bridge->_score_measure_spans(), bridge->_lesson_measure_spans);
    EXPECT_TRUE(shown_page_matches_service());
}

TEST_F(LessonLoadTest, ARestoreAskedForBeforeTheExcerptArrivesWinsAndTheExcerptIsDropped) {
    open("ode-to-joy.musicxml");
    bridge->_activate_section_score();
    bridge->_restore_full_score();
    ASSERT_TRUE(settled());
    EXPECT_FALSE(bridge->_score_excerpt_active);
    EXPECT_EQ(shared_score_service().page_count(), bridge->scorePageCount());
    EXPECT_EQ(bridge->_score_measure_spans(), bridge->_lesson_measure_spans);
    EXPECT_TRUE(shown_page_matches_service());
}

TEST_F(LessonLoadTest, ARenderStartedBeforeALessonChangeIsDroppedAndRenderedAgainForTheNewScore) {
    open("ode-to-joy.musicxml");
    bridge->resizeScore(300.0, 200.0);
    EXPECT_TRUE(bridge->scoreLoading());
    ASSERT_TRUE(bridge->startLessonLoad(lesson_text("c-major-scale.musicxml")));
    ASSERT_TRUE(settled());

    EXPECT_EQ(bridge->_lesson->source_path, bundled_lesson("c-major-scale.musicxml"));
    EXPECT_GE(bridge->_score_render_generation, 2);
    EXPECT_EQ(bridge->_score_layout_width, 600);
    EXPECT_TRUE(shown_page_matches_service());
    expect_tiles_cover_page(*bridge);
}

// A re-render that the engraving service failed is made again once on the
// restarted service, so the page matches the service and the cursor can
// show; a second failure is shown as the engraving service's.
TEST_F(LessonLoadTest, ARenderTheEngravingServiceFailedIsMadeAgainOnce) {
    for (const int failures : {1, 2}) {
        const auto toolkit = std::make_shared<RenderFailing>();
        score::VerovioScoreService service(toolkit);
        bridge = make_bridge({}, service);
        open("ode-to-joy.musicxml");
        toolkit->failing_renders = failures;
        bridge->resizeScore(300.0, 200.0);
        ASSERT_TRUE(settled());
        EXPECT_EQ(toolkit->failing_renders, 0);
        if (failures == 1) {
            EXPECT_TRUE(bridge->scoreError().isEmpty()) << bridge->scoreError().toStdString();
            EXPECT_EQ(bridge->_score_layout_width, 600);
            EXPECT_TRUE(shown_page_matches_service());
        } else {
            EXPECT_EQ(bridge->scoreError(),
                      "Could not render score: The score engraving service failed while answering renderToSVG.");
        }
        bridge.reset();
    }
}

TEST_F(LessonLoadTest, ResizingRendersTheWholeScoreAsOnePageAtTwiceTheWidth) {
    EXPECT_EQ(bridge->_score_render_generation, 0);
    bridge->resizeScore(800.0, 600.0);
    EXPECT_EQ(bridge->_score_render_generation, 0);  // no lesson yet
    open("prelude-in-c-pedal.musicxml");

    bridge->resizeScore(99.5, 600.0);
    bridge->resizeScore(800.0, 79.5);
    EXPECT_EQ(bridge->_score_render_generation, 0);

    SignalLog recorder(*bridge);
    bridge->resizeScore(250.25, 80.0);
    EXPECT_TRUE(bridge->scoreLoading());
    EXPECT_TRUE(bridge->scoreError().isEmpty());
    bridge->resizeScore(250.25, 300.0);  // the same width is being rendered
    EXPECT_EQ(bridge->_score_render_generation, 1);
    ASSERT_TRUE(settled());
    EXPECT_EQ(bridge->_score_layout_width, 500);
    EXPECT_EQ(bridge->scorePageCount(), 1);
    EXPECT_EQ(recorder.only(QStringList{"scoreStateChanged", "scoreChanged", "cursorChanged"}),
              (QStringList{"scoreStateChanged", "cursorChanged", "scoreChanged", "scoreStateChanged"}));
    expect_tiles_cover_page(*bridge);

    bridge->resizeScore(250.0, 900.0);  // the layout has this width already
    EXPECT_EQ(bridge->_score_render_generation, 1);
    bridge->resizeScore(250.75, 900.0);
    EXPECT_EQ(bridge->_score_render_generation, 2);
    bridge->resizeScore(400.0, 900.0);
    ASSERT_TRUE(settled());
    EXPECT_EQ(bridge->_score_layout_width, 800);
}

}  // namespace
}  // namespace cantaro::qt::test_support
