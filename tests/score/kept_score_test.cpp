// What the score service keeps of a score: the text it was read from, of
// which excerpts are cut whatever becomes of the file, and the bound in
// bytes on all it keeps, pages, trees and the rest counted by their size.
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "foundation/exceptions.hpp"
#include "score/memory/kept_bytes.hpp"
#include "score/verovio_service.hpp"
#include "score/view/render_caches.hpp"
#include "score_test_support.hpp"

namespace cantaro::score {
namespace {

using testing::FakeToolkit;
using testing::TempDir;
using testing::placed;
using testing::svg_page;
using testing::system_group;

std::string score_of(const std::string& marker) {
    return "<score-partwise><part id=\"P1\"><measure number=\"1\"><" + marker + "/></measure>"
           "<measure number=\"2\"><" + marker + "/></measure><measure number=\"3\"/></part></score-partwise>";
}

// Pages far larger than what else is kept, each with a note in a system.
constexpr std::size_t PAGE_PADDING = 200000;
std::map<int, std::string> large_pages() {
    std::map<int, std::string> pages;
    for (int page = 1; page <= 3; ++page) {
        const std::string at = std::to_string(page);
        pages[page] = svg_page(system_group("s" + at, placed("n" + at, 100.0 * page, 50.0 * page)) + "<desc>" +
                               std::string(PAGE_PADDING, 'x') + "</desc>");
    }
    return pages;
}

constexpr std::size_t UNBOUNDED = std::numeric_limits<std::size_t>::max();

class KeptScoreTest : public ::testing::Test {
protected:
    KeptScoreTest() : score_path(dir.write("score.musicxml", score_of("old"))) {}

    // A service over a toolkit of large pages, keeping at most `bound` bytes.
    std::unique_ptr<VerovioScoreService> loaded_service(std::size_t bound) {
        auto toolkit = std::make_shared<FakeToolkit>();
        toolkit->svg_by_page = large_pages();
        toolkit->timemap = Json::parse(R"([{"tstamp": 0, "on": ["n1"]}, {"tstamp": 500, "on": ["n2"]}])");
        toolkit_of_last = toolkit;
        auto service = std::make_unique<VerovioScoreService>(toolkit, Json::object(), bound);
        service->load(score_path);
        return service;
    }

    TempDir dir;
    std::filesystem::path score_path;
    std::shared_ptr<FakeToolkit> toolkit_of_last;
};

TEST(KeptBytes, CountsWhatAValueOwnsOnTheHeap) {
    const std::string long_text(1000, 'a');
    EXPECT_EQ(kept_bytes(std::string("short")), sizeof(std::string));
    EXPECT_GE(kept_bytes(long_text), sizeof(std::string) + 1000);
    EXPECT_GE(kept_bytes(std::vector<std::string>{long_text, long_text}), 2000U);
    EXPECT_GE(kept_bytes(Json{{"on", {long_text}}, {"tstamp", 1}}), 1000U);
    EXPECT_GT(kept_bytes(Json{{"on", {long_text, long_text}}}), kept_bytes(Json{{"on", {long_text}}}));
    EXPECT_EQ(kept_bytes(std::optional<std::string>()), sizeof(std::optional<std::string>));
    EXPECT_GE(kept_bytes(std::pair<int, std::string>{1, long_text}), 1000U);
}

template <typename Map>
std::size_t walked_entries(const Map& map) {
    std::size_t bytes = 0;
    for (const auto& [key, value] : map) {
        bytes += entry_bytes(key, value);
    }
    return bytes;
}

template <typename Value>
std::size_t walked_value(const CountedValue<Value>& value) {
    return value ? kept_bytes(*value) : 0;
}

// What every cache holds, walked entry by entry.
std::size_t walked_bytes(const RenderCaches& caches) {
    return walked_entries(caches.page_cache) + walked_entries(caches.page_element_cache) +
           walked_entries(caches.element_page_cache) + walked_entries(caches.anchor_cache) +
           walked_entries(caches.element_system_cache) + walked_entries(caches.system_anchor_cache) +
           walked_entries(caches.system_extent_cache) + walked_entries(caches.alignment_cache) +
           walked_entries(caches.onset_anchor_cache) + walked_entries(caches.forward_anchor_cache) +
           walked_entries(caches.sounding_cache) + walked_entries(caches.page_uses) +
           walked_value(caches.last_alignment) + walked_value(caches.measure_paths) +
           walked_value(caches.mapped_sounding) + walked_value(caches.timemap_instants);
}

// The caches keep a running count, so that bounding them costs nothing per
// entry: after every step of a seeded run of fills (new entries, entries
// asked for again, values replaced) and of what lets entries go, it is what
// a walk over every cache finds, and nothing once they are cleared.
TEST(RenderCachesCount, TheRunningCountIsWhatAWalkOfEveryCacheFinds) {
    std::mt19937 random(63);
    const auto pick = [&](int most) { return std::uniform_int_distribution(0, most)(random); };
    const auto text = [&] { return std::string(static_cast<std::size_t>(pick(200)), 'n'); };
    const auto anchor = [&] { return CursorAnchor{.page = pick(3), .element_ids = {text(), text()}, .x = 1.0}; };
    const auto alignment = [&] {
        auto made = std::make_shared<Alignment>();
        for (int measure = pick(3); measure >= 0; --measure) {
            made->push_back({measure, {0.0, 1.0}, Json{{"measureOn", text()}}, std::nullopt});
        }
        return std::shared_ptr<const Alignment>(std::move(made));
    };
    const auto spans = [&] {
        MeasureSpans made;
        for (int measure = pick(20); measure > 0; --measure) {
            made[measure] = {static_cast<double>(measure), measure + 1.0};
        }
        return made;
    };
    RenderCaches caches;
    const std::function<void()> steps[] = {
        [&] {
            const int page = pick(4);
            caches.use_page(page);
            caches.page_cache.emplace(page, text());
        },
        [&] {
            const pugi::xml_document svg;
            caches.page_element_cache.emplace(
                pick(4), ParsedPage{nullptr, {}, PageDrawing(svg), static_cast<std::size_t>(pick(5000))});
        },
        [&] { caches.element_page_cache.emplace(text(), pick(4)); },
        [&] { caches.anchor_cache.emplace(text(), Anchor{1.0, std::nullopt}); },
        [&] { caches.element_system_cache.emplace(std::pair{pick(4), text()}, pugi::xml_node()); },
        [&] { caches.system_anchor_cache.emplace(text(), 2.0); },
        [&] { caches.system_extent_cache.emplace(std::pair{pick(4), text()}, SystemExtent{}); },
        [&] { caches.alignment_cache.emplace(AlignmentKey(static_cast<std::size_t>(pick(6))), alignment()); },
        [&] { caches.last_alignment.emplace(RenderCaches::SpansAlignment{spans(), alignment()}); },
        [&] {
            std::vector<MeasurePath> paths(static_cast<std::size_t>(pick(5)),
                                           MeasurePath::through({0, 100}, {0, 200}, {0, 50}, {0, 120}));
            caches.measure_paths.emplace(RenderCaches::MeasurePaths{alignment(), nullptr, std::move(paths)});
        },
        [&] { caches.onset_anchor_cache.emplace(static_cast<std::size_t>(pick(30)), anchor()); },
        [&] { caches.forward_anchor_cache.emplace(static_cast<std::size_t>(pick(30)), std::nullopt); },
        [&] { caches.mapped_sounding.emplace(pick(30), std::vector<std::string>{text()}); },
        [&] { caches.timemap_instants.emplace(static_cast<std::size_t>(pick(100)), 7); },
        [&] { caches.sounding_cache.emplace(static_cast<std::size_t>(pick(30)), std::vector<std::string>{text()}); },
        [&] { caches.keep_within(static_cast<std::size_t>(pick(40000))); },
        [&] { caches.forget_onset_places(); },
        [&] {
            if (pick(20) == 0) {
                caches.clear();
            }
        },
    };
    const int last_step = static_cast<int>(std::size(steps)) - 1;
    for (int step = 0; step < 3000; ++step) {
        const int chosen = pick(last_step);
        steps[chosen]();
        ASSERT_EQ(caches.bytes(), walked_bytes(caches)) << "step " << step << " (" << chosen << ")";
    }
    caches.clear();
    EXPECT_EQ(caches.bytes(), 0U);
}

// The score's text and its timemap count from the load on; the caches add
// what they keep, and letting them go leaves the score's own share.
TEST_F(KeptScoreTest, TheTextTimemapAndCachesCountByTheirSize) {
    const auto service = loaded_service(UNBOUNDED);
    const std::size_t loaded = service->kept_score_bytes();
    EXPECT_GE(loaded, service->score_text()->size());
    service->render_page(1);
    EXPECT_GE(service->kept_score_bytes(), loaded + PAGE_PADDING);
    service->prepare_cursor_layout(1);
    const std::size_t parsed = service->kept_score_bytes();
    EXPECT_GE(parsed, loaded + 2 * PAGE_PADDING);
    service->release_render_caches();
    EXPECT_EQ(service->kept_score_bytes(), loaded);

    toolkit_of_last->timemap = Json::array();
    for (int entry = 0; entry < 1000; ++entry) {
        toolkit_of_last->timemap.push_back(Json{{"tstamp", entry}, {"on", {"note-" + std::to_string(entry)}}});
    }
    service->load(score_path);
    EXPECT_GT(service->kept_score_bytes(), loaded + 1000 * sizeof(Json));
}

// At the bound two pages stay; a byte less, the page used longest ago goes
// and is engraved again when it is wanted.
TEST_F(KeptScoreTest, PagesStayUpToTheBoundAndTheLeastRecentlyUsedGoesPastIt) {
    const auto measured = loaded_service(UNBOUNDED);
    measured->render_page(1);
    measured->render_page(2);
    const std::size_t two_pages = measured->kept_score_bytes();

    for (const std::size_t bound : {two_pages, two_pages - 1}) {
        SCOPED_TRACE(bound == two_pages ? "at the bound" : "just past it");
        const auto service = loaded_service(bound);
        const std::string first = service->render_page(1);
        service->render_page(2);
        EXPECT_LE(service->kept_score_bytes(), bound);
        EXPECT_EQ(service->render_page(1), first);
        EXPECT_EQ(toolkit_of_last->count("renderToSVG"), bound == two_pages ? 2 : 3);
    }
}

// However large it is, the page used last is kept: it is the one shown.
TEST_F(KeptScoreTest, ThePageUsedLastStaysPastTheBound) {
    const auto service = loaded_service(0);
    service->render_page(2);
    service->prepare_cursor_layout(2);
    service->render_page(2);
    EXPECT_EQ(toolkit_of_last->count("renderToSVG"), 1);
    service->render_page(1);
    service->render_page(2);
    EXPECT_EQ(toolkit_of_last->count("renderToSVG"), 3);
}

// A page's tree goes with what points into it: its elements' systems are
// found again in the new tree, as they were the first time.
TEST_F(KeptScoreTest, APageLetGoIsParsedAgainWithItsSystems) {
    const auto unbounded = loaded_service(UNBOUNDED);
    const auto bounded = loaded_service(0);
    for (int round = 0; round < 3; ++round) {
        for (int page = 1; page <= 3; ++page) {
            const std::string note = "n" + std::to_string(page);
            const SystemExtent expected = unbounded->element_system_extent(page, note);
            const SystemExtent extent = bounded->element_system_extent(page, note);
            ASSERT_TRUE(extent.bounds.has_value());
            EXPECT_EQ(extent.bounds, expected.bounds);
            EXPECT_EQ(bounded->element_system_y(page, note), unbounded->element_system_y(page, note));
            EXPECT_EQ(bounded->element_anchors(page, {note}), unbounded->element_anchors(page, {note}));
        }
    }
    EXPECT_EQ(toolkit_of_last->count("renderToSVG"), 9);
}

// Past the bound with the page used last alone, what belongs to no page
// goes too: the notes sounding are asked of the toolkit again.
TEST_F(KeptScoreTest, WhatBelongsToNoPageGoesWhenThePageInUseFillsTheBound) {
    const auto service = loaded_service(0);
    service->cursor_at(0);
    service->cursor_at(0);
    EXPECT_EQ(toolkit_of_last->count("getElementsAtTime"), 1);
    service->render_page(3);
    service->cursor_at(0);
    EXPECT_EQ(toolkit_of_last->count("getElementsAtTime"), 2);
}

// The text kept is the one the engraving was given: of a whole score only,
// and none when the toolkit read the file itself.
TEST_F(KeptScoreTest, TheTextKeptIsTheOneTheEngravingWasGiven) {
    auto toolkit = std::make_shared<FakeToolkit>();
    VerovioScoreService service(toolkit);
    EXPECT_EQ(service.score_text(), nullptr);
    service.load(score_path);
    ASSERT_NE(service.score_text(), nullptr);
    EXPECT_EQ(*service.score_text(), toolkit->data_seen.back());
    EXPECT_NE(service.score_text()->find("<old"), std::string::npos);
    service.load_section(score_path, 1, 2);
    EXPECT_EQ(service.score_text(), nullptr);
    toolkit->load_data_offered = false;
    service.load(score_path);
    EXPECT_EQ(service.score_text(), nullptr);
}

// Excerpts and whole scores made from the text kept are those of the score
// it was read from, when the file has been replaced or deleted since;
// without a text the file is read as it is now.
TEST_F(KeptScoreTest, ExcerptsComeFromTheTextKeptWhateverBecameOfTheFile) {
    auto toolkit = std::make_shared<FakeToolkit>();
    VerovioScoreService service(toolkit);
    service.load(score_path);
    const ScoreText text = service.score_text();
    dir.write("score.musicxml", score_of("new"));
    service.load_section(score_path, text, 2, 2);
    EXPECT_NE(toolkit->data_seen.back().find("<old"), std::string::npos);
    EXPECT_EQ(toolkit->data_seen.back().find("<new"), std::string::npos);
    EXPECT_EQ(toolkit->data_seen.back().find("number=\"1\""), std::string::npos);
    service.load_section(score_path, nullptr, 2, 2);
    EXPECT_NE(toolkit->data_seen.back().find("<new"), std::string::npos);

    std::filesystem::remove(score_path);
    EXPECT_NO_THROW(service.load_section(score_path, text, 1, 2));
    EXPECT_NE(toolkit->data_seen.back().find("<old"), std::string::npos);
    EXPECT_NO_THROW(service.load(score_path, text));
    EXPECT_EQ(toolkit->data_seen.back(), *text);
    EXPECT_EQ(service.score_text(), text);
    try {
        service.load_section(score_path, nullptr, 1, 2);
        FAIL() << "expected ResourceError";
    } catch (const ResourceError& error) {
        EXPECT_EQ(error.message(), "The file score.musicxml is no longer in the lessons folder.");
    }
}

TEST_F(KeptScoreTest, AnExcerptOfTheTextKeptHoldsOnlyItsMeasures) {
    auto toolkit = std::make_shared<FakeToolkit>();
    VerovioScoreService service(toolkit);
    service.load(score_path);
    EXPECT_THROW(service.load_section(score_path, service.score_text(), 5, 8), ValidationError);
    service.load_section(score_path, service.score_text(), 3, 3);
    EXPECT_NE(toolkit->data_seen.back().find("number=\"3\""), std::string::npos);
    EXPECT_EQ(toolkit->data_seen.back().find("number=\"2\""), std::string::npos);
}

}  // namespace
}  // namespace cantaro::score
