// The geometry of a real engraving: a bundled two-staff lesson with a repeat,
// laid out as one continuous page by the Verovio host.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>

#include <gtest/gtest.h>

#include "foundation/numeric.hpp"
#include "practice/loaders/musicxml.hpp"
#include "practice/timeline.hpp"
#include "score/timemap_entries.hpp"
#include "score/verovio_host.hpp"
#include "score_test_support.hpp"

namespace cantaro::score {
namespace {

constexpr int LAYOUT_WIDTH = 1200;
constexpr std::int64_t SWEEP_STEP_MS = 40;
constexpr double SAME_PLACE = 1e-9;
// A little under the width of a black notehead at the layouts' scale.
constexpr double NOTEHEAD_WIDTH = 20.0;

std::int64_t milliseconds_of(double seconds) { return round_half_even_int(seconds * 1000.0); }

class RealHostGeometry : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const auto path = testing::bundled_lesson("ode-to-joy.musicxml");
        lesson = practice::MusicXmlLessonLoader().load(path);
        onsets = practice::LessonTimeline::from_lesson(&lesson).notation_onsets_ms;
        service = std::make_unique<VerovioScoreService>(std::make_shared<VerovioHostToolkit>());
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
    const auto toolkit = std::make_shared<VerovioHostToolkit>();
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
    VerovioScoreService service(std::make_shared<VerovioHostToolkit>());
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

}  // namespace
}  // namespace cantaro::score
