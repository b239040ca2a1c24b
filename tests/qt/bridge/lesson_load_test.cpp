#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QQmlComponent>
#include <QScopeGuard>
#include <QUrl>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engraving_hosts.hpp"
#include "foundation/log_capture.hpp"
#include "practice/loader_musicxml_fixtures.hpp"
#include "practice/musicxml/score_reader.hpp"
#include "qt/bridge/score_tile_images.hpp"
#include "score/input/score_input_limits.hpp"
#include "score_view_fixture.hpp"
#include "support/mixed_scores.hpp"
#include "support/scripted_host.hpp"
#include "view_host.hpp"

namespace cantaro::qt::test_support {
namespace {

// A drum part: the engraving host lays it out, the lesson loader refuses it,
// as it holds nothing a piano plays.
constexpr const char* DRUM_SCORE = R"(<?xml version="1.0" encoding="UTF-8"?>
<score-partwise version="4.0">
  <part-list><score-part id="P1"><part-name>Drums</part-name></score-part></part-list>
  <part id="P1">
    <measure number="1">
      <attributes><divisions>1</divisions><time><beats>4</beats><beat-type>4</beat-type></time>
        <clef><sign>percussion</sign></clef></attributes>
      <note><unpitched><display-step>C</display-step><display-octave>5</display-octave></unpitched>
        <duration>4</duration><type>whole</type></note>
    </measure>
  </part>
</score-partwise>
)";

constexpr const char* DRUMS_REFUSAL =
    "This lesson cannot be opened: The score has no notes to play on a piano: its notes "
    "are for percussion, without pitches. Choose another score.";

// One piano part on four staves, the third an ossia: the lesson plays the
// other three and leaves the ossia's chord out.
constexpr const char* FOUR_STAFF_SCORE = R"(<?xml version="1.0" encoding="UTF-8"?>
<score-partwise version="4.0">
  <part-list><score-part id="P1"><part-name>Piano</part-name></score-part></part-list>
  <part id="P1">
    <measure number="1">
      <attributes><divisions>1</divisions><time><beats>4</beats><beat-type>4</beat-type></time><staves>4</staves>
        <clef number="1"><sign>G</sign><line>2</line></clef><clef number="2"><sign>F</sign><line>4</line></clef>
        <clef number="3"><sign>G</sign><line>2</line></clef><clef number="4"><sign>F</sign><line>4</line></clef>
        <staff-details number="3"><staff-type>ossia</staff-type></staff-details>
      </attributes>
      <note><pitch><step>C</step><octave>5</octave></pitch><duration>4</duration><staff>1</staff></note>
      <backup><duration>4</duration></backup>
      <note><pitch><step>C</step><octave>3</octave></pitch><duration>4</duration><staff>2</staff></note>
      <backup><duration>4</duration></backup>
      <note><pitch><step>E</step><octave>4</octave></pitch><duration>4</duration><staff>3</staff></note>
      <note><chord/><pitch><step>G</step><octave>4</octave></pitch><duration>4</duration><staff>3</staff></note>
      <backup><duration>4</duration></backup>
      <note><pitch><step>C</step><octave>2</octave></pitch><duration>4</duration><staff>4</staff></note>
    </measure>
  </part>
</score-partwise>
)";

// A piano score whose one chord has `notes` notes.
std::string piano_chord_score(std::size_t notes) {
    std::string chord = "<note><pitch><step>C</step><octave>4</octave></pitch><duration>4</duration></note>";
    for (std::size_t note = 1; note < notes; ++note) {
        chord += "<note><chord/><pitch><step>E</step><octave>4</octave></pitch><duration>4</duration></note>";
    }
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<score-partwise version="4.0">
  <part-list><score-part id="P1"><part-name>Piano</part-name></score-part></part-list>
  <part id="P1"><measure number="1">
    <attributes><divisions>1</divisions><staves>2</staves>
      <clef number="1"><sign>G</sign><line>2</line></clef><clef number="2"><sign>F</sign><line>4</line></clef>
    </attributes>)" +
           chord + "</measure></part></score-partwise>";
}

using LessonLoadTest = ScoreViewTest;

// Long enough that only a cancelled request ends while a test runs.
constexpr std::chrono::hours PATIENT_REPLY{1};

// The real host, whose next renders of the first page, the page a layout
// shows first, fail as a host that died twice over one would fail; the
// later pages rendered ahead for the cursor meanwhile do not.
class RenderFailing : public score::VerovioHostToolkit {
public:
    RenderFailing() : VerovioHostToolkit(cantaro::test_support::engraving_host_launch()) {}

    std::atomic<int> failing_renders{0};

    std::string renderToSVG(int page) override {
        if (page == ScoreBridge::FIRST_PAGE) {
            if (failing_renders.fetch_sub(1) > 0) {
                throw score::EngravingServiceError("Cantaro could not draw the score this time; try again.");
            }
            failing_renders = 0;
        }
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
        const QUrl source(tile.value("source").toString());
        ASSERT_EQ(source.scheme(), "image");
        ASSERT_EQ(source.host(), ScoreTileImages::NAME);
        const auto svg = ScoreTileImages::svg(source.path().mid(1));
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
        // The cursor stands at the start, where the read-out does, in every
        // lesson opened, the first as the later ones, though nothing plays.
        EXPECT_TRUE(bridge->cursorVisible());
        EXPECT_EQ(bridge->transportPosition(), 0.0);
        // The section list is the new lesson's.
        EXPECT_EQ(bridge->sectionChoices().size(), static_cast<qsizetype>(bridge->_lesson->sections.size()));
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
    // A score nested too deeply reads one way, whichever reader meets it first.
    // A file that is no score at all says so first, whichever reader meets it first.
    // A damaged file reads one way too, whichever reader meets its fault: the lesson's reader or its
    // second walk for ornaments, the engraving's reader of the compressed file; and it says what to do.
    const QString could_not_load = "This lesson cannot be opened: ";
    const QString not_a_score = "This file is not a score Cantaro can read. ";
    const QString export_again =
        " Export it again from the program it was made with, or choose another score.";
    const auto damaged = [&](const std::string& measure, const std::string& reason) {
        return QString::fromStdString("The score is damaged: measure " + measure + " cannot be read (" +
                                      reason + ").") +
               export_again;
    };
    // A piano score whose second measure, numbered 3, holds `right` in the right hand.
    const auto in_measure_3 = [](const std::string& right) {
        using namespace practice::testing;
        const int whole = 4 * QUARTER;
        return piano_score(two_hand_measure(1, "C5", "C3", attributes()) +
                           measure(3, right + backup(whole) + note("C3", whole, 2)));
    };
    const std::string whole_length = std::to_string(4 * practice::testing::QUARTER);
    const struct {
        std::filesystem::path path;
        QString lead;
        std::optional<QString> reason;
    } refused[] = {
        {directory.write("drums.musicxml", DRUM_SCORE), could_not_load, std::nullopt},
        {directory.write(
             "nested.musicxml",
             practice::testing::deeply_nested_scores(practice::testing::HOSTILE_NESTING_DEPTH).front().xml),
         not_a_score,
         "The score nested.musicxml is damaged: its content nests more than 64 levels deep, as no score "
         "does." +
             export_again},
        {directory.write("octave.musicxml",
                         in_measure_3(practice::testing::note("Cx", 4 * practice::testing::QUARTER))),
         not_a_score, damaged("3", "a note's pitch is not valid")},
        // A pitch the score reader does not see, in an element of another namespace, which the
        // ornaments' walk reads by its local name.
        {directory.write(
             "prefixed.musicxml",
             in_measure_3("<note><m:pitch><m:step>C</m:step><m:octave>x</m:octave></m:pitch><duration>" +
                          whole_length + "</duration><voice>1</voice><staff>1</staff></note>")),
         not_a_score, damaged("3", "a note's pitch is not valid")},
        {directory.write("length.musicxml",
                         in_measure_3("<note><pitch><step>C</step><octave>4</octave></pitch>"
                                      "<voice>1</voice><staff>1</staff></note>")),
         not_a_score, damaged("3", "a note has no length")},
        {directory.write("torn.mxl", std::string("PK\x03\x04", 4) + "torn"), not_a_score,
         "The compressed score is damaged: it cannot be opened (Not a zip archive)." + export_again},
        {directory.write("chord.musicxml", piano_chord_score(score::MAX_CHORD_NOTES + 1)), could_not_load,
         "The score chord.musicxml is too large for Cantaro to show: it has a chord of more than 64 notes. "
         "Choose a "
         "shorter or simpler score."},
        {directory.write("broken.musicxml", "<score-partwise><part-list><score-part id=\"P1\">"), not_a_score,
         std::nullopt},
        {directory.write("letter.musicxml", "<letter>Dear Ann</letter>"), not_a_score,
         "The file letter.musicxml holds another kind of document, not a score." + export_again},
        {directory.write("missing.mxl", std::string("PK\x05\x06") + std::string(18, '\0')), not_a_score,
         "The compressed file holds no score." + export_again},
    };
    for (const auto& [path, lead, reason] : refused) {
        SCOPED_TRACE(path.filename().string());
        const cantaro::test_support::LogCapture log;
        ASSERT_TRUE(bridge->startLessonLoad(QString::fromStdString(path.string())));
        ASSERT_TRUE(settled());
        // The learner reads the file's name; the log keeps its whole path.
        const auto records = log.records();
        const std::string whole_path = path.string();
        EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const auto& record) {
            return record.message.find(whole_path) != std::string::npos;
        }));

        const auto error = bridge->lessonLoadError();
        EXPECT_TRUE(error.startsWith(lead)) << error.toStdString();
        EXPECT_GT(error.size(), lead.size()) << "the reader's own words follow";
        if (reason) {
            EXPECT_EQ(error, lead + *reason);
        }
        EXPECT_EQ(bridge->status(), error);
        EXPECT_EQ(bridge->scoreError(), error);
        EXPECT_FALSE(bridge->lessonLoading());
        EXPECT_FALSE(bridge->scoreLoading());
        EXPECT_EQ(bridge->lessonTitle(), title);
        EXPECT_EQ(bridge->scoreTiles(), tiles);
        EXPECT_EQ(shared_score_service().source_path(), bundled_lesson("ode-to-joy.musicxml"));
        EXPECT_TRUE(shown_page_matches_service());
    }

    SignalLog recorder(*bridge);
    bridge->dismissLessonLoadError();
    bridge->dismissLessonLoadError();
    EXPECT_TRUE(bridge->lessonLoadError().isEmpty());
    EXPECT_EQ(recorder.names(), QStringList{"lessonLoadingChanged"});
}

TEST_F(LessonLoadTest, ALessonThatLeavesMusicOutSaysWhatAndWhy) {
    const auto quartet = directory.write("quartet.musicxml", FOUR_STAFF_SCORE);
    ASSERT_TRUE(bridge->startLessonLoad(QString::fromStdString(quartet.string())));
    ASSERT_TRUE(settled());
    ASSERT_TRUE(bridge->hasLesson()) << bridge->status().toStdString();
    EXPECT_EQ(bridge->_lesson->notes.size(), 3U);
    EXPECT_EQ(bridge->status(), "Loaded Quartet - not played: staff 3 (2 notes, an ossia), in grey");
    EXPECT_EQ(bridge->unplayedStaves(), "Not played: staff 3 (2 notes, an ossia), in grey");
}

TEST_F(LessonLoadTest, TheSynchronousLoadCommitsAtOnceOrReportsTheLoadersRefusal) {
    EXPECT_TRUE(bridge->loadLesson(lesson_text("c-major-scale.musicxml")));
    EXPECT_EQ(bridge->status(), "Loaded " + bridge->lessonTitle());
    EXPECT_FALSE(bridge->lessonLoading());
    expect_tiles_cover_page(*bridge);

    const auto broken = directory.write("drums.musicxml", DRUM_SCORE);
    EXPECT_FALSE(bridge->loadLesson(QString::fromStdString(broken.string())));
    EXPECT_EQ(bridge->status(), DRUMS_REFUSAL);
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
    EXPECT_TRUE(bridge->sectionChoices().isEmpty());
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

// A place left at that a hand-edited progress file holds as no number keeps the lesson from
// continuing, says so and how to start over; starting over opens it.
TEST_F(LessonLoadTest, APlaceLeftAtThatCannotBeReadSaysHowToStartOver) {
    const QString lesson = lesson_text("ode-to-joy.musicxml");
    bridge->_player_state = QVariantMap{{"path", lesson}, {"position", "soon"}};
    ASSERT_TRUE(bridge->resumeLessonLoad(lesson));
    ASSERT_TRUE(settled());
    EXPECT_EQ(
        bridge->lessonLoadError(),
        "This lesson cannot be opened: The place this lesson was left at could not be read. Choose Start "
        "over to play it from the beginning.");
    EXPECT_FALSE(bridge->hasLesson());
    ASSERT_TRUE(bridge->startLessonLoad(lesson));
    ASSERT_TRUE(settled());
    EXPECT_TRUE(bridge->hasLesson());
    EXPECT_EQ(bridge->transportPosition(), 0.0);
}

// A lesson file that no catalog names has one name everywhere: the title made from its file's name,
// in the library, while it opens, in the lesson bar and the status line, and on the resume card.
TEST_F(LessonLoadTest, ALessonWithoutACatalogEntryHasOneNameEverywhere) {
    for (const auto& [stem, title] : std::vector<std::pair<std::string, QString>>{
             {"gondoliera", "Gondoliera"}, {"la_gondoliera-op-2", "La Gondoliera Op 2"}}) {
        SCOPED_TRACE(stem);
        const auto copy = directory.path() / "lessons" / (stem + ".musicxml");
        std::filesystem::create_directories(copy.parent_path());
        std::filesystem::copy_file(bundled_lesson("ode-to-joy.musicxml"), copy);
        bridge = make_bridge(std::vector{copy});
        ASSERT_EQ(bridge->songChoices().size(), 1);
        EXPECT_EQ(bridge->songChoices().front().toMap().value("title").toString(), title);

        ASSERT_TRUE(bridge->startLessonLoad(QString::fromStdString(copy.string())));
        EXPECT_EQ(bridge->lessonLoadingTitle(), title);
        EXPECT_EQ(bridge->status(), "Opening " + title);
        ASSERT_TRUE(settled());
        EXPECT_EQ(bridge->lessonTitle(), title);
        EXPECT_EQ(bridge->status(), "Loaded " + title);
        bridge->unloadLesson();
        EXPECT_EQ(bridge->playerState().value("title").toString(), title);
    }
}

// The window's status line as each page shows it.
class StatusLine {
public:
    explicit StatusLine(BridgeProbe* bridge) : host_(bridge, {1280, 800}) {}

    // False, with the reason, when the window could not be made.
    ::testing::AssertionResult made() {
        window_.reset(main_.create());
        if (window_ == nullptr) {
            return ::testing::AssertionFailure() << main_.errorString().toStdString();
        }
        return ::testing::AssertionSuccess();
    }

    QString shown_on(int page) {
        window_->findChild<QObject*>("pageTabs")->setProperty("currentIndex", page);
        return window_->findChild<QObject*>("statusText")->property("text").toString();
    }

    const QStringList& warnings() const { return host_.warnings; }

    static constexpr int LIBRARY = 0;
    static constexpr int SETTINGS = 1;
    static constexpr int ACCOUNT = 2;

private:
    ViewHost host_;
    QQmlComponent main_{&host_.engine, QUrl::fromLocalFile(ViewHost::VIEW_DIRECTORY + "Main.qml")};
    std::unique_ptr<QObject> window_;
};

// The prompt to choose a lesson shows on the library page only; other texts show on every page.
TEST_F(LessonLoadTest, TheStatusLineAsksForALessonOnTheLibraryPageOnly) {
    StatusLine line(bridge.get());
    ASSERT_TRUE(line.made());
    open("ode-to-joy.musicxml");
    bridge->unloadLesson();
    EXPECT_EQ(line.shown_on(StatusLine::LIBRARY), "Choose a lesson");
    EXPECT_EQ(line.shown_on(StatusLine::SETTINGS), "");
    EXPECT_EQ(line.shown_on(StatusLine::ACCOUNT), "");
    bridge->setMasterVolume(0.5);
    EXPECT_EQ(line.shown_on(StatusLine::SETTINGS), "Volume cannot be changed while sound is off");
    EXPECT_TRUE(line.warnings().isEmpty()) << line.warnings().join(QLatin1Char(10)).toStdString();
}

// A lesson's failure to open is the Library page's, whose load panel shows it too: once the learner
// has left that page, the status line shows it there only, until the next status; once the learner
// has dismissed it, on no page.
TEST_F(LessonLoadTest, ALessonsFailureLeavesTheStatusLineWithTheLibraryPage) {
    StatusLine line(bridge.get());
    ASSERT_TRUE(line.made());
    const auto broken = directory.write("broken.musicxml", "<score-partwise><part-list>");
    ASSERT_TRUE(bridge->startLessonLoad(QString::fromStdString(broken.string())));
    ASSERT_TRUE(settled());
    const QString failure = bridge->lessonLoadError();
    ASSERT_FALSE(failure.isEmpty());
    ASSERT_FALSE(bridge->hasLesson());
    for (const int page : {StatusLine::LIBRARY, StatusLine::SETTINGS, StatusLine::ACCOUNT, StatusLine::LIBRARY,
                           StatusLine::ACCOUNT}) {
        EXPECT_EQ(line.shown_on(page), page == StatusLine::LIBRARY ? failure : "") << "page " << page;
    }
    bridge->setMasterVolume(0.5);
    EXPECT_EQ(line.shown_on(StatusLine::ACCOUNT), "Volume cannot be changed while sound is off");

    ASSERT_TRUE(bridge->startLessonLoad(QString::fromStdString(broken.string())));
    ASSERT_TRUE(settled());
    EXPECT_EQ(line.shown_on(StatusLine::LIBRARY), failure);
    bridge->dismissLessonLoadError();
    for (const int page : {StatusLine::LIBRARY, StatusLine::SETTINGS, StatusLine::ACCOUNT, StatusLine::LIBRARY}) {
        EXPECT_EQ(line.shown_on(page), "") << "dismissed, page " << page;
    }
    EXPECT_TRUE(line.warnings().isEmpty()) << line.warnings().join(QLatin1Char(10)).toStdString();
}


// In the smallest window of an 800x600 screen, the lesson bar shows the whole title of every
// bundled lesson while listening and during a round, whose live figures then take the tempo's room;
// the metronome keeps within the bar, and while listening its slider says the tempo it sets.
TEST_F(LessonLoadTest, TheLessonBarShowsTheWholeTitleOfEveryBundledLessonAt800) {
    ViewHost host(bridge.get(), {800, 552});
    const auto window = host.show_window({800, 552});
    ASSERT_NE(window, nullptr) << host.warnings.join('\n').toStdString();
    const auto* title = window->findChild<QObject*>("lessonTitle");
    const auto* metronome = window->findChild<QQuickItem*>("metronomeControls");
    const auto* slider = window->findChild<QQuickItem*>("metronomeTempo");
    const auto* label = window->findChild<QQuickItem*>("metronomeTempoLabel");
    const auto* button_tempo = window->findChild<QQuickItem*>("standaloneMetronomeTempo");
    ASSERT_TRUE(title && metronome && slider && label && button_tempo);
    for (const auto& name : BUNDLED_LESSONS) {
        SCOPED_TRACE(name);
        open(name);
        for (const bool round : {false, true}) {
            bridge->_practice_active = round;
            emit bridge->practiceActiveChanged();
            QCoreApplication::processEvents();
            EXPECT_EQ(title->property("text").toString(), bridge->lessonTitle());
            EXPECT_FALSE(title->property("truncated").toBool())
                << (round ? "during a round: " : "listening: ") << title->property("width").toDouble() << " px for "
                << title->property("implicitWidth").toDouble();
            const QRectF controls = metronome->mapRectToScene(metronome->boundingRect());
            EXPECT_LE(controls.right(), window->width()) << "the metronome leaves the bar at " << controls.right();
            if (!round) {
                EXPECT_TRUE(slider->isVisible());
                // By its label, or where that has no room by the clicks' button beside it.
                EXPECT_NE(label->isVisible(), button_tempo->isVisible())
                    << "nothing says the tempo in " << metronome->property("room").toDouble() << " px";
            }
        }
        bridge->_practice_active = false;
        emit bridge->practiceActiveChanged();
    }
    EXPECT_TRUE(host.warnings.isEmpty()) << host.warnings.join(QLatin1Char(10)).toStdString();
}

// The room a score's page leaves goes to the falling notes: in a window of 1920x1080 a score of one
// system keeps no more than its own room, and the falling notes take the rest; in every window they
// keep at least their own share of the room, which the page's lines do not take.
TEST_F(LessonLoadTest, TheRoomAScoreLeavesGoesToTheFallingNotes) {
    struct Case {
        QSize size;
        std::string lesson;
        bool score_leaves_room;
    };
    for (const auto& c : {Case{{1920, 1002}, "ode-to-joy.musicxml", true},
                          Case{{800, 552}, "prelude-in-c-pedal.musicxml", false}}) {
        SCOPED_TRACE(c.lesson);
        ViewHost host(bridge.get(), c.size);
        const auto window = host.show_window(c.size);
        ASSERT_NE(window, nullptr) << host.warnings.join('\n').toStdString();
        const auto* view = window->findChild<QQuickItem*>("scoreView");
        const auto* area = window->findChild<QQuickItem*>("scoreArea");
        const auto* falling = window->findChild<QQuickItem*>("fallingNotes");
        ASSERT_TRUE(view && area && falling);
        open(c.lesson);
        ASSERT_TRUE(wait_for_engraving([&] {
            return bridge->_score_layout_width == bridge->render_width_of(area->width()) && !bridge->scoreLoading() &&
                   !area->property("pageComing").toBool();
        }));
        const double needed = area->property("neededHeight").toDouble();
        const double own_height = view->property("fallingHeight").toDouble();
        EXPECT_TRUE(wait_until([&] { return area->height() <= needed + 1.0; }))
            << area->height() << " px for a page that needs " << needed;
        EXPECT_GE(falling->height(), own_height - 1.0) << "the falling notes keep their share";
        if (c.score_leaves_room) {
            EXPECT_GT(falling->height(), own_height);
        }
    }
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

// With the excerpts' host held up, another lesson opens without waiting
// for it: an excerpt request under way is dropped with its host, and a
// layout the view asks for meanwhile is made for the lesson that opens.
// The next excerpt comes from a host of its own.
TEST_F(LessonLoadTest, ALessonOpensWhileTheExcerptsHostIsHeldUp) {
    for (const bool asked_before_the_load : {true, false}) {
        SCOPED_TRACE(asked_before_the_load ? "layout asked of the excerpt" : "layout asked while the lesson opens");
        const cantaro::test_support::HeldUpHost held_up;
        const auto toolkit = std::make_shared<score::VerovioHostToolkit>(held_up.launch(), PATIENT_REPLY);
        score::VerovioScoreService excerpts(toolkit);
        bridge = make_bridge({}, shared_score_service(), &excerpts);
        open("ode-to-joy.musicxml");
        bridge->_activate_section_score();
        ASSERT_TRUE(settled());
        ASSERT_TRUE(bridge->_score_excerpt_active);
        const pid_t held = *toolkit->host_pid();
        held_up.hold();
        const auto release = qScopeGuard([&] { bridge.reset(); });
        if (asked_before_the_load) {
            bridge->resizeScore(300.0, 300.0);
            ASSERT_TRUE(held_up.wait_until_busy());
        }
        ASSERT_TRUE(bridge->startLessonLoad(lesson_text("c-major-scale.musicxml")));
        if (!asked_before_the_load) {
            bridge->resizeScore(300.0, 300.0);
        }
        ASSERT_TRUE(settled());
        EXPECT_EQ(bridge->_lesson->source_path, bundled_lesson("c-major-scale.musicxml"));
        EXPECT_EQ(bridge->_score_layout_width, bridge->render_width_of(300.0));
        EXPECT_TRUE(bridge->scoreError().isEmpty()) << bridge->scoreError().toStdString();
        EXPECT_TRUE(shown_page_matches_service());
        EXPECT_EQ(toolkit->host_pid() == held, !asked_before_the_load);

        held_up.release();
        bridge->_activate_section_score();
        ASSERT_TRUE(settled());
        EXPECT_TRUE(bridge->_score_excerpt_active);
        EXPECT_EQ(excerpts.source_path(), bundled_lesson("c-major-scale.musicxml"));
        EXPECT_TRUE(shown_page_matches_service());
    }
}

// A load engraves through the whole score's service alone: an excerpt
// request that its host holds up (here for an hour) keeps neither its
// section nor its page size from the load.
TEST_F(LessonLoadTest, ALoadWaitsForNoExcerptTheExcerptsHostHoldsUp) {
    const cantaro::test_support::FirstHostBusy busy;
    score::VerovioScoreService excerpts(std::make_shared<score::VerovioHostToolkit>(busy.launch(), PATIENT_REPLY));
    bridge = make_bridge({}, shared_score_service(), &excerpts);
    const auto access = bridge->_score_access;
    std::promise<LessonLoadPayload> delivered;
    auto delivery = delivered.get_future();
    std::jthread load;
    std::jthread excerpt([&] {
        auto hold = access->hold(Engraving::excerpt);
        EXPECT_THROW(hold->load_section(bundled_lesson("ode-to-joy.musicxml"), 1, 2), score::EngravingCancelled);
    });
    // Cancelling the excerpt's work ends what would otherwise wait for it.
    const auto release = qScopeGuard([&] {
        access->advance_epoch();
        access->cancel_stale_work();
        excerpt.join();
        if (load.joinable()) {
            load.join();
        }
        bridge.reset();
    });
    ASSERT_TRUE(busy.wait_until_busy());

    const LessonReader reader = [this](const std::filesystem::path& path, std::string bytes,
                                       const std::stop_token& stop) {
        return loader.load_bytes(path, std::move(bytes), practice::DEFAULT_SECTION_MEASURES, stop);
    };
    load = std::jthread([&] {
        LessonBridge::_prepare_lesson_payload(
            reader, access, bundled_lesson("c-major-scale.musicxml"),
            LessonLoadRequest{.generation = 1, .epoch = access->epoch(), .layout_of = Engraving::excerpt},
            [&](LessonLoadPayload payload) { delivered.set_value(std::move(payload)); });
    });
    ASSERT_EQ(delivery.wait_for(ENGRAVING_TIMEOUT), std::future_status::ready);
    const auto payload = delivery.get();
    EXPECT_FALSE(payload.error) << failure_message(payload.error);
    EXPECT_TRUE(payload.page);
    EXPECT_EQ(shared_score_service().source_path(), bundled_lesson("c-major-scale.musicxml"));
    EXPECT_EQ(shared_score_service().page_size(), excerpts.page_size());
}

// Closing the bridge, as quitting does, stops an excerpts' host that never
// finishes starting: the excerpt ends as cancelled work at once, not as a
// failed start once the host's start time-out is over.
TEST_F(LessonLoadTest, ClosingStopsAnExcerptsHostThatIsStillStarting) {
    const auto script = directory.write("never-ready.mjs", "setInterval(() => {}, 1000);\n");
    const auto toolkit = std::make_shared<score::VerovioHostToolkit>(
        score::HostLaunch{score::find_node_executable(), script}, PATIENT_REPLY,
        score::VerovioHostToolkit::FirstHost::at_first_call);
    score::VerovioScoreService excerpts(toolkit);
    bridge = make_bridge({}, shared_score_service(), &excerpts);
    const auto access = bridge->_score_access;
    std::jthread excerpt([&] {
        auto hold = access->hold(Engraving::excerpt);
        EXPECT_THROW(hold->load_section(bundled_lesson("ode-to-joy.musicxml"), 1, 2), score::EngravingCancelled);
    });
    const auto release = qScopeGuard([&] {
        if (excerpt.joinable()) {
            access->advance_epoch();
            access->cancel_stale_work();
            excerpt.join();
        }
        bridge.reset();
    });
    ASSERT_TRUE(wait_for_engraving([&] { return toolkit->host_pid().has_value(); }));
    bridge->close();
    excerpt.join();
    EXPECT_FALSE(toolkit->host_pid().has_value());
}

// The first failure ends a load at once. The reader's refusal cancels the
// engraving of the score, which would take an hour here: the score is left
// to no one.
TEST_F(LessonLoadTest, ALessonTheReaderRefusesEndsItsLoadAtOnceAndItsEngravingIsCancelled) {
    const cantaro::test_support::FirstHostBusy busy;
    score::VerovioScoreService service(std::make_shared<score::VerovioHostToolkit>(busy.launch(), PATIENT_REPLY));
    bridge = make_bridge({}, service);
    const auto release = qScopeGuard([&] { bridge.reset(); });
    const auto broken = directory.write("drums.musicxml", DRUM_SCORE);
    ASSERT_TRUE(bridge->startLessonLoad(QString::fromStdString(broken.string())));
    ASSERT_TRUE(settled());
    EXPECT_EQ(bridge->lessonLoadError(), DRUMS_REFUSAL);
    EXPECT_TRUE(wait_for_engraving([&] { return bridge->_score_access->try_hold().has_value(); }));
}

// The engraving's refusal ends the load at once, while the lesson is still
// read, and asks the reader to stop.
TEST_F(LessonLoadTest, AScoreTheEngravingRefusesEndsItsLoadWhileTheLessonIsStillRead) {
    std::promise<void> reading_allowed;
    std::promise<std::stop_token> reader_stop;
    const LessonReader held_reader = [allowed = reading_allowed.get_future().share(), &reader_stop,
                                      this](const std::filesystem::path& path, std::string bytes,
                                            const std::stop_token& stop) {
        reader_stop.set_value(stop);
        allowed.wait();
        return loader.load_bytes(path, std::move(bytes), practice::DEFAULT_SECTION_MEASURES, stop);
    };
    std::promise<LessonLoadPayload> delivered;
    auto delivery = delivered.get_future();
    // A piano measure of 300 quarter notes: the engraving refuses it as too large.
    constexpr int LENGTH = 300 * practice::testing::QUARTER;
    const auto too_long = directory.write(
        "too-long.musicxml",
        practice::testing::piano_score(practice::testing::two_hand_measure(
            1, "C5", "C3", practice::testing::attributes(), LENGTH)));
    std::jthread load([&] {
        LessonBridge::_prepare_lesson_payload(
            held_reader, bridge->_score_access, too_long,
            LessonLoadRequest{.generation = 1, .epoch = bridge->_score_access->epoch()},
            [&](LessonLoadPayload payload) { delivered.set_value(std::move(payload)); });
    });
    const bool ended = delivery.wait_for(ENGRAVING_TIMEOUT) == std::future_status::ready;
    const bool reader_stopped = reader_stop.get_future().get().stop_requested();
    reading_allowed.set_value();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(reader_stopped);
    const auto payload = delivery.get();
    EXPECT_EQ(payload.generation, 1);
    EXPECT_FALSE(payload.lesson);
    EXPECT_NE(failure_message(payload.error).find("too large for Cantaro to show"), std::string::npos)
        << failure_message(payload.error);
}

// The file is read once for the lesson and the engraving: replaced while
// the lesson is read, it cannot give the engraving another score's text.
// A file that cannot be read ends the load before either starts.
TEST_F(LessonLoadTest, TheLessonAndTheEngravingOfALoadAreMadeFromTheSameBytes) {
    const auto path = directory.path() / "replaced.musicxml";
    std::filesystem::copy_file(bundled_lesson("ode-to-joy.musicxml"), path);
    const std::string opened = practice::musicxml::read_score_bytes(path);
    std::string given;
    const LessonReader replacing_reader = [&](const std::filesystem::path& lesson, std::string bytes,
                                              const std::stop_token& stop) {
        given = bytes;
        std::filesystem::copy_file(bundled_lesson("c-major-scale.musicxml"), path,
                                   std::filesystem::copy_options::overwrite_existing);
        return loader.load_bytes(lesson, std::move(bytes), practice::DEFAULT_SECTION_MEASURES, stop);
    };
    const auto prepared = [&](const std::filesystem::path& file) {
        LessonLoadPayload delivered;
        LessonBridge::_prepare_lesson_payload(
            replacing_reader, bridge->_score_access, file,
            LessonLoadRequest{.generation = 1, .epoch = bridge->_score_access->epoch()},
            [&](LessonLoadPayload payload) { delivered = std::move(payload); });
        return delivered;
    };
    const auto payload = prepared(path);
    ASSERT_FALSE(payload.error) << failure_message(payload.error);
    EXPECT_EQ(given, opened);
    ASSERT_TRUE(payload.score_text);
    EXPECT_EQ(*payload.score_text, *score::VerovioScoreService::score_text_of(path, opened));
    EXPECT_EQ(payload.lesson->measure_spans.size(),
              practice::MusicXmlLessonLoader().load(bundled_lesson("ode-to-joy.musicxml")).measure_spans.size());

    given.clear();
    const auto missing = prepared(directory.path() / "missing.musicxml");
    EXPECT_NE(failure_message(missing.error).find("is no longer in the lessons folder"), std::string::npos)
        << failure_message(missing.error);
    EXPECT_TRUE(given.empty());
    EXPECT_FALSE(missing.lesson);
}

// With a score service of its own, the excerpt leaves the whole score
// engraved, and the way back shows it at once; without one, the excerpt
// replaces the whole score, which is engraved again on the way back.
TEST_F(LessonLoadTest, TheExcerptOfTheSelectedSectionReplacesTheWholeScoreUntilRestored) {
    for (const bool own_service : {true, false}) {
        SCOPED_TRACE(own_service ? "excerpts in a service of their own" : "excerpts in the score's service");
        auto& excerpt_service = own_service ? shared_excerpt_service() : shared_score_service();
        bridge = make_bridge({}, shared_score_service(), own_service ? &excerpt_service : nullptr);
        open("ode-to-joy.musicxml");
        const auto whole_spans = bridge->_score_lesson_mapping()->spans;
        const auto whole_pages = bridge->scorePageCount();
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
        EXPECT_EQ(bridge->scorePageCount(), excerpt_service.page_count());
        EXPECT_TRUE(shown_page_matches_service());
        EXPECT_EQ(recorder.only(
                      QStringList{"scoreChanged", "scoreNavigationReset", "cursorChanged", "scoreStateChanged"}),
                  (QStringList{"scoreStateChanged", "scoreChanged", "scoreNavigationReset", "cursorChanged",
                               "scoreStateChanged"}));
        const auto& excerpt_spans = bridge->_score_lesson_mapping()->spans;
        EXPECT_EQ(excerpt_spans.begin()->first, section->start_measure);
        EXPECT_EQ(excerpt_spans.rbegin()->first, section->end_measure);

        recorder.clear();
        bridge->_restore_full_score();
        EXPECT_EQ(bridge->_score_excerpt_active, !own_service);
        if (own_service) {
            EXPECT_FALSE(bridge->scoreLoading());
            EXPECT_EQ(bridge->scoreTiles(), whole_tiles);
            EXPECT_TRUE(shown_page_matches_service());
        }
        ASSERT_TRUE(settled());
        EXPECT_FALSE(bridge->_score_excerpt_active);
        EXPECT_EQ(bridge->scorePageCount(), whole_pages);
        EXPECT_EQ(bridge->_score_lesson_mapping()->spans, whole_spans);
        // Back on the whole score the cursor stands where the transport stands.
        EXPECT_TRUE(bridge->cursorVisible());
        EXPECT_EQ(recorder.only(QStringList{"scoreChanged", "scoreNavigationReset", "cursorChanged"}),
                  (QStringList{"scoreChanged", "scoreNavigationReset", "cursorChanged"}));
        recorder.clear();
        bridge->_restore_full_score();
        EXPECT_TRUE(recorder.names().empty());
    }
}

// The excerpts' engraving host, with the texts of the scores it was given.
class LoadsRecorded : public score::VerovioHostToolkit {
public:
    LoadsRecorded() : VerovioHostToolkit(cantaro::test_support::engraving_host_launch()) {}

    bool loadData(const std::string& data) override {
        {
            const std::lock_guard guard(lock_);
            loaded_.push_back(data);
        }
        return VerovioHostToolkit::loadData(data);
    }

    std::vector<std::string> loaded() const {
        const std::lock_guard guard(lock_);
        return loaded_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> loaded_;
};

// The practised measures are those of the lesson open, cut from the text
// it was read from: a lesson file replaced or deleted meanwhile changes
// neither the excerpt nor the whole score engraved again after it, and
// reports no failure.
TEST_F(LessonLoadTest, TheExcerptIsOfTheLessonOpenWhateverBecameOfItsFile) {
    const auto path = directory.path() / "ode.musicxml";
    for (const bool own_service : {true, false}) {
        for (const bool deleted : {false, true}) {
            SCOPED_TRACE(std::string(deleted ? "deleted" : "replaced") +
                         (own_service ? ", excerpts in a service of their own" : ", excerpts in the score's"));
            std::filesystem::copy_file(bundled_lesson("ode-to-joy.musicxml"), path,
                                       std::filesystem::copy_options::overwrite_existing);
            const auto whole_host = std::make_shared<LoadsRecorded>();
            const auto excerpt_host = std::make_shared<LoadsRecorded>();
            score::VerovioScoreService whole_service(whole_host);
            score::VerovioScoreService excerpt_service(excerpt_host);
            bridge = make_bridge({path}, whole_service, own_service ? &excerpt_service : nullptr);
            ASSERT_TRUE(bridge->startLessonLoad(QString::fromStdString(path.string())));
            ASSERT_TRUE(settled());
            ASSERT_NE(bridge->_lesson_score_text, nullptr);
            const std::string whole = *bridge->_lesson_score_text;
            const auto section = bridge->_selected_section();
            ASSERT_TRUE(section);
            const std::string excerpt = score::VerovioScoreService::_musicxml_section(
                whole, section->start_measure, section->end_measure);
            if (deleted) {
                std::filesystem::remove(path);
            } else {
                std::filesystem::copy_file(bundled_lesson("twinkle-twinkle-dynamics.musicxml"), path,
                                           std::filesystem::copy_options::overwrite_existing);
            }

            bridge->_activate_section_score();
            ASSERT_TRUE(settled());
            EXPECT_TRUE(bridge->_score_excerpt_active);
            // Compared whole: the texts run to thousands of characters.
            EXPECT_TRUE((own_service ? excerpt_host : whole_host)->loaded().back() == excerpt)
                << "the excerpt is not the one of the lesson open";
            bridge->_restore_full_score();
            ASSERT_TRUE(settled());
            EXPECT_FALSE(bridge->_score_excerpt_active);
            EXPECT_TRUE(whole_host->loaded().back() == whole) << "the whole score is not the lesson open";
            EXPECT_FALSE(bridge->status().startsWith("Could not")) << bridge->status().toStdString();
            EXPECT_TRUE(bridge->scoreError().isEmpty());
            bridge.reset();
        }
    }
}

// A layout made while the excerpt is shown follows the whole score back:
// its page as it was shows at once, then the whole score is laid out anew.
TEST_F(LessonLoadTest, ALayoutMadeForTheExcerptFollowsTheWholeScoreBack) {
    open("ode-to-joy.musicxml");
    bridge->resizeScore(400.0, 300.0);
    ASSERT_TRUE(settled());
    const auto whole_tiles = bridge->scoreTiles();
    bridge->_activate_section_score();
    ASSERT_TRUE(settled());
    bridge->resizeScore(300.0, 300.0);
    ASSERT_TRUE(settled());
    EXPECT_EQ(shared_excerpt_service().page_size().width, bridge->render_width_of(300.0));
    EXPECT_EQ(shared_score_service().page_size().width, bridge->render_width_of(400.0));

    const auto whole_revision = bridge->_score_access->revision(Engraving::whole);
    bridge->_restore_full_score();
    EXPECT_FALSE(bridge->_score_excerpt_active);
    EXPECT_EQ(bridge->scoreTiles(), whole_tiles);
    // The page of the whole score's engraving as it was; the new layout's
    // worker may already have changed that engraving.
    EXPECT_EQ(bridge->_score_shown_revision, whole_revision);
    EXPECT_TRUE(bridge->scoreLoading());
    ASSERT_TRUE(settled());
    EXPECT_EQ(bridge->_score_layout_width, bridge->render_width_of(300.0));
    EXPECT_EQ(shared_score_service().page_size().width, bridge->render_width_of(300.0));
    EXPECT_NE(bridge->scoreTiles(), whole_tiles);
    EXPECT_TRUE(shown_page_matches_service());

    // Laid out at the view's width, the layout is not made again.
    bridge->resizeScore(300.0, 300.0);
    EXPECT_FALSE(bridge->scoreLoading());
}

// A layout made for the whole score while the excerpt is made from its page
// size follows the excerpt once that shows.
TEST_F(LessonLoadTest, ALayoutMadeWhileTheExcerptIsMadeFollowsTheExcerpt) {
    const auto toolkit = std::make_shared<FirstLoadHeld>();
    score::VerovioScoreService excerpts(toolkit);
    bridge = make_bridge({}, shared_score_service(), &excerpts);
    const auto release = qScopeGuard([&] {
        toolkit->let_go();
        bridge.reset();
    });
    open("ode-to-joy.musicxml");
    bridge->resizeScore(400.0, 300.0);
    ASSERT_TRUE(settled());
    bridge->_activate_section_score();
    ASSERT_TRUE(toolkit->wait_until_loading());
    bridge->resizeScore(300.0, 300.0);
    ASSERT_TRUE(wait_for_engraving([&] { return bridge->_score_layout_width == bridge->render_width_of(300.0); }));
    EXPECT_FALSE(bridge->_score_excerpt_active);

    toolkit->let_go();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(bridge->_score_excerpt_active);
    EXPECT_EQ(excerpts.page_size().width, bridge->render_width_of(300.0));
    EXPECT_EQ(bridge->_score_layout_width, bridge->render_width_of(300.0));
    EXPECT_TRUE(shown_page_matches_service());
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
    EXPECT_EQ(bridge->_score_lesson_mapping()->spans, bridge->_lesson_measure_spans);
    EXPECT_TRUE(shown_page_matches_service());
}

TEST_F(LessonLoadTest, ARestoreAskedForBeforeTheExcerptArrivesWinsAndTheExcerptIsDropped) {
    open("ode-to-joy.musicxml");
    bridge->_activate_section_score();
    bridge->_restore_full_score();
    ASSERT_TRUE(settled());
    EXPECT_FALSE(bridge->_score_excerpt_active);
    EXPECT_EQ(shared_score_service().page_count(), bridge->scorePageCount());
    EXPECT_EQ(bridge->_score_lesson_mapping()->spans, bridge->_lesson_measure_spans);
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
    EXPECT_EQ(bridge->_score_layout_width, bridge->render_width_of(300.0));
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
            EXPECT_EQ(bridge->_score_layout_width, bridge->render_width_of(300.0));
            EXPECT_TRUE(shown_page_matches_service());
        } else {
            EXPECT_EQ(bridge->scoreError(),
                      "The score cannot be shown at this size: Cantaro could not draw the score this time; try again.");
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
    bridge->resizeScore(250.25, 900.0);
    EXPECT_TRUE(bridge->scoreLoading());
    EXPECT_TRUE(bridge->scoreError().isEmpty());
    bridge->resizeScore(250.25, 950.0);  // the same width is being rendered
    EXPECT_EQ(bridge->_score_render_generation, 1);
    ASSERT_TRUE(settled());
    EXPECT_EQ(bridge->_score_layout_width, 500);
    EXPECT_EQ(bridge->scorePageCount(), 1);
    // The cursor hides while the layout is made and comes back on the new
    // one, though the transport stands.
    EXPECT_EQ(recorder.only(QStringList{"scoreStateChanged", "scoreChanged", "cursorChanged"}),
              (QStringList{"scoreStateChanged", "cursorChanged", "scoreChanged", "cursorChanged",
                           "scoreStateChanged"}));
    EXPECT_TRUE(bridge->cursorVisible());
    expect_tiles_cover_page(*bridge);

    bridge->resizeScore(250.0, 900.0);  // the layout has this width already
    EXPECT_EQ(bridge->_score_render_generation, 1);
    bridge->resizeScore(250.75, 900.0);
    EXPECT_EQ(bridge->_score_render_generation, 2);
    bridge->resizeScore(400.0, 900.0);
    ASSERT_TRUE(settled());
    EXPECT_EQ(bridge->_score_layout_width, 800);
}

// An opening's loads and layouts draw from its one allowance until its first
// page is in view: a size the view asks while the score opens is part of
// the opening; a size after it, and the next opening, each have their own.
TEST_F(LessonLoadTest, AnOpeningsAllowanceCoversItsEngravingsUntilItsFirstPageIsInView) {
    const auto toolkit = std::make_shared<EngravingsNoted>();
    score::VerovioScoreService service(toolkit);
    bridge = make_bridge({}, service, &shared_excerpt_service());
    const auto release = qScopeGuard([&] { bridge.reset(); });
    // What a step loads and lays out, and the allowances it draws from.
    std::vector<std::pair<std::set<std::string>, std::set<std::string>>> steps;
    const auto step = [&](const std::function<void()>& act) {
        const std::size_t before = toolkit->noted().size();
        act();
        ASSERT_TRUE(settled());
        const auto noted = toolkit->noted();
        std::set<std::string> kinds;
        std::set<std::string> allowances;
        for (std::size_t index = before; index < noted.size(); ++index) {
            const std::size_t space = noted[index].find(' ');
            kinds.insert(noted[index].substr(0, space));
            allowances.insert(noted[index].substr(space + 1));
        }
        steps.emplace_back(std::move(kinds), std::move(allowances));
    };
    const auto resize = [&](double width) { bridge->resizeScore(width, 400.0); };
    step([&] { ASSERT_TRUE(bridge->startLessonLoad(lesson_text("ode-to-joy.musicxml"))); });
    step([&] { resize(600.0); });
    step([&] { resize(500.0); });
    // Asked while the next lesson opens, the layout is part of its opening.
    step([&] {
        ASSERT_TRUE(bridge->startLessonLoad(lesson_text("c-major-scale.musicxml")));
        resize(450.0);
    });
    step([&] { resize(400.0); });
    step([&] { ASSERT_TRUE(bridge->startLessonLoad(lesson_text("twinkle-twinkle-dynamics.musicxml"))); });
    using Kinds = std::set<std::string>;
    const std::vector<Kinds> kinds{{"load"}, {"layout"}, {"layout"}, {"layout", "load"}, {"layout"}, {"load"}};
    std::set<std::string> allowances;
    for (std::size_t index = 0; index < steps.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(steps[index].first, kinds[index]);
        ASSERT_EQ(steps[index].second.size(), 1U) << "one allowance a step";
        EXPECT_TRUE(allowances.insert(*steps[index].second.begin()).second) << "the step's own allowance";
    }
}

// Each rule of the allowance at its edge, on a made-up clock: an opening
// that spends all of its allowance opens, one that needs a little more is
// too large; after an opening that spent it all, a new size and a later
// page each have an allowance of their own and fail only past it.
TEST_F(LessonLoadTest, EachActionIsEngravedWithinAnAllowanceOfItsOwn) {
    using std::chrono::milliseconds;
    const std::string too_large = score::TOO_LARGE_TO_ENGRAVE;
    const struct {
        const char* rule;
        ChargedHost::Costs costs;
        QString opening_error;
        QString resize_status;
    } cases[] = {
        {"all at the allowance", {milliseconds(70), milliseconds(70), milliseconds(30)}, "", ""},
        {"an opening past it", {milliseconds(71), milliseconds(70), milliseconds(30)},
         QString::fromStdString("This lesson cannot be opened: " + too_large), ""},
        {"a new size past its own", {milliseconds(70), milliseconds(71), milliseconds(30)}, "",
         QString::fromStdString("The score cannot be shown at this size: " + too_large)},
        {"an opening whose first page passes it", {milliseconds(0), milliseconds(0), milliseconds(101)},
         QString::fromStdString("This lesson cannot be opened: " + too_large), ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.rule);
        const auto toolkit = std::make_shared<ChargedHost>(test.costs);
        score::VerovioScoreService service(toolkit);
        // Short pages, so that the score has more than one.
        service.set_layout(1000.0, 700.0);
        bridge = make_bridge({}, service, &shared_excerpt_service());
        const auto release = qScopeGuard([&] { bridge.reset(); });
        ASSERT_TRUE(bridge->startLessonLoad(lesson_text("prelude-in-c-pedal.musicxml")));
        ASSERT_TRUE(settled());
        EXPECT_EQ(bridge->lessonLoadError(), test.opening_error);
        if (!test.opening_error.isEmpty()) {
            continue;
        }
        ASSERT_GE(bridge->scorePageCount(), 2);
        const auto loaded = bridge->status();
        ASSERT_TRUE(bridge->browseScorePage(1));
        ASSERT_TRUE(settled());
        EXPECT_EQ(bridge->scorePage(), 2);
        EXPECT_EQ(bridge->status(), loaded) << "page 2 was turned within its own allowance";
        bridge->resizeScore(300.0, 400.0);
        ASSERT_TRUE(settled());
        EXPECT_EQ(bridge->scoreError(), test.resize_status);
        EXPECT_EQ(bridge->status(), test.resize_status.isEmpty() ? loaded : test.resize_status);
        EXPECT_EQ(bridge->_opening_allowance, nullptr);
    }
}

// A long score opens with its opening measures, engraved on the excerpts'
// host, and the whole score takes their place once engraved behind them:
// the page stays the first, the view is not sent back to its top, and the
// cursor stands where it stood.
TEST_F(LessonLoadTest, ALongScoreOpensWithItsOpeningAndTheWholeScoreTakesItsPlace) {
    constexpr double TOLERANCE = 0.5;
    // A piano score of plain measures, many more than its opening.
    const cantaro::test_support::MixedScore score(cantaro::test_support::MixedShape{}, 400,
                                                  directory.path() / "long.musicxml");
    const auto& path = score.path();
    bridge = make_bridge({path});
    bridge->resizeScore(1200.0, 800.0);
    SignalLog recorder(*bridge);
    ASSERT_TRUE(bridge->startLessonLoad(QString::fromStdString(path.string())));
    ASSERT_TRUE(wait_for_engraving([&] { return bridge->hasLesson() || !bridge->lessonLoadError().isEmpty(); }));
    ASSERT_TRUE(bridge->lessonLoadError().isEmpty()) << bridge->lessonLoadError().toStdString();
    EXPECT_EQ(bridge->_score_access->shown(), Engraving::excerpt) << "the opening shows first";
    EXPECT_LT(shared_excerpt_service().page_count(), 2);
    ASSERT_TRUE(bridge->cursorVisible());
    const double x = bridge->cursorX();
    const double y = bridge->cursorY();
    const double view_x = bridge->scoreViewX();
    const double view_y = bridge->scoreViewY();

    ASSERT_TRUE(wait_for_engraving([&] { return !bridge->_score_completing && bridge->_lesson_loads_in_flight == 0; }));
    ASSERT_TRUE(settled());
    EXPECT_EQ(bridge->_score_access->shown(), Engraving::whole);
    EXPECT_TRUE(shown_page_matches_service());
    EXPECT_EQ(bridge->scorePage(), 1);
    EXPECT_EQ(bridge->status(), "Loaded " + bridge->lessonTitle());
    EXPECT_EQ(recorder.count("scoreNavigationReset"), 0);
    EXPECT_TRUE(bridge->cursorVisible());
    EXPECT_NEAR(bridge->cursorX(), x, TOLERANCE);
    EXPECT_NEAR(bridge->cursorY(), y, TOLERANCE);
    EXPECT_NEAR(bridge->scoreViewX(), view_x, TOLERANCE);
    EXPECT_NEAR(bridge->scoreViewY(), view_y, TOLERANCE);
    EXPECT_EQ(bridge->_opening_allowance, nullptr) << "the opening is over";
    // The practised measures show now, as for any lesson.
    bridge->_activate_section_score();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(bridge->_score_excerpt_active);
}

// The lesson screen tells its size while hidden: a lesson opened after it
// is laid out at the view's width at once, and the view's first size needs
// no layout of its own.
TEST_F(LessonLoadTest, ALessonOpenedAtTheViewsWidthIsLaidOutOnce) {
    const auto toolkit = std::make_shared<EngravingsNoted>();
    score::VerovioScoreService service(toolkit);
    bridge = make_bridge({}, service, &shared_excerpt_service());
    const auto release = qScopeGuard([&] { bridge.reset(); });
    bridge->resizeScore(600.0, 400.0);
    open("ode-to-joy.musicxml");
    EXPECT_EQ(service.page_size().width, bridge->render_width_of(600.0));
    EXPECT_EQ(service.page_size().height, score::VerovioScoreService::CONTINUOUS_PAGE_HEIGHT);
    // A height that asks nearly the same zoom keeps the layout.
    bridge->resizeScore(600.0, 450.0);
    EXPECT_FALSE(bridge->scoreLoading());
    EXPECT_EQ(toolkit->noted(), (std::vector<std::string>{"load 1"}));
}

// Opening a lesson starts the excerpts' host, which has none before: the
// first practised range does not wait for it to start.
TEST_F(LessonLoadTest, OpeningALessonStartsTheExcerptsHostAhead) {
    const auto toolkit = std::make_shared<EngravingsNoted>(score::VerovioHostToolkit::FirstHost::at_first_call);
    score::VerovioScoreService excerpts(toolkit);
    bridge = make_bridge({}, shared_score_service(), &excerpts);
    const auto release = qScopeGuard([&] { bridge.reset(); });
    EXPECT_FALSE(toolkit->host_pid().has_value());
    open("ode-to-joy.musicxml");
    ASSERT_TRUE(wait_for_engraving([&] { return toolkit->host_pid().has_value(); }));
    const pid_t started = *toolkit->host_pid();
    bridge->_activate_section_score();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(bridge->_score_excerpt_active);
    EXPECT_EQ(toolkit->host_pid(), started);
    EXPECT_EQ(toolkit->noted(), (std::vector<std::string>{"start ahead", "load 1"}));
}

// An engraving host that died while idle and was started again by another
// worker (the one outlining a practised range) engraved the score anew: the
// page shown is rendered again from the new engraving, and the cursor shows
// while listening.
TEST_F(LessonLoadTest, AScoreEngravedAnewByARestartedHostIsShownAgainWithItsCursor) {
    const auto toolkit = std::make_shared<score::VerovioHostToolkit>(cantaro::test_support::engraving_host_launch());
    score::VerovioScoreService service(toolkit);
    bridge = make_bridge({}, service);
    const auto release = qScopeGuard([&] { bridge.reset(); });
    open("ode-to-joy.musicxml");
    bridge->resizeScore(400.0, 300.0);
    ASSERT_TRUE(settled());
    const auto shown = bridge->_score_shown_revision;
    const pid_t idle = *toolkit->host_pid();
    ::kill(idle, SIGKILL);

    bridge->togglePractice();
    bridge->_set_custom_practice_range(2, 3);
    ASSERT_TRUE(wait_for_engraving([&] {
        return !bridge->practiceSelectionRegions().isEmpty() && bridge->_score_shown_revision != shown &&
               !bridge->scoreLoading();
    }));
    EXPECT_NE(toolkit->host_pid(), idle);
    EXPECT_TRUE(shown_page_matches_service());

    bridge->togglePractice();
    bridge->_preview_active = true;
    clock->resume();
    set_time(2.0);
    EXPECT_TRUE(wait_for_engraving([&] {
        bridge->tickCursor();
        return bridge->cursorVisible();
    }));
}

}  // namespace
}  // namespace cantaro::qt::test_support
