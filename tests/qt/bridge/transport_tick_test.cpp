#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QRectF>
#include <QSignalSpy>
#include <QSvgRenderer>

#include "score/xml/xml_tree.hpp"
#include "score_view_fixture.hpp"
#include "support/score_text.hpp"
#include "support/temporary_directory.hpp"
#include "view_host.hpp"

namespace cantaro::qt::test_support {
namespace {

// Where the score stood once it had scrolled to one system the cursor reached, in pixels of the page
// from its top: the part of the page shown, the cursor's system bounds, and the top and bottom of
// what Qt draws of that system (its staves, clefs, notes and signs).
struct ScrolledToSystem {
    double seconds = 0.0;
    double shown_from = 0.0;
    double shown_to = 0.0;
    double bounds_top = 0.0;
    double bounds_bottom = 0.0;
    double drawn_top = 0.0;
    double drawn_bottom = 0.0;
};

// The systems followed in one score area, and the size of the circles on the sounding notes there.
struct FollowedSystems {
    double mark_size = 0.0;
    std::vector<ScrolledToSystem> systems;
};

// What Qt draws of each system of a page, in page units.
std::vector<QRectF> drawn_systems(ScoreAccess& access, int page) {
    std::optional<ScoreAccess::Hold> hold;
    EXPECT_TRUE(wait_for_engraving([&] { return (hold = access.try_hold()).has_value(); }));
    if (!hold) {
        return {};
    }
    const std::string svg = (*hold)->render_qt_svg(page);
    const score::XmlDocument document = score::parse_xml(svg);
    QSvgRenderer renderer(QByteArray::fromStdString(svg));
    std::vector<QRectF> systems;
    for (const pugi::xml_node& element : score::elements_in_order(document->document_element())) {
        if (score::has_class_token(element, "system")) {
            const QString id = QString::fromUtf8(element.attribute("id").value());
            systems.push_back(renderer.transformForElement(id).mapRect(renderer.boundsOnElement(id)));
        }
    }
    return systems;
}

// The source of the top tile of the page a score area draws, when every tile of it is drawn; none
// while the area is blank or a tile is still being decoded.
std::optional<QString> drawn_page(const QQuickItem& area) {
    std::vector<const QQuickItem*> tiles;
    const std::function<void(const QQuickItem*)> collect = [&](const QQuickItem* item) {
        for (const auto* child : item->childItems()) {
            if (child->property("sourceSize").isValid() && child->isVisible()) {
                tiles.push_back(child);
            }
            collect(child);
        }
    };
    collect(area.findChild<QQuickItem*>("scorePage"));
    constexpr int READY = 1;  // Image.Ready
    if (tiles.empty() || std::any_of(tiles.begin(), tiles.end(), [](const QQuickItem* tile) {
            return tile->property("status").toInt() != READY;
        })) {
        return std::nullopt;
    }
    const auto top = std::min_element(tiles.begin(), tiles.end(),
                                      [](const QQuickItem* a, const QQuickItem* b) { return a->y() < b->y(); });
    return (*top)->property("source").toUrl().toString();
}

// Where a tile of the page a score area shows is not drawn at its image's own size on whole pixels,
// right under the tile above it (an image drawn at another size is scaled on every frame); none where
// every tile is.
std::optional<std::string> tile_off_its_size(const QQuickItem& area) {
    constexpr int READY = 1;  // Image.Ready
    for (const auto* layer : area.findChildren<QQuickItem*>("scoreTiles")) {
        if (!layer->isVisible() || layer->parentItem()->objectName() != "scorePage") {
            continue;
        }
        std::vector<const QQuickItem*> tiles;
        for (const auto* child : layer->childItems()) {
            if (child->property("sourceSize").isValid()) {
                tiles.push_back(child);
            }
        }
        for (std::size_t index = 0; index < tiles.size(); ++index) {
            const QQuickItem& tile = *tiles[index];
            const bool ready = tile.property("status").toInt() == READY;
            if (tile.y() != std::round(tile.y()) ||
                (ready && (tile.implicitWidth() != tile.width() || tile.implicitHeight() != tile.height())) ||
                (index + 1 < tiles.size() && tile.y() + tile.height() != tiles[index + 1]->y())) {
                return "tile " + std::to_string(index) + " at " + std::to_string(tile.y()) + ", " +
                       std::to_string(tile.width()) + "x" + std::to_string(tile.height()) + ", its image " +
                       std::to_string(tile.implicitWidth()) + "x" + std::to_string(tile.implicitHeight());
            }
        }
    }
    return std::nullopt;
}

// Listening without the audio runtime: the local preview runs the clock.
class PreviewTickTest : public ScoreViewTest {
protected:
    void start_preview(const std::string& name, double view_width) {
        open(name);
        bridge->resizeScore(view_width, 400.0);
        ASSERT_TRUE(settled());
        bridge->_preview_active = true;
        clock->resume();
    }

    void tick_at(double seconds) {
        set_time(seconds);
        bridge->tickCursor();
    }

    // A score area of `host` at `size`; null when the area does not load.
    static QQuickItem* show_area(ViewHost& host, QSize size) {
        auto* area = host.show(QStringLiteral("ScoreArea.qml"));
        if (area != nullptr) {
            area->setSize(size);
        }
        return area;
    }

    // A score area that shows less than two lines.
    static constexpr QSize LOW_VIEW{700, 120};

    // The score `text`, written as `name`, playing in a low score area of `host` once its page is
    // up; null when the area does not load or the score does not engrave.
    QQuickItem* play_in_low_view(ViewHost& host, const std::string& name, const std::string& text) {
        auto* area = show_area(host, LOW_VIEW);
        if (area == nullptr) {
            return nullptr;
        }
        const std::filesystem::path score = directory.path() / name;
        std::ofstream(score) << text;
        const bool shown =
            bridge->startLessonLoad(QString::fromStdString(score.string())) && settled() &&
            wait_for_engraving([&] { return bridge->_score_layout_width > 0 && !bridge->scoreLoading(); }) &&
            wait_until([&] { return !area->property("pageComing").toBool(); });
        if (!shown) {
            return nullptr;
        }
        bridge->_preview_active = true;
        clock->resume();
        return area;
    }

    // The score area of a 1280x800 window.
    static constexpr QSize TWINKLE_AREA{1264, 400};

    // Twinkle in a score area of `host`, laid out at the area's size; null when the area does not load.
    QQuickItem* show_twinkle(ViewHost& host) {
        auto* area = host.show(QStringLiteral("ScoreArea.qml"));
        if (area == nullptr) {
            return nullptr;
        }
        area->setSize(TWINKLE_AREA);
        open("twinkle-twinkle-dynamics.musicxml");
        EXPECT_TRUE(wait_for_engraving([&] {
            return bridge->_score_layout_width == bridge->render_width_of(area->width()) && !bridge->scoreLoading();
        }));
        return area;
    }

    // Twinkle heard in a score area of this size, the score following the cursor, as each frame
    // has it follow, after each tick that brings it to a new system, until it stands.
    FollowedSystems follow_twinkle_in(QSize size) {
        ViewHost host(bridge.get(), size);
        auto* area = host.show(QStringLiteral("ScoreArea.qml"));
        EXPECT_NE(area, nullptr);
        if (area == nullptr) {
            return {};
        }
        const QObject* scroll = area->findChild<QObject*>("scoreScroll");
        const auto followed_and_standing = [&] {
            QMetaObject::invokeMethod(area, "followCursor");
            return !scroll->property("running").toBool();
        };
        area->setSize(size);
        open("twinkle-twinkle-dynamics.musicxml");
        EXPECT_TRUE(wait_for_engraving([&] { return bridge->_score_layout_width > 0 && !bridge->scoreLoading(); }));
        // The page of the area's own layout is drawn once its tiles are decoded.
        EXPECT_TRUE(wait_until([&] { return !area->property("pageComing").toBool(); }));
        const std::vector<QRectF> drawn = drawn_systems(*bridge->_score_access, bridge->scorePage());
        bridge->_preview_active = true;
        clock->resume();
        const auto page_y = [&](double y) { return (y - bridge->scoreViewY()) * area->property("scale").toDouble(); };
        FollowedSystems followed{area->property("markSize").toDouble(), {}};
        std::set<double> reached;
        for (double seconds = 0.25; seconds < bridge->practiceDuration(); seconds += 0.5) {
            tick_at(seconds);
            if (!reached.insert(bridge->cursorSystemTop()).second) {
                continue;
            }
            EXPECT_TRUE(wait_until(followed_and_standing)) << seconds;
            const auto system = std::find_if(drawn.begin(), drawn.end(), [&](const QRectF& box) {
                return box.top() <= bridge->cursorY() && bridge->cursorY() <= box.bottom();
            });
            if (system == drawn.end()) {
                ADD_FAILURE() << "no system drawn at the cursor at " << seconds;
                continue;
            }
            const double shown_from = area->property("contentY").toDouble();
            followed.systems.push_back({seconds, shown_from, shown_from + area->height(),
                                        page_y(bridge->cursorSystemTop()), page_y(bridge->cursorSystemBottom()),
                                        page_y(system->top()), page_y(system->bottom())});
        }
        // Laid out smaller to fit two lines into a low area, Twinkle may have two.
        EXPECT_GE(followed.systems.size(), 2U);
        EXPECT_TRUE(host.warnings.isEmpty()) << host.warnings.join('\n').toStdString();
        return followed;
    }
};

// The learner scrolling the score stops the view from following the cursor: the ticks leave the
// view where it is until the learner comes back to the cursor or playback jumps.
TEST_F(PreviewTickTest, ScrollingAwayStopsTheViewFollowingUntilTheLearnerComesBackOrPlaybackJumps) {
    start_preview("prelude-in-c-pedal.musicxml", 600.0);
    tick_at(0.5);
    ASSERT_TRUE(bridge->cursorVisible());
    ASSERT_TRUE(bridge->scoreFollowsCursor());
    bridge->scoreScrolledAway();
    EXPECT_FALSE(bridge->scoreFollowsCursor());
    const double top = bridge->scoreViewTop();
    tick_at(0.75);
    EXPECT_FALSE(bridge->scoreFollowsCursor());
    EXPECT_EQ(bridge->scoreViewTop(), top);
    bridge->followCursorAgain();
    EXPECT_TRUE(bridge->scoreFollowsCursor());
    bridge->scoreScrolledAway();
    ASSERT_GT(bridge->practiceDuration(), 3.0);
    tick_at(3.0);
    EXPECT_TRUE(bridge->scoreFollowsCursor()) << "a jump forward follows the cursor again";
    bridge->scoreScrolledAway();
    tick_at(1.0);
    EXPECT_TRUE(bridge->scoreFollowsCursor()) << "a jump back follows the cursor again";
}

// Where the measures ahead stand is a layout's: laid out anew at another size, the score draws over
// the played part the lines that a lesson opened at that size draws.
TEST_F(PreviewTickTest, ALayoutAtAnotherSizeFindsTheMeasuresAheadAnew) {
    constexpr double LOW_VIEW = 120.0;
    const auto coming_lines_at = [&](double width) {
        bridge->resizeScore(width, LOW_VIEW);
        EXPECT_TRUE(settled());
        bridge->_preview_active = true;
        clock->stop();
        clock->seek(0.0);
        set_time(0.0);
        clock->resume();
        std::vector<QVariantMap> lines;
        for (double seconds = 0.25; seconds < bridge->practiceDuration(); seconds += 0.25) {
            tick_at(seconds);
            lines.push_back(bridge->comingLine());
        }
        return lines;
    };
    open("twinkle-twinkle-dynamics.musicxml");
    const auto first_size = coming_lines_at(700.0);
    ASSERT_TRUE(std::any_of(first_size.begin(), first_size.end(),
                            [](const QVariantMap& line) { return !line.isEmpty(); }));
    const auto laid_out_anew = coming_lines_at(1000.0);
    open("twinkle-twinkle-dynamics.musicxml");
    EXPECT_EQ(laid_out_anew, coming_lines_at(1000.0));
}

// The marks of the sounding notes show while the music runs, not while it is paused.
TEST_F(PreviewTickTest, TheSoundingNotesAreMarkedOnlyWhileTheMusicRuns) {
    start_preview("ode-to-joy.musicxml", 600.0);
    ViewHost host(bridge.get(), {1280, 800});
    auto* area = host.show(QStringLiteral("ScoreArea.qml"));
    ASSERT_NE(area, nullptr);
    const auto* marks = area->findChild<QObject*>("scoreHighlights");
    const auto marked = [&] { return marks->property("count").toInt(); };
    tick_at(1.0);
    ASSERT_FALSE(bridge->scoreHighlights().isEmpty());
    EXPECT_EQ(marked(), bridge->scoreHighlights().size());

    bridge->togglePracticePlayback();
    ASSERT_TRUE(bridge->transportPaused());
    EXPECT_EQ(marked(), 0);
    bridge->seekPractice(2.0);
    EXPECT_EQ(marked(), 0);

    bridge->togglePracticePlayback();
    tick_at(3.0);
    EXPECT_EQ(marked(), bridge->scoreHighlights().size());
    EXPECT_GT(marked(), 0);
    EXPECT_TRUE(host.warnings.isEmpty()) << host.warnings.join('\n').toStdString();
}

// A view too low for two lines draws the line coming next over the played part of the cursor's line
// while the music runs, from the page's own tiles; a point there is that line's, pausing shows the
// cursor's line whole again, and the turn to the line drawn shows it at once where it stood.
TEST_F(PreviewTickTest, ALowViewDrawsTheComingLineOverThePlayedPartOfTheCursorsLine) {
    ViewHost host(bridge.get(), LOW_VIEW);
    auto* area = show_area(host, LOW_VIEW);
    ASSERT_NE(area, nullptr);
    open("twinkle-twinkle-dynamics.musicxml");
    ASSERT_TRUE(wait_for_engraving([&] { return bridge->_score_layout_width > 0 && !bridge->scoreLoading(); }));
    ASSERT_TRUE(wait_until([&] { return !area->property("pageComing").toBool(); }));
    bridge->_preview_active = true;
    clock->resume();
    std::optional<double> drawn_at;
    for (double seconds = 0.25; seconds < bridge->practiceDuration() && !drawn_at; seconds += 0.25) {
        tick_at(seconds);
        if (!bridge->comingLine().isEmpty()) {
            drawn_at = seconds;
        }
    }
    ASSERT_TRUE(drawn_at) << "no line was drawn over the played part";
    const QVariantMap line = bridge->comingLine();
    const double left = line.value("left").toDouble();
    const double right = line.value("right").toDouble();
    const double top = line.value("top").toDouble();
    EXPECT_GT(line.value("sourceTop").toDouble(), bridge->cursorSystemTop()) << "the next line down comes next";
    EXPECT_LT(right, bridge->cursorX());
    // Over the cursor's line, where the turn to the line will bring it (below).
    EXPECT_LT(top, bridge->cursorSystemBottom());
    EXPECT_GE(line.value("bottom").toDouble(), bridge->cursorSystemReachBottom());

    auto* coming = area->findChild<QQuickItem*>("comingLine");
    ASSERT_NE(coming, nullptr);
    EXPECT_TRUE(coming->isVisible());
    QObject* tiles = area->findChild<QObject*>("comingLineTiles");
    ASSERT_NE(tiles, nullptr);
    const auto tiles_drawn = [&] {
        QVariant drawn;
        QMetaObject::invokeMethod(tiles, "drawn", Q_RETURN_ARG(QVariant, drawn));
        return drawn.toBool();
    };
    // Its plain ground never shows without the line on it.
    EXPECT_FALSE(coming->opacity() > 0.0 && !tiles_drawn())
        << "the played part blanked while the tiles decode";
    EXPECT_TRUE(wait_until(tiles_drawn));
    EXPECT_TRUE(wait_until([&] { return coming->opacity() > 0.0; }));
    const auto score_point = [&](double x, double y) {
        QVariant point;
        QMetaObject::invokeMethod(area, "scorePoint", Q_RETURN_ARG(QVariant, point), Q_ARG(QVariant, x),
                                  Q_ARG(QVariant, y));
        const QVariantMap map = point.toMap();
        return std::pair{map.value("x").toDouble(), map.value("y").toDouble()};
    };
    EXPECT_EQ(score_point(left + 1, top + 1), std::pair(left + 1 + line.value("shift").toDouble(),
                                                        line.value("sourceTop").toDouble() + 1));
    EXPECT_EQ(score_point(right + 1, top + 1), std::pair(right + 1, top + 1));

    bridge->togglePracticePlayback();
    ASSERT_TRUE(bridge->transportPaused());
    EXPECT_FALSE(coming->isVisible());
    EXPECT_EQ(score_point(left + 1, top + 1), std::pair(left + 1, top + 1));

    // Entering the line drawn there, the view shows it at once where it stood.
    bridge->togglePracticePlayback();
    const double line_top = bridge->cursorSystemTop();
    for (double seconds = *drawn_at; seconds < bridge->practiceDuration(); seconds += 0.25) {
        tick_at(seconds);
        if (bridge->cursorSystemTop() != line_top) {
            break;
        }
    }
    ASSERT_NE(bridge->cursorSystemTop(), line_top);
    EXPECT_TRUE(bridge->scoreViewTurnsInPlace());
    QMetaObject::invokeMethod(area, "followCursor");
    const double scale = area->property("scale").toDouble();
    EXPECT_NEAR(area->property("contentY").toDouble(), (bridge->scoreViewTop() - bridge->scoreViewY()) * scale, 1.0);
    EXPECT_FALSE(area->findChild<QObject*>("scoreScroll")->property("running").toBool());
    EXPECT_TRUE(host.warnings.isEmpty()) << host.warnings.join('\n').toStdString();
}

// `count` notes of `type`, one division each, up the scale from the step `first` in `octave` on the
// staff `staff`.
std::string scale_run(int first, int octave, int staff, int count, const std::string& type) {
    static const char* const STEPS[] = {"C", "D", "E", "F", "G", "A", "B"};
    std::string notes;
    for (int note = 0; note < count; ++note) {
        notes += "<note><pitch><step>" + std::string(STEPS[(first + note) % 7]) + "</step><octave>" +
                 std::to_string(octave) + "</octave></pitch><duration>1</duration><type>" + type +
                 "</type><staff>" + std::to_string(staff) + "</staff></note>";
    }
    return notes;
}

// The attributes of a piano part in four-four, treble and bass.
std::string two_staff_attributes(int divisions) {
    return "<attributes><divisions>" + std::to_string(divisions) +
           "</divisions><time><beats>4</beats><beat-type>4</beat-type></time>"
           "<staves>2</staves><clef number=\"2\"><sign>F</sign><line>4</line></clef></attributes>";
}

// A piano score of `measures` wide measures, each opening with a quarter rest in both staves before
// three beats of sixteenths: at a measure's start no note sounds, and the cursor stands on in the
// measure before.
std::string rest_led_score(int measures) {
    constexpr int SIXTEENTHS = 12;
    const auto staff = [](int number, int octave, int staff_number) {
        return "<note><rest/><duration>4</duration><staff>" + std::to_string(staff_number) +
               "</staff></note>" + scale_run(number, octave, staff_number, SIXTEENTHS, "16th");
    };
    return cantaro::test_support::piano_part_score(measures, two_staff_attributes(4), [&](int number) {
        return staff(number, 5, 1) + "<backup><duration>16</duration></backup>" + staff(number, 3, 2);
    });
}

// Where a line opens with a rest, the line drawn over the played part before it is entered shows
// the note the cursor enters it at: the cursor stands there first, not where the measure after
// begins.
TEST_F(PreviewTickTest, ALineOpeningWithARestIsDrawnFromTheNoteItIsEnteredAt) {
    ViewHost host(bridge.get(), LOW_VIEW);
    ASSERT_NE(play_in_low_view(host, "rests.musicxml", rest_led_score(24)), nullptr);
    // Where the line drawn over the cursor's was first drawn from and to, while the cursor is in it.
    std::optional<std::pair<double, double>> drawn;
    double line_top = bridge->cursorSystemTop();
    int entered = 0;
    for (double seconds = 0.25; seconds < bridge->practiceDuration(); seconds += 0.25) {
        tick_at(seconds);
        if (bridge->cursorSystemTop() != line_top) {
            line_top = bridge->cursorSystemTop();
            if (drawn) {
                ++entered;
                EXPECT_GE(bridge->cursorX(), drawn->first) << seconds;
                EXPECT_LE(bridge->cursorX(), drawn->second) << seconds;
            }
            drawn.reset();
        }
        const QVariantMap line = bridge->comingLine();
        if (!line.isEmpty() && !drawn) {
            const double shift = line.value("shift").toDouble();
            drawn = std::pair(line.value("left").toDouble() + shift, line.value("right").toDouble() + shift);
        }
    }
    EXPECT_GE(entered, 3);
}

// A piano score whose right hand climbs far above the staff in every other
// eight measures, so that its lines differ in height.
std::string uneven_lines_score(int measures) {
    constexpr int HIGH_OCTAVE = 7;
    constexpr int PLAIN_OCTAVE = 5;
    constexpr int QUARTERS = 4;
    return cantaro::test_support::piano_part_score(measures, two_staff_attributes(1), [&](int number) {
        const int octave = (number / 8) % 2 == 0 ? HIGH_OCTAVE : PLAIN_OCTAVE;
        return scale_run(number, octave, 1, QUARTERS, "quarter") + "<backup><duration>4</duration></backup>" +
               scale_run(number, 3, 2, QUARTERS, "quarter");
    });
}

// The line drawn over the played part of a taller line shows its own band only: below it the plain
// ground, not the top of the line after it on the page.
TEST_F(PreviewTickTest, TheLineDrawnOverATallerOneShowsOnlyItsOwnBand) {
    ViewHost host(bridge.get(), LOW_VIEW);
    auto* area = play_in_low_view(host, "uneven.musicxml", uneven_lines_score(32));
    ASSERT_NE(area, nullptr);
    QObject* tiles = area->findChild<QObject*>("comingLineTiles");
    ASSERT_NE(tiles, nullptr);
    int taller = 0;
    for (double seconds = 0.25; seconds < bridge->practiceDuration(); seconds += 0.25) {
        tick_at(seconds);
        const QVariantMap line = bridge->comingLine();
        if (line.isEmpty()) {
            continue;
        }
        const double band = line.value("sourceBottom").toDouble() - line.value("sourceTop").toDouble();
        const double drawn = line.value("bottom").toDouble() - line.value("top").toDouble();
        if (drawn > band + 1.0) {
            ++taller;
            QCoreApplication::processEvents();
            EXPECT_NEAR(tiles->property("height").toDouble(), band * area->property("scale").toDouble(), 0.5)
                << seconds;
        }
    }
    EXPECT_GT(taller, 0) << "no line was drawn over a taller one";
}

// Before its first page is put up a score area marks nothing, the cursor neither: a page's place
// and scale are not known yet. The first page, laid out at the area's width, goes up at once, with
// its own view box: there is no page drawn to keep while it is decoded.
TEST_F(PreviewTickTest, NothingIsMarkedBeforeThePageIsPutUp) {
    // As at the program's start: a bridge over a score service that holds
    // no score yet puts no page up (one holding an earlier test's would).
    // Kept as long as the shared ones, since the fixture's bridge outlives
    // this body.
    static score::VerovioScoreService empty(
        std::make_shared<score::VerovioHostToolkit>(cantaro::test_support::engraving_host_launch()));
    bridge = make_bridge({}, empty);
    ViewHost host(bridge.get(), {1280, 800});
    auto* area = host.show(QStringLiteral("ScoreArea.qml"));
    ASSERT_NE(area, nullptr);
    const auto* marks = area->findChild<QQuickItem*>("scoreMarks");
    ASSERT_NE(marks, nullptr);
    EXPECT_FALSE(marks->isVisible());
    QSignalSpy kept_page(area, SIGNAL(pageComingChanged()));
    // The area tells its width once its size has settled; a lesson opened
    // before that is laid out again at it, however slowly the test runs.
    ASSERT_TRUE(wait_until([&] { return bridge->_view_layout_width.has_value(); }));

    open("ode-to-joy.musicxml");
    ASSERT_TRUE(wait_until([&] { return drawn_page(*area).has_value(); }));
    EXPECT_EQ(kept_page.count(), 0);
    EXPECT_EQ(area->property("viewBox").toList().value(2).toDouble(), bridge->scoreViewWidth());
    bridge->_preview_active = true;
    clock->resume();
    tick_at(1.0);
    EXPECT_TRUE(marks->isVisible());
    EXPECT_TRUE(host.warnings.isEmpty()) << host.warnings.join('\n').toStdString();
}

// In a score area as low as a small window leaves it, the score scrolls to each system the cursor
// reaches, on the frames that follow, and shows the whole system with room for the circles on its
// highest and lowest notes, the last system too.
TEST_F(PreviewTickTest, TheScoreScrollsEachSystemIntoSightWithRoomForItsCircles) {
    const FollowedSystems followed = follow_twinkle_in({784, 200});
    const double room = followed.mark_size / 2;
    for (const ScrolledToSystem& system : followed.systems) {
        // Above the page's top there is nothing to show.
        EXPECT_LE(system.shown_from, std::max(0.0, system.bounds_top - room)) << system.seconds;
        EXPECT_GE(system.shown_to, system.bounds_bottom + room) << system.seconds;
        EXPECT_LE(system.shown_from, system.drawn_top) << system.seconds;
        EXPECT_GE(system.shown_to, system.drawn_bottom) << system.seconds;
    }
}

// In the lower score area that practice leaves in a window of 800x600, where a system has no room
// for the circles around it, each system the cursor reaches still shows whole, the tops of its
// clefs and its lowest notes included.
TEST_F(PreviewTickTest, InTheLowestScoreAreaEachSystemTheCursorReachesShowsWhole) {
    for (const ScrolledToSystem& system : follow_twinkle_in({784, 164}).systems) {
        EXPECT_LE(system.shown_from, system.drawn_top) << system.seconds;
        EXPECT_GE(system.shown_to, system.drawn_bottom) << system.seconds;
    }
}

// Heard to its end in the score area of a 1280x800 window, Twinkle's page never dims: nothing is
// laid out anew, the cursor is only placed.
TEST_F(PreviewTickTest, ThePageNeverDimsWhileTheLessonPlaysToItsEnd) {
    ViewHost host(bridge.get(), TWINKLE_AREA);
    auto* area = show_twinkle(host);
    ASSERT_NE(area, nullptr);
    const auto* dimmed = area->findChild<QQuickItem*>("scoreLoading");
    ASSERT_NE(dimmed, nullptr);
    int dimmings = 0;
    QObject::connect(dimmed, &QQuickItem::visibleChanged, [&] { dimmings += dimmed->isVisible() ? 1 : 0; });
    bridge->_preview_active = true;
    clock->resume();
    for (double seconds = 0.25; !bridge->transportPaused(); seconds += 0.25) {
        tick_at(seconds);
        ASSERT_TRUE(wait_for_engraving([&] { return !bridge->scoreLoading(); })) << seconds;
    }
    EXPECT_EQ(bridge->transportPosition(), bridge->practiceDuration());
    EXPECT_TRUE(bridge->cursorVisible());
    EXPECT_EQ(dimmings, 0);
    EXPECT_TRUE(host.warnings.isEmpty()) << host.warnings.join('\n').toStdString();
}

// Laid out anew for a new width while the lesson plays, the score never goes blank: the old page
// stays, dimmed, until every tile of the new layout's page is drawn.
TEST_F(PreviewTickTest, AResizeKeepsTheOldPageDimmedUntilTheNewOneIsDrawn) {
    ViewHost host(bridge.get(), TWINKLE_AREA);
    auto* area = show_twinkle(host);
    ASSERT_NE(area, nullptr);
    ASSERT_TRUE(wait_until([&] { return drawn_page(*area) == bridge->scoreSource(); }));
    const auto* dimmed = area->findChild<QQuickItem*>("scoreLoading");
    ASSERT_NE(dimmed, nullptr);
    bridge->_preview_active = true;
    clock->resume();
    tick_at(1.0);
    const QString old_page = bridge->scoreSource();

    area->setSize({900, 400});
    int blank = 0;
    int undimmed = 0;
    bool laying_out = false;
    EXPECT_TRUE(wait_for_engraving([&] {
        laying_out = laying_out || bridge->scoreLayingOut();
        const auto shown = drawn_page(*area);
        blank += shown ? 0 : 1;
        const bool old_shown = shown == old_page;
        undimmed += laying_out && old_shown && !dimmed->isVisible() ? 1 : 0;
        return laying_out && !old_shown && shown == bridge->scoreSource() && !dimmed->isVisible();
    }));
    EXPECT_EQ(bridge->_score_layout_width, bridge->render_width_of(area->width()));
    EXPECT_EQ(blank, 0) << "the score went blank";
    EXPECT_EQ(undimmed, 0) << "the old page showed undimmed";
    EXPECT_TRUE(host.warnings.isEmpty()) << host.warnings.join('\n').toStdString();
}

// A piano score of `measures` measures of quarter notes over whole notes, long enough to be cut
// into several tiles at any window's width.
std::string long_piano_score(int measures) {
    static const char* const STEPS[] = {"C", "D", "E", "F", "G", "A", "B"};
    const auto note = [](const char* step, int octave, int duration, int staff) {
        return "<note><pitch><step>" + std::string(step) + "</step><octave>" + std::to_string(octave) +
               "</octave></pitch><duration>" + std::to_string(duration) + "</duration><staff>" +
               std::to_string(staff) + "</staff></note>";
    };
    return cantaro::test_support::piano_part_score(
        measures,
        "<attributes><divisions>1</divisions><time><beats>4</beats><beat-type>4</beat-type></time>"
        "<staves>2</staves><clef number=\"2\"><sign>F</sign><line>4</line></clef></attributes>",
        [&](int number) {
            std::string body;
            for (int beat = 0; beat < 4; ++beat) {
                body += note(STEPS[(number + beat) % 7], 5, 1, 1);
            }
            return body + "<backup><duration>4</duration></backup>" + note(STEPS[number % 7], 3, 4, 2);
        });
}

// Laid out at one width after another, as a learner drags the window's edge, the area draws each
// new layout's page. Seen from its bottom, a page of several tiles is followed by a shorter one, so
// that the swap of the layers scrolls the view and a tile of the page going up is decoded as they
// swap: the swap must not be taken a second time from inside the first, which left both layers
// empty.
TEST_F(PreviewTickTest, EveryWidthOfADraggedWindowEdgeDrawsItsPage) {
    constexpr int MEASURES = 96;
    constexpr int NARROWEST_AREA = 684;
    constexpr int WIDEST_AREA = 1784;
    constexpr int AREA_WIDTH_STEP = 100;
    constexpr int AREA_HEIGHT = 391;
    const cantaro::test_support::TemporaryDirectory directory;
    const std::filesystem::path score = directory.path() / "long.musicxml";
    std::ofstream(score) << long_piano_score(MEASURES);
    ViewHost host(bridge.get(), {NARROWEST_AREA, AREA_HEIGHT});
    auto* area = host.show(QStringLiteral("ScoreArea.qml"));
    ASSERT_NE(area, nullptr);
    ASSERT_TRUE(bridge->startLessonLoad(QString::fromStdString(score.string())));
    ASSERT_TRUE(settled());
    const auto page_shown = [&] {
        QVariant shown;
        QMetaObject::invokeMethod(area, "pageShown", Q_RETURN_ARG(QVariant, shown));
        return shown.toBool();
    };
    for (int width = NARROWEST_AREA; width <= WIDEST_AREA; width += AREA_WIDTH_STEP) {
        area->setSize({static_cast<qreal>(width), static_cast<qreal>(AREA_HEIGHT)});
        EXPECT_TRUE(wait_for_engraving([&] {
            return bridge->_score_layout_width == bridge->render_width_of(width) && !bridge->scoreLoading() && page_shown();
        })) << "no page drawn at " << width;
        EXPECT_EQ(tile_off_its_size(*area), std::nullopt) << "at " << width;
        area->setProperty("contentY", area->property("neededHeight").toDouble() - AREA_HEIGHT);
    }
    EXPECT_TRUE(host.warnings.isEmpty()) << host.warnings.join('\n').toStdString();
}

TEST_F(PreviewTickTest, AnIdleTransportTickChangesNothing) {
    open("ode-to-joy.musicxml");
    SignalLog recorder(*bridge);
    const double x = bridge->cursorX();
    tick_at(2.0);
    EXPECT_TRUE(recorder.names().empty());
    // The cursor stays at the start, where the lesson opened with it.
    EXPECT_TRUE(bridge->cursorVisible());
    EXPECT_EQ(bridge->cursorX(), x);
}

TEST_F(PreviewTickTest, TheCursorFollowsTheClockDownTheSystemsWithTheSoundingNotesLit) {
    start_preview("prelude-in-c-pedal.musicxml", 300.0);
    const double duration = bridge->practiceDuration();
    ASSERT_GT(duration, 4.0);
    double last_system = -1.0;
    int system_breaks = 0;
    double last_x = 0.0;
    int lit_ticks = 0;
    for (double seconds = 0.0; seconds < duration; seconds += 0.25) {
        tick_at(seconds);
        ASSERT_TRUE(bridge->cursorVisible()) << seconds;
        EXPECT_EQ(bridge->transportPosition(), seconds);
        EXPECT_LE(bridge->cursorSystemTop(), bridge->cursorSystemY());
        EXPECT_LE(bridge->cursorSystemY(), bridge->cursorSystemBottom());
        if (bridge->cursorSystemY() > last_system + 1.0 && last_system >= 0.0) {
            ++system_breaks;
            EXPECT_LT(bridge->cursorX(), last_x) << "a new system starts on the left, at " << seconds;
        } else {
            EXPECT_GE(bridge->cursorSystemY(), last_system - 1.0) << seconds;
        }
        last_system = bridge->cursorSystemY();
        last_x = bridge->cursorX();
        for (const auto& item : bridge->scoreHighlights()) {
            const auto point = item.toMap();
            EXPECT_EQ(point.keys(), (QStringList{"x", "y"}));
            EXPECT_GE(point.value("y").toDouble(), bridge->cursorSystemTop() - 1.0);
            EXPECT_LE(point.value("y").toDouble(), bridge->cursorSystemBottom() + 1.0);
        }
        lit_ticks += bridge->scoreHighlights().isEmpty() ? 0 : 1;
        // Without the audio runtime the tick lights the keys that play.
        std::set<int> sounding;
        for (const auto& note : (*bridge->_timeline).active_notes(seconds)) {
            sounding.insert(note.pitch);
        }
        EXPECT_EQ(bridge->_playback_sounding_pitches, sounding) << seconds;
    }
    EXPECT_GE(system_breaks, 1);
    EXPECT_GT(lit_ticks, 0);
}

TEST_F(PreviewTickTest, ThePreviewStopsAtTheEndOfTheLessonAndTheResumePointFollows) {
    start_preview("c-major-scale.musicxml", 400.0);
    const double duration = bridge->practiceDuration();
    tick_at(1.5);
    EXPECT_EQ(bridge->_player_state.value("position").toDouble(), 1.5);

    SignalLog recorder(*bridge);
    tick_at(duration + 0.4);
    EXPECT_FALSE(clock->is_running());
    EXPECT_EQ(clock->position(), duration);
    EXPECT_TRUE(bridge->transportPaused());
    EXPECT_EQ(bridge->transportPosition(), duration);
    // The end is saved as the resume point and shown.
    EXPECT_EQ(recorder.only(QStringList{"practiceTransportChanged", "cursorChanged", "playerStateChanged"}),
              (QStringList{"playerStateChanged", "practiceTransportChanged", "cursorChanged"}));

    recorder.clear();
    tick_at(duration + 1.0);
    EXPECT_EQ(recorder.count("practiceTransportChanged"), 0);
    EXPECT_EQ(recorder.count("cursorChanged"), 1);

    // Play at the end previews again from the beginning.
    bridge->togglePracticePlayback();
    EXPECT_FALSE(bridge->transportPaused());
    tick_at(duration + 2.0);
    EXPECT_FALSE(bridge->transportPaused());
    EXPECT_EQ(bridge->transportPosition(), 1.0);
}

TEST_F(PreviewTickTest, ALocalRoundStopsAtItsSectionEnd) {
    start_preview("ode-to-joy.musicxml", 400.0);
    const auto saved = bridge->_player_state;
    const auto measure = (*bridge->_timeline).ordered_measures.at(1);
    bridge->_preview_active = false;
    bridge->_practice_mode = true;
    bridge->_custom_practice_section = (LessonSection{.index = 0,
                                             .start_time = measure.start,
                                             .end_time = measure.end,
                                             .start_measure = measure.printed,
                                             .end_measure = measure.printed});
    bridge->_practice_active = true;
    bridge->_reset_live_practice_metrics();
    clock->seek(measure.start);

    tick_at((measure.end - measure.start) / 2.0);
    EXPECT_FALSE(bridge->transportPaused());
    EXPECT_EQ(bridge->livePracticeAccuracy(), 100);
    EXPECT_EQ(bridge->livePracticeMeasure(), QStringLiteral("%1 / %1").arg(measure.printed));

    tick_at(measure.end - measure.start + 0.3);
    EXPECT_FALSE(clock->is_running());
    EXPECT_EQ(clock->position(), measure.end);
    EXPECT_EQ(bridge->transportPosition(), measure.end);
    EXPECT_TRUE(bridge->practicePaused());
    // In practice mode the resume point stays where listening left it.
    EXPECT_EQ(bridge->_player_state, saved);
}

TEST_F(PreviewTickTest, ARenderUnderWayKeepsTheCursorWhileTheTickGoesOn) {
    start_preview("ode-to-joy.musicxml", 400.0);
    tick_at(1.0);
    ASSERT_TRUE(bridge->cursorVisible());
    const double x = bridge->cursorX();
    bridge->resizeScore(500.0, 400.0);
    EXPECT_FALSE(bridge->cursorVisible());

    SignalLog recorder(*bridge);
    tick_at(3.0);
    EXPECT_FALSE(bridge->cursorVisible());
    EXPECT_EQ(bridge->cursorX(), x);
    EXPECT_EQ(bridge->transportPosition(), 3.0);
    EXPECT_EQ(recorder.count("cursorChanged"), 1);

    // The finished render places the cursor again at once.
    ASSERT_TRUE(settled());
    EXPECT_TRUE(bridge->cursorVisible());
}

TEST_F(PreviewTickTest, PagingHidesTheCursorUntilTheNextTick) {
    shared_score_service().set_layout(1000.0, 700.0);
    open("prelude-in-c-pedal.musicxml");
    ASSERT_GE(bridge->scorePageCount(), 2);
    bridge->_preview_active = true;
    clock->resume();
    tick_at(0.5);
    ASSERT_TRUE(bridge->cursorVisible());

    SignalLog recorder(*bridge);
    EXPECT_FALSE(bridge->browseScorePage(-1));
    EXPECT_FALSE(bridge->browseScorePage(0));
    EXPECT_TRUE(bridge->browseScorePage(7));
    EXPECT_FALSE(bridge->cursorVisible());
    EXPECT_TRUE(bridge->scoreHighlights().isEmpty());
    // The page shown stays, marked busy, until the next one is rendered.
    EXPECT_EQ(bridge->scorePage(), 1);
    EXPECT_TRUE(bridge->scoreLoading());
    EXPECT_FALSE(bridge->browseScorePage(1));
    ASSERT_TRUE(settled());
    EXPECT_EQ(bridge->scorePage(), 2);
    EXPECT_TRUE(shown_page_matches_service());
    EXPECT_EQ(recorder.only(QStringList{"scoreChanged", "cursorChanged"}),
              (QStringList{"cursorChanged", "scoreChanged"}));

    // The cursor's page comes back with the next tick, at once: the page
    // left is kept at hand.
    tick_at(0.75);
    EXPECT_EQ(bridge->scorePage(), 1);
    EXPECT_TRUE(bridge->cursorVisible());
}

}  // namespace
}  // namespace cantaro::qt::test_support
