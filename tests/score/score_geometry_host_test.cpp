// The geometry of a real engraving: a bundled two-staff lesson with a repeat,
// laid out as one continuous page by the Verovio host.
#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>

#include <QRectF>
#include <QSvgRenderer>
#include <QTransform>
#include <gtest/gtest.h>

#include "foundation/numeric.hpp"
#include "practice/loaders/musicxml.hpp"
#include "practice/timeline.hpp"
#include "score/timing/timemap_entries.hpp"
#include "score/host/verovio_host.hpp"
#include "score_test_support.hpp"
#include "support/scripted_host.hpp"

namespace cantaro::score {
namespace {

constexpr int LAYOUT_WIDTH = 1200;
constexpr std::int64_t SWEEP_STEP_MS = 40;
constexpr double SAME_PLACE = 1e-9;
// A little under the width of a black notehead at the layouts' scale.
constexpr double NOTEHEAD_WIDTH = 20.0;
// The continuous layouts the score view asks for in windows of 800x600 and
// 1280x800, and a score long enough to fill two systems at both.
constexpr int SMALL_WINDOW_LAYOUT_WIDTH = 1568;
constexpr int LARGE_WINDOW_LAYOUT_WIDTH = 2528;
constexpr int FAR_REACHING_MEASURES = 12;
// Qt counts a line's stroke, the engraving's bounds its geometry: half the
// widest line the toolkit draws (a barline) in page units.
constexpr double STROKE_HALF_WIDTH = 1.35;
// A tile height limit under which every system gets a tile of its own.
constexpr double SINGLE_SYSTEM_TILES = 1.0;

std::int64_t milliseconds_of(double seconds) { return round_half_even_int(seconds * 1000.0); }

class RealHostGeometry : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const auto path = testing::bundled_lesson("ode-to-joy.musicxml");
        lesson = practice::MusicXmlLessonLoader().load(path);
        onsets = practice::LessonTimeline::from_lesson(&lesson).notation_onsets_ms;
        service = std::make_unique<VerovioScoreService>(
            std::make_shared<VerovioHostToolkit>(test_support::engraving_host_launch()));
        service->set_continuous_layout(LAYOUT_WIDTH);
        service->load(path);
        service->prepare_cursor_layout(1);
    }
    static void TearDownTestSuite() { service.reset(); }

    static ScoreFrame frame(std::int64_t milliseconds) {
        const std::optional<ScoreFrame> answer = service->frame_at_lesson_time(milliseconds, onsets, lesson.measure_spans);
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(ScoreFrame{});
    }

    // Performed measure positions by printed number, in performed order.
    static std::map<int, std::vector<int>> passes_by_printed_number() {
        std::map<int, std::vector<int>> passes;
        for (const auto& [position, printed] : lesson.measure_numbers) {
            passes[printed].push_back(position);
        }
        return passes;
    }

    static inline MidiLesson lesson;
    static inline LessonOnsets onsets;
    static inline std::unique_ptr<VerovioScoreService> service;
};

TEST_F(RealHostGeometry, CursorMovesRightAlongASystemAndDownToTheNext) {
    const std::int64_t end = milliseconds_of(lesson.measure_spans.rbegin()->second.second);
    std::optional<ScoreFrame> previous;
    std::set<double> system_tops;
    for (std::int64_t milliseconds = 0; milliseconds <= end; milliseconds += SWEEP_STEP_MS) {
        const ScoreFrame current = frame(milliseconds);
        ASSERT_TRUE(current.cursor && current.cursor->x && current.system_bounds) << milliseconds;
        EXPECT_EQ(current.cursor->page, 1);
        EXPECT_EQ(current.system_y, (*current.system_bounds)[1]);
        system_tops.insert(*current.system_y);
        // The repeat sends the cursor back; elsewhere it only moves on.
        const bool repeat_starts = previous && *current.system_y < *previous->system_y;
        if (previous && !repeat_starts) {
            if (*current.system_y == *previous->system_y) {
                EXPECT_GE(*current.cursor->x, *previous->cursor->x) << milliseconds;
            } else {
                EXPECT_GT(*current.system_y, *previous->system_y) << milliseconds;
            }
        }
        previous = current;
    }
    EXPECT_GE(system_tops.size(), 2U);
}

TEST_F(RealHostGeometry, SecondPassShowsTheCursorOnTheSameMeasures) {
    int repeated = 0;
    for (const auto& [printed, positions] : passes_by_printed_number()) {
        if (positions.size() < 2) {
            continue;
        }
        ++repeated;
        const auto [first_start, first_end] = lesson.measure_spans.at(positions[0]);
        const auto [second_start, second_end] = lesson.measure_spans.at(positions[1]);
        for (const double fraction : {0.0, 0.3, 0.6, 0.9}) {
            const ScoreFrame first = frame(milliseconds_of(first_start + (first_end - first_start) * fraction));
            const ScoreFrame second = frame(milliseconds_of(second_start + (second_end - second_start) * fraction));
            ASSERT_TRUE(first.cursor && second.cursor);
            EXPECT_EQ(engraved_id(second.cursor->element_ids.front()), engraved_id(first.cursor->element_ids.front()));
            EXPECT_NEAR(*second.cursor->x, *first.cursor->x, SAME_PLACE) << printed << " " << fraction;
            EXPECT_EQ(second.system_bounds, first.system_bounds) << printed;
        }
    }
    EXPECT_EQ(repeated, 3);
}

TEST_F(RealHostGeometry, ATapAtTheCursorMapsBackIntoItsMeasure) {
    for (const auto& [position, span] : lesson.measure_spans) {
        const auto [start, end] = span;
        for (const double fraction : {0.1, 0.5, 0.8}) {
            const std::int64_t milliseconds = milliseconds_of(start + (end - start) * fraction);
            const ScoreFrame shown = frame(milliseconds);
            ASSERT_TRUE(shown.cursor && shown.cursor->x && shown.cursor->y);
            const std::optional<std::int64_t> tapped = service->lesson_time_at_score_point(
                shown.cursor->page, *shown.cursor->x, *shown.cursor->y, onsets, lesson.measure_spans, milliseconds);
            ASSERT_TRUE(tapped.has_value()) << milliseconds;
            EXPECT_GE(*tapped, milliseconds_of(start)) << "measure " << position << " at " << milliseconds;
            EXPECT_LE(*tapped, milliseconds_of(end)) << "measure " << position << " at " << milliseconds;
        }
    }
}

// The stretches filled ahead of the ticks answer as the toolkit does at
// their first millisecond, on lessons with a repeat, ornaments, a pedal and
// notes the toolkit times a fraction of a millisecond before the timemap.
TEST(RealHostSoundingNotes, PreparedStretchesMatchTheToolkit) {
    const auto toolkit = std::make_shared<VerovioHostToolkit>(test_support::engraving_host_launch());
    VerovioScoreService service(toolkit);
    service.set_continuous_layout(LAYOUT_WIDTH);
    for (const char* lesson :
         {"au-clair-de-la-lune.mxl", "minuet-in-g-ornaments.musicxml", "ode-to-joy.musicxml",
          "prelude-in-c-pedal.musicxml", "twinkle-twinkle-dynamics.musicxml"}) {
        service.load(testing::bundled_lesson(lesson));
        service.prepare_sounding_notes();
        std::set<std::int64_t> instants;
        for (const Json& entry : service.score_timemap().timemap) {
            instants.insert(truncated_timestamp(entry));
        }
        for (auto next = std::next(instants.begin()); next != instants.end(); ++next) {
            const std::int64_t first = *std::prev(next) + 1;
            if (first == *next) {
                continue;  // no millisecond between the two
            }
            const std::vector<std::string> sounding =
                listed_ids(toolkit->getElementsAtTime(static_cast<int>(first)), "notes");
            const std::optional<CursorAnchor> expected =
                sounding.empty() ? std::nullopt : service._timemap_anchor(sounding);
            EXPECT_EQ(service.cursor_at(first), expected) << lesson << " at " << first;
        }
    }
}

// The origins of the notes and clefs of a one-page engraving.
std::vector<std::pair<double, double>> note_and_clef_origins(VerovioScoreService& service) {
    const XmlDocument page = parse_xml(service.render_page(1));
    const pugi::xml_node root = page->document_element();
    std::vector<std::pair<double, double>> origins;
    for (const pugi::xml_node& element : elements_in_order(root)) {
        if (has_class_token(element, "note") || has_class_token(element, "clef")) {
            const Anchor anchor = VerovioScoreService::_element_anchor_from_root(root, element);
            if (anchor.first && anchor.second) {
                origins.emplace_back(*anchor.first, *anchor.second);
            }
        }
    }
    return origins;
}

double right_of(const MeasureRegion& region) { return region.x + region.width; }

// Measure outlines by system (their common top), each system's left to right;
// the passes of a repeated measure share one.
std::map<double, std::vector<MeasureRegion>> outlines_by_system(const std::vector<MeasureRegion>& regions) {
    std::map<double, std::vector<MeasureRegion>> systems;
    for (const MeasureRegion& region : regions) {
        std::vector<MeasureRegion>& system = systems[region.y];
        const auto same_place = [&](const MeasureRegion& other) { return other.x == region.x; };
        if (std::none_of(system.begin(), system.end(), same_place)) {
            system.push_back(region);
        }
    }
    for (auto& [top, system] : systems) {
        std::sort(system.begin(), system.end(),
                  [](const auto& left, const auto& right) { return left.x < right.x; });
    }
    return systems;
}

struct OutlineLayout {
    const char* lesson;
    int width;
    std::optional<int> page_height;              // a continuous page when none
    std::optional<std::pair<int, int>> excerpt;  // printed measures
};

// On every layout the view uses, the outlines of a system's measures meet at
// their barlines (the first measure's clefs and signatures included, the
// last measure's closing barline too), and every note lies whole inside its
// measure's outline.
TEST(RealHostMeasureRegions, OutlinesRunFromBarlineToBarlineOnEveryLayout) {
    const OutlineLayout layouts[] = {
        {"twinkle-twinkle-dynamics.musicxml", 800, std::nullopt, std::nullopt},
        {"twinkle-twinkle-dynamics.musicxml", 1600, std::nullopt, std::nullopt},
        {"ode-to-joy.musicxml", 1200, 2000, std::nullopt},
        {"ode-to-joy.musicxml", 1200, std::nullopt, std::pair{2, 4}},
    };
    VerovioScoreService service(std::make_shared<VerovioHostToolkit>(test_support::engraving_host_launch()));
    for (const auto& [lesson, width, page_height, excerpt] : layouts) {
        SCOPED_TRACE(std::string(lesson) + " at " + std::to_string(width));
        const auto path = testing::bundled_lesson(lesson);
        page_height ? service.set_layout(width, *page_height) : service.set_continuous_layout(width);
        MeasureSpans spans;
        if (excerpt) {
            service.load_section(path, excerpt->first, excerpt->second);
            for (int printed = excerpt->first; printed <= excerpt->second; ++printed) {
                spans[printed] = {printed, printed + 1};
            }
        } else {
            service.load(path);
            spans = practice::MusicXmlLessonLoader().load(path).measure_spans;
        }
        ASSERT_EQ(service.page_count(), 1);
        std::vector<int> numbers;
        for (const auto& [number, span] : spans) {
            numbers.push_back(number);
        }
        const std::vector<MeasureRegion> regions = service.measure_regions(numbers, spans);
        ASSERT_EQ(regions.size(), numbers.size());
        const double pad = std::max(8.0, service.page_view_box(1)[2] * 0.006);
        const auto systems = outlines_by_system(regions);
        for (const auto& [top, system] : systems) {
            for (std::size_t index = 1; index < system.size(); ++index) {
                EXPECT_NEAR(right_of(system[index - 1]) - pad, system[index].x + pad, SAME_PLACE) << top;
            }
        }
        for (const auto& [x, y] : note_and_clef_origins(service)) {
            const auto system = std::find_if(systems.begin(), systems.end(), [y = y](const auto& entry) {
                return entry.second.front().y <= y &&
                       y <= entry.second.front().y + entry.second.front().height;
            });
            ASSERT_NE(system, systems.end()) << x << " " << y;
            const auto measure = std::find_if(
                system->second.begin(), system->second.end(),
                [&, x = x](const auto& region) { return region.x + pad <= x && x < right_of(region) - pad; });
            ASSERT_NE(measure, system->second.end()) << x << " " << y;
            EXPECT_LE(x + NOTEHEAD_WIDTH, right_of(*measure) - pad) << x << " " << y;
        }
    }
}

// A grand staff of quarter notes: the first measure reaches far above the
// treble staff and the last far below the bass staff, ledger lines and all;
// the measures between keep to the staves, down to the bass staff's bottom
// line, so other systems are bounded by their staves, clefs and noteheads.
std::string far_reaching_score(int measures) {
    using Pitches = std::array<const char*, 4>;
    constexpr Pitches far_above{"A6", "C4", "G5", "C7"};
    constexpr Pitches far_below{"C2", "E4", "G3", "E1"};
    constexpr Pitches treble{"E4", "G4", "B4", "D5"};
    constexpr Pitches bass{"G2", "B2", "D3", "F3"};
    const auto notes = [](const Pitches& pitches, int staff) {
        std::string text;
        for (const std::string pitch : pitches) {
            text += "<note><pitch><step>" + pitch.substr(0, 1) + "</step><octave>" + pitch.substr(1) +
                    "</octave></pitch><duration>1</duration><type>quarter</type><staff>" + std::to_string(staff) +
                    "</staff></note>";
        }
        return text;
    };
    std::string score =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><score-partwise version=\"3.1\">"
        "<part-list><score-part id=\"P1\"><part-name/></score-part></part-list><part id=\"P1\">";
    for (int number = 1; number <= measures; ++number) {
        score += "<measure number=\"" + std::to_string(number) + "\">";
        if (number == 1) {
            score += "<attributes><divisions>1</divisions><time><beats>4</beats><beat-type>4</beat-type></time>"
                     "<staves>2</staves><clef number=\"1\"><sign>G</sign><line>2</line></clef>"
                     "<clef number=\"2\"><sign>F</sign><line>4</line></clef></attributes>";
        }
        score += notes(number == 1 ? far_above : treble, 1) + "<backup><duration>4</duration></backup>" +
                 notes(number == measures ? far_below : bass, 2) + "</measure>";
    }
    return score + "</part></score-partwise>";
}

// The ids of a page's measures' staves, clefs, notes and ledger lines, with
// the place of each measure's system among the page's systems; those without
// an id get one, so that Qt can locate them.
std::vector<std::pair<std::size_t, std::vector<std::string>>> identify_measure_items(const pugi::xml_node& root) {
    std::vector<std::pair<std::size_t, std::vector<std::string>>> measures;
    std::size_t systems = 0;
    int unnamed = 0;
    for (const pugi::xml_node& system : elements_in_order(root)) {
        if (!has_class_token(system, "system")) {
            continue;
        }
        for (const pugi::xml_node& measure : elements_in_order(system)) {
            if (!has_class_token(measure, "measure")) {
                continue;
            }
            std::vector<std::string> ids;
            for (pugi::xml_node& item : elements_in_order(measure)) {
                if (!(has_class_token(item, "staff") || has_class_token(item, "clef") ||
                      has_class_token(item, "note") || has_class_token(item, "ledgerLines"))) {
                    continue;
                }
                if (!item.attribute("id")) {
                    item.append_attribute("id").set_value(("drawn-" + std::to_string(++unnamed)).c_str());
                }
                ids.emplace_back(item.attribute("id").value());
            }
            measures.emplace_back(systems, std::move(ids));
        }
        ++systems;
    }
    return measures;
}

// What Qt draws of a page's measures: each measure's staves (lines and
// clefs), notes and ledger lines, as boxes in page units, and the place of
// its system among the page's systems.
struct DrawnMeasure {
    std::size_t system = 0;
    std::vector<QRectF> items;
};

std::vector<DrawnMeasure> drawn_measures(const std::string& qt_svg) {
    const XmlDocument document = parse_xml(qt_svg);
    const auto measures = identify_measure_items(document->document_element());
    QSvgRenderer renderer(QByteArray::fromStdString(serialize_xml(document->document_element())));
    std::vector<DrawnMeasure> drawn;
    for (const auto& [system, ids] : measures) {
        DrawnMeasure measure{system, {}};
        for (const std::string& id : ids) {
            const QString name = QString::fromStdString(id);
            measure.items.push_back(renderer.transformForElement(name).mapRect(renderer.boundsOnElement(name)));
        }
        drawn.push_back(std::move(measure));
    }
    return drawn;
}

QRectF outline_rect(const MeasureRegion& region) { return {region.x, region.y, region.width, region.height}; }

// What Qt draws of each system's measures, by the system's place on the page.
std::map<std::size_t, QRectF> system_drawings(const std::vector<DrawnMeasure>& drawn) {
    std::map<std::size_t, QRectF> systems;
    for (const DrawnMeasure& measure : drawn) {
        for (const QRectF& item : measure.items) {
            systems[measure.system] |= item;
        }
    }
    return systems;
}

// The far-reaching score laid out as the view lays it out at a width, and
// what Qt draws of its measures.
std::vector<DrawnMeasure> engrave_far_reaching(VerovioScoreService& service, const std::filesystem::path& path,
                                               int width) {
    service.set_continuous_layout(width);
    service.load(path);
    EXPECT_EQ(service.page_count(), 1);
    return drawn_measures(service.render_qt_svg(1));
}

// On the layouts of both window sizes, every measure's outline holds its
// staves (lines and clefs), its notes and its ledger lines far above and far
// below, on the first system and the next, and stays clear of the drawing
// of the systems above and below it.
TEST(RealHostMeasureRegions, OutlinesHoldEverythingTheirMeasuresDraw) {
    testing::ensure_gui_application();
    const testing::TempDir dir;
    const auto path = dir.write("far-reaching.musicxml", far_reaching_score(FAR_REACHING_MEASURES));
    const MidiLesson lesson = practice::MusicXmlLessonLoader().load(path);
    std::vector<int> numbers;
    for (const auto& [number, span] : lesson.measure_spans) {
        numbers.push_back(number);
    }
    VerovioScoreService service(std::make_shared<VerovioHostToolkit>(test_support::engraving_host_launch()));
    for (const int width : {SMALL_WINDOW_LAYOUT_WIDTH, LARGE_WINDOW_LAYOUT_WIDTH}) {
        SCOPED_TRACE(width);
        const std::vector<DrawnMeasure> drawn = engrave_far_reaching(service, path, width);
        const std::vector<MeasureRegion> regions = service.measure_regions(numbers, lesson.measure_spans);
        ASSERT_EQ(regions.size(), drawn.size());
        ASSERT_GE(drawn.back().system, 1U);
        std::map<std::size_t, QRectF> system_drawing = system_drawings(drawn);
        for (std::size_t index = 0; index < drawn.size(); ++index) {
            const QRectF outline = outline_rect(regions[index]);
            for (const QRectF& item : drawn[index].items) {
                EXPECT_TRUE(outline.contains(item)) << "measure " << index << ": " << item.top() << ".."
                                                    << item.bottom() << " in " << outline.top() << ".."
                                                    << outline.bottom();
            }
            const std::size_t system = drawn[index].system;
            if (system_drawing.contains(system + 1)) {
                EXPECT_LT(outline.bottom(), system_drawing[system + 1].top()) << "measure " << index;
            }
            if (system > 0) {
                EXPECT_GT(outline.top(), system_drawing[system - 1].bottom()) << "measure " << index;
            }
        }
    }
}

// On the layouts of both window sizes, the cursor on every measure spans its
// system: the frame's system box, from which the cursor line and the scroll
// to the system take their top and bottom, holds the staves (lines and
// clefs), notes and ledger lines of all the system's measures, far above and
// far below, and stays clear of the drawing of the systems above and below.
TEST(RealHostCursorSystems, TheCursorSpansAllItsSystemDraws) {
    testing::ensure_gui_application();
    const testing::TempDir dir;
    const auto path = dir.write("far-reaching.musicxml", far_reaching_score(FAR_REACHING_MEASURES));
    const MidiLesson lesson = practice::MusicXmlLessonLoader().load(path);
    const LessonOnsets onsets = practice::LessonTimeline::from_lesson(&lesson).notation_onsets_ms;
    VerovioScoreService service(std::make_shared<VerovioHostToolkit>(test_support::engraving_host_launch()));
    for (const int width : {SMALL_WINDOW_LAYOUT_WIDTH, LARGE_WINDOW_LAYOUT_WIDTH}) {
        SCOPED_TRACE(width);
        const std::vector<DrawnMeasure> drawn = engrave_far_reaching(service, path, width);
        ASSERT_EQ(drawn.size(), lesson.measure_spans.size());
        ASSERT_GE(drawn.back().system, 1U);
        service.prepare_cursor_layout(1);
        const std::map<std::size_t, QRectF> system_drawing = system_drawings(drawn);
        std::size_t index = 0;
        for (const auto& [number, span] : lesson.measure_spans) {
            const std::optional<ScoreFrame> frame = service.frame_at_lesson_time(
                milliseconds_of((span.first + span.second) / 2), onsets, lesson.measure_spans);
            ASSERT_TRUE(frame && frame->cursor && frame->system_bounds) << "measure " << number;
            const auto [left, top, right, bottom] = *frame->system_bounds;
            EXPECT_EQ(frame->system_y, top) << "measure " << number;
            const std::size_t system = drawn[index++].system;
            const QRectF& drawing = system_drawing.at(system);
            EXPECT_LE(top, drawing.top() + STROKE_HALF_WIDTH) << "measure " << number;
            EXPECT_GE(bottom, drawing.bottom() - STROKE_HALF_WIDTH) << "measure " << number;
            if (system_drawing.contains(system + 1)) {
                EXPECT_LT(bottom, system_drawing.at(system + 1).top()) << "measure " << number;
            }
            if (system > 0) {
                EXPECT_GT(top, system_drawing.at(system - 1).bottom()) << "measure " << number;
            }
        }
    }
}

// What Qt draws of each system's notes, by the system's place on the page.
std::map<std::size_t, QRectF> drawn_notes(const std::string& qt_svg) {
    const XmlDocument document = parse_xml(qt_svg);
    QSvgRenderer renderer(QByteArray::fromStdString(qt_svg));
    std::map<std::size_t, QRectF> notes;
    std::size_t systems = 0;
    for (const pugi::xml_node& system : elements_in_order(document->document_element())) {
        if (!has_class_token(system, "system")) {
            continue;
        }
        for (const pugi::xml_node& note : elements_in_order(system)) {
            if (has_class_token(note, "note") && note.attribute("id")) {
                const QString name = QString::fromUtf8(note.attribute("id").value());
                notes[systems] |= renderer.transformForElement(name).mapRect(renderer.boundsOnElement(name));
            }
        }
        ++systems;
    }
    return notes;
}

// Runs `check` on the far-reaching score laid out through a real host as
// the view lays it out for each window size, with what Qt draws of its
// measures.
template <typename Check>
void on_far_reaching_layouts(const Check& check) {
    testing::ensure_gui_application();
    const testing::TempDir dir;
    const auto path = dir.write("far-reaching.musicxml", far_reaching_score(FAR_REACHING_MEASURES));
    VerovioScoreService service(std::make_shared<VerovioHostToolkit>(test_support::engraving_host_launch()));
    for (const int width : {SMALL_WINDOW_LAYOUT_WIDTH, LARGE_WINDOW_LAYOUT_WIDTH}) {
        SCOPED_TRACE(width);
        check(service, engrave_far_reaching(service, path, width));
    }
}

// The reading view's lines span all their systems draw, and know the
// heights their notes span: those Qt draws of them, far above and far
// below, within the staves elsewhere.
TEST(RealHostPageSystems, EachLineKnowsWhereItsNotesStand) {
    on_far_reaching_layouts([](VerovioScoreService& service, const std::vector<DrawnMeasure>& drawn) {
        const std::map<std::size_t, QRectF> system_drawing = system_drawings(drawn);
        const std::map<std::size_t, QRectF> notes = drawn_notes(service.render_qt_svg(1));
        const std::vector<SystemBand> lines = service.page_systems(1);
        ASSERT_EQ(lines.size(), system_drawing.size());
        ASSERT_GE(lines.size(), 2U);
        for (std::size_t line = 0; line < lines.size(); ++line) {
            const SystemBand& band = lines[line];
            ASSERT_TRUE(band.notes) << line;
            EXPECT_LE(band.top, system_drawing.at(line).top() + STROKE_HALF_WIDTH) << line;
            EXPECT_GE(band.bottom, system_drawing.at(line).bottom() - STROKE_HALF_WIDTH) << line;
            EXPECT_NEAR(band.notes->top, notes.at(line).top(), STROKE_HALF_WIDTH) << line;
            EXPECT_NEAR(band.notes->bottom, notes.at(line).bottom(), STROKE_HALF_WIDTH) << line;
        }
        // Below the first line the notes reach only far below: the treble
        // staff stands above them.
        EXPECT_GT(lines.back().notes->top, lines.back().top + STROKE_HALF_WIDTH);
    });
}

// A page cut into as many tiles as it has systems: every cut runs between
// the drawing of the system above it and that of the system below, whose
// notes reach far above and far below their staves, so each tile holds the
// whole drawing of its system.
TEST(RealHostTiles, EveryCutRunsBetweenTheDrawingsOfTwoSystems) {
    on_far_reaching_layouts([](VerovioScoreService& service, const std::vector<DrawnMeasure>& drawn) {
        const std::map<std::size_t, QRectF> system_drawing = system_drawings(drawn);
        const std::vector<SvgTile> tiles = service.render_qt_svg_tiles(1, SINGLE_SYSTEM_TILES);
        ASSERT_EQ(tiles.size(), system_drawing.size());
        for (std::size_t system = 1; system < tiles.size(); ++system) {
            EXPECT_GT(tiles[system].top, system_drawing.at(system - 1).bottom()) << "system " << system;
            EXPECT_LT(tiles[system].top, system_drawing.at(system).top()) << "system " << system;
        }
    });
}

}  // namespace
}  // namespace cantaro::score
