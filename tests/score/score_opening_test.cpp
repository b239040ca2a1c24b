#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "score/host/verovio_host.hpp"
#include "score/verovio_service.hpp"
#include "score/xml/xml_tree.hpp"
#include "support/mixed_scores.hpp"
#include "support/scripted_host.hpp"
#include "support/temporary_directory.hpp"

namespace cantaro::score {
namespace {

// `parts` parts of `measures` measures, measure m (from 0) holding
// notes_in(m) notes.
template <typename NotesIn>
std::string score_of(int parts, int measures, NotesIn notes_in) {
    std::string xml = "<score-partwise version=\"4.0\"><part-list>";
    for (int part = 1; part <= parts; ++part) {
        xml += "<score-part id=\"P" + std::to_string(part) + "\"><part-name>P</part-name></score-part>";
    }
    xml += "</part-list>";
    for (int part = 1; part <= parts; ++part) {
        xml += "<part id=\"P" + std::to_string(part) + "\">";
        for (int measure = 0; measure < measures; ++measure) {
            xml += "<measure number=\"" + std::to_string(measure + 1) + "\">";
            for (int note = 0; note < notes_in(measure); ++note) {
                xml += "<note><pitch><step>C</step><octave>4</octave></pitch><duration>1</duration></note>";
            }
            xml += "</measure>";
        }
        xml += "</part>";
    }
    return xml + "</score-partwise>";
}

// The measures each part of a score keeps, or none.
std::optional<std::vector<std::size_t>> measures_kept(const std::optional<std::string>& opening) {
    if (!opening) {
        return std::nullopt;
    }
    const XmlDocument document = parse_xml(*opening);
    std::vector<std::size_t> kept;
    for (const pugi::xml_node& part : document->document_element().children("part")) {
        const auto measures = part.children("measure");
        kept.push_back(static_cast<std::size_t>(std::distance(measures.begin(), measures.end())));
    }
    return kept;
}

// The opening is the first measures of every part, at most as many as its
// bounds allow, and only where it is at most half of the score.
TEST(ScoreOpening, TheOpeningKeepsTheFirstMeasuresWithinItsBounds) {
    constexpr OpeningBounds BOUNDS{.measures = 4, .notes = 10};
    const auto even = [](int notes) { return [notes](int) { return notes; }; };
    const struct {
        const char* name;
        std::string score;
        std::optional<std::vector<std::size_t>> kept;
    } cases[] = {
        {"at most the measures", score_of(2, 12, even(1)), std::vector<std::size_t>{4, 4}},
        {"just twice the opening", score_of(1, 8, even(1)), std::vector<std::size_t>{4}},
        {"less than twice", score_of(1, 7, even(1)), std::nullopt},
        {"the notes of all parts at the bound", score_of(2, 12, even(2)), std::vector<std::size_t>{2, 2}},
        {"a measure past the notes", score_of(1, 12, [](int measure) { return measure == 2 ? 9 : 1; }),
         std::vector<std::size_t>{2}},
        {"a first measure past them alone", score_of(1, 12, even(11)), std::vector<std::size_t>{1}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(measures_kept(VerovioScoreService::_musicxml_opening(test.score, BOUNDS)), test.kept);
    }
}

// Where the cursor stands at a score time, in page units.
std::optional<std::pair<double, double>> cursor_place(VerovioScoreService& service, std::int64_t milliseconds) {
    const auto cursor = service.continuous_cursor_at(milliseconds);
    if (!cursor || cursor->page != 1 || !cursor->x || !cursor->y) {
        return std::nullopt;
    }
    return std::pair(*cursor->x, *cursor->y);
}

// Laid out on its own at the view's width, a long score's opening puts its
// notes where the whole score puts them, but for its last system: swapping
// the whole score in moves neither the page nor the cursor. Seeded mixes of
// every kind of element.
TEST(ScoreOpening, TheOpeningIsLaidOutAsTheWholeScoreLaysItOut) {
    constexpr double TOLERANCE = 0.5;
    constexpr std::uint64_t FIRST_SEED = 20261225;
    // Mixes are drawn until this many openings of more than one system are
    // compared, from at most MAX_SEEDS.
    constexpr int OPENINGS = 4;
    constexpr int MAX_SEEDS = 16;
    constexpr std::size_t MEASURES = 80;
    const PageSize view{2400, VerovioScoreService::CONTINUOUS_PAGE_HEIGHT};
    VerovioScoreService whole(std::make_shared<VerovioHostToolkit>(cantaro::test_support::engraving_host_launch()));
    VerovioScoreService opening(std::make_shared<VerovioHostToolkit>(cantaro::test_support::engraving_host_launch()));
    const cantaro::test_support::TemporaryDirectory directory;
    int compared_openings = 0;
    for (std::uint64_t seed = FIRST_SEED; seed < FIRST_SEED + MAX_SEEDS && compared_openings < OPENINGS; ++seed) {
        const auto shape = cantaro::test_support::lighter(cantaro::test_support::draw_mixed_shape(seed));
        SCOPED_TRACE(shape.describe());
        // As long as the bounds let it be.
        const std::size_t repetitions =
            std::min((MEASURES + shape.pattern_measures - 1) / shape.pattern_measures,
                     cantaro::test_support::MixedScore::fitted(shape, directory.path()).repetitions);
        const cantaro::test_support::MixedScore score(shape, repetitions,
                                                      directory.path() / ("mix-" + std::to_string(seed) + ".musicxml"));
        const ScoreText text = VerovioScoreService::read_score_text(score.path());
        auto opening_text = VerovioScoreService::_musicxml_opening(*text, VerovioScoreService::OPENING_BOUNDS);
        if (!opening_text) {
            continue;  // too short for an opening of its own
        }

        whole.load(score.path(), text, view);
        opening.load(score.path(), std::make_shared<const std::string>(std::move(*opening_text)), view);
        // The page's origin and width stay; only its height grows.
        const ViewBox opening_box = opening.page_view_box(1);
        const ViewBox whole_box = whole.page_view_box(1);
        EXPECT_NEAR(opening_box[0], whole_box[0], TOLERANCE);
        EXPECT_NEAR(opening_box[1], whole_box[1], TOLERANCE);
        EXPECT_NEAR(opening_box[2], whole_box[2], TOLERANCE);
        const auto notes = opening.score_timemap().note_events;
        const auto times = opening.score_timemap().note_timestamps;
        if (whole.score_timemap().note_events.empty()) {
            continue;  // a mix whose notes the library times none of has no places to compare
        }
        ASSERT_FALSE(notes.empty());
        // The opening's last system: that of its last note.
        const auto last_system =
            opening.element_system_y(1, notes.back().at("on").front().get<std::string>());
        std::size_t compared = 0;
        for (std::size_t index = 0; index < notes.size(); ++index) {
            const auto system = opening.element_system_y(1, notes[index].at("on").front().get<std::string>());
            if (!system || system == last_system) {
                continue;
            }
            const auto expected = cursor_place(whole, times[index]);
            const auto actual = cursor_place(opening, times[index]);
            ASSERT_TRUE(expected && actual) << times[index];
            EXPECT_NEAR(actual->first, expected->first, TOLERANCE) << times[index];
            EXPECT_NEAR(actual->second, expected->second, TOLERANCE) << times[index];
            ++compared;
        }
        // An opening of one system (a crowded measure) is all its last.
        compared_openings += compared > 0 ? 1 : 0;
    }
    EXPECT_EQ(compared_openings, OPENINGS);
}

}  // namespace
}  // namespace cantaro::score
