#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "score/host/verovio_host.hpp"
#include "score/input/score_input_limits.hpp"
#include "score/verovio_service.hpp"
#include "score/xml/xml_tree.hpp"
#include "support/mixed_scores.hpp"
#include "support/score_text.hpp"
#include "support/scripted_host.hpp"
#include "support/temporary_directory.hpp"

namespace cantaro::score {
namespace {

// `parts` parts of `measures` measures, measure m (from 0) holding
// body(m) after its attributes.
template <typename Body>
std::string score_of(int parts, int measures, Body body) {
    std::string xml = "<score-partwise version=\"4.0\"><part-list>";
    for (int part = 1; part <= parts; ++part) {
        xml += "<score-part id=\"P" + std::to_string(part) + "\"><part-name>P</part-name></score-part>";
    }
    xml += "</part-list>";
    for (int part = 1; part <= parts; ++part) {
        xml += "<part id=\"P" + std::to_string(part) + "\">";
        for (int measure = 0; measure < measures; ++measure) {
            xml += "<measure number=\"" + std::to_string(measure + 1) + "\">";
            if (measure == 0) {
                // Sixteenths, so that a measure of the most notes stays within its length.
                xml += "<attributes><divisions>4</divisions></attributes>";
            }
            xml += body(measure) + "</measure>";
        }
        xml += "</part>";
    }
    return xml + "</score-partwise>";
}

std::string notes(int count) {
    return cantaro::test_support::repeated_text(
        "<note><pitch><step>C</step><octave>4</octave></pitch><duration>1</duration></note>", count);
}

// `count` directions of words of `bytes` letters each.
std::string words(int count, std::size_t bytes) {
    return cantaro::test_support::repeated_text(
        "<direction><direction-type><words>" + std::string(bytes, 'a') + "</words></direction-type></direction>",
        count);
}

// The first `measures` measures of every part as a score of their own.
std::string first_measures_of(const std::string& score, std::size_t measures) {
    const XmlDocument document = parse_xml(score);
    for (pugi::xml_node part : document->document_element().children("part")) {
        std::vector<pugi::xml_node> later;
        for (const pugi::xml_node& measure : part.children("measure")) {
            later.push_back(measure);
        }
        for (std::size_t place = measures; place < later.size(); ++place) {
            part.remove_child(later[place]);
        }
    }
    return serialize_xml(*document);
}

// Whether a score costs the library at most the opening's share of what a
// score at the engraving limits costs, as the limits count it.
bool within_opening_share(const std::string& score) {
    const double share = VerovioScoreService::OPENING_BOUNDS.share_of_bounds;
    try {
        bound_document_size(score.size(), "opening.musicxml", share);
        bound_for_engraving(parse_xml(score)->document_element(), "opening.musicxml", share);
    } catch (const ResourceError&) {
        return false;
    }
    return true;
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

// The opening is the first measures of every part, as many as cost the
// library at most its share of what the engraving limits let a whole score
// cost (of each limit on what a whole score has: its notes, elements, text,
// crowded measures and the rest), up to 32 and at most half the score; a
// score that costs no more than that opens whole. With the opening's share
// of a twentieth, a score may have 2,000 notes, 1.2 MB of text and
// crowded measures summing to 0.8 measures of 512 notes.
TEST(ScoreOpening, TheOpeningKeepsTheFirstMeasuresThatCostWithinItsShare) {
    const auto each = [](auto body) { return [body](int) { return body; }; };
    using Kept = std::optional<std::vector<std::size_t>>;
    const struct {
        const char* name;
        std::string score;
        Kept kept;
    } cases[] = {
        {"a long plain score: the most measures", score_of(1, 1000, each(notes(1))), Kept(std::vector<std::size_t>{32})},
        {"a short cheap score opens whole", score_of(1, 100, each(notes(1))), std::nullopt},
        {"2,560 notes: just twice the opening", score_of(1, 64, each(notes(40))), Kept(std::vector<std::size_t>{32})},
        {"2,520 notes: an odd count keeps under half", score_of(1, 63, each(notes(40))), Kept(std::vector<std::size_t>{31})},
        {"two parts cut after the same measure", score_of(2, 64, each(notes(20))), Kept(std::vector<std::size_t>{32, 32})},
        {"the notes: 2,000 in 20 measures", score_of(1, 100, each(notes(100))), Kept(std::vector<std::size_t>{20})},
        {"the text: 80 kB a measure in the first half",
         score_of(1, 64, [](int measure) { return notes(1) + (measure < 32 ? words(20, 4000) : ""); }), Kept(std::vector<std::size_t>{15})},
        {"a first measure crowded past it alone",
         score_of(1, 100, [](int measure) { return notes(measure == 0 ? 512 : 1); }), Kept(std::vector<std::size_t>{1})},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto opening = VerovioScoreService::_musicxml_opening(test.score, VerovioScoreService::OPENING_BOUNDS);
        EXPECT_EQ(measures_kept(opening), test.kept);
    }
}

// Mixes of every kind of element near every bound, each opened as the
// program opens it: the opening costs within its share, and a measure more
// would not (unless it keeps the most measures, or half the score, already);
// a score without an opening costs within it whole.
TEST(ScoreOpening, TheOpeningOfEveryMixEndsWhereItsShareEnds) {
    constexpr std::uint64_t FIRST_SEED = 20270101;
    constexpr int MIXES = 12;
    const cantaro::test_support::TemporaryDirectory directory;
    for (std::uint64_t seed = FIRST_SEED; seed < FIRST_SEED + MIXES; ++seed) {
        const auto mix = cantaro::test_support::fitted_mix(seed, directory.path());
        SCOPED_TRACE(mix.describe());
        const cantaro::test_support::MixedScore score(mix.shape, mix.fit.repetitions,
                                                      directory.path() / "mix.musicxml");
        const ScoreText text = VerovioScoreService::read_score_text(score.path());
        const auto opening = VerovioScoreService::_musicxml_opening(*text, VerovioScoreService::OPENING_BOUNDS);
        if (!opening) {
            const auto measures = measures_kept(*text);
            EXPECT_TRUE(within_opening_share(*text) ||
                        measures->front() / OpeningBounds::SHARE_OF_SCORE == 0);
            continue;
        }
        const std::size_t kept = measures_kept(opening)->front();
        const std::size_t longest = std::min(VerovioScoreService::OPENING_BOUNDS.measures,
                                             measures_kept(*text)->front() / OpeningBounds::SHARE_OF_SCORE);
        ASSERT_GE(kept, 1U);
        ASSERT_LE(kept, longest);
        EXPECT_TRUE(kept == 1 || within_opening_share(*opening));
        if (kept < longest) {
            EXPECT_FALSE(within_opening_share(first_measures_of(*text, kept + 1)));
        }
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
