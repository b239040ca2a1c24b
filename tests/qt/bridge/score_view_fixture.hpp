#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge_test_support.hpp"
#include "practice/loaders/musicxml.hpp"
#include "qt/bridge/score_access.hpp"
#include "score/host/verovio_host.hpp"
#include "score/verovio_service.hpp"
#include "support/scripted_host.hpp"

namespace cantaro::qt::test_support {

inline const std::vector<std::string> BUNDLED_LESSONS{
    "au-clair-de-la-lune.mxl", "c-major-scale.musicxml",      "minuet-in-g-ornaments.musicxml",
    "ode-to-joy.musicxml",     "prelude-in-c-pedal.musicxml", "twinkle-twinkle-dynamics.musicxml"};

inline std::filesystem::path bundled_lesson(const std::string& name) {
    return std::filesystem::path(CANTARO_SOURCE_DIR) / "lessons" / name;
}

inline QString lesson_text(const std::string& name) {
    return QString::fromStdString(bundled_lesson(name).string());
}

// One score service on the real engraving host for the whole test program:
// starting the host is the slow part.
inline score::VerovioScoreService& shared_score_service() {
    static score::VerovioScoreService service(
        std::make_shared<score::VerovioHostToolkit>(cantaro::test_support::engraving_host_launch()));
    return service;
}

// The excerpts' score service; its host starts with the first excerpt.
inline score::VerovioScoreService& shared_excerpt_service() {
    static score::VerovioScoreService service(std::make_shared<score::VerovioHostToolkit>(
        cantaro::test_support::engraving_host_launch(), score::VerovioHostToolkit::HOST_REPLY_TIMEOUT,
        score::VerovioHostToolkit::FirstHost::at_first_call));
    return service;
}

// A wait on the engraving host lasts as long as the host may take to answer
// (on a busy machine it takes long); it ends as soon as what it waits for holds.
inline constexpr std::chrono::milliseconds ENGRAVING_TIMEOUT = score::VerovioHostToolkit::HOST_REPLY_TIMEOUT;

inline bool wait_for_engraving(const std::function<bool()>& done) { return wait_until(done, ENGRAVING_TIMEOUT); }

// A measure's region on the shown score, once no worker holds it; `key` is
// the measure's key in the spans the shown score uses.
inline std::optional<score::MeasureRegion> shown_measure_region(BridgeProbe& bridge, int key) {
    std::optional<ScoreAccess::Hold> hold;
    EXPECT_TRUE(wait_for_engraving([&] { return (hold = bridge._score_access->try_hold()).has_value(); }));
    if (!hold) {
        return std::nullopt;
    }
    const auto regions = (*hold)->measure_regions({key}, bridge._score_lesson_mapping()->spans);
    EXPECT_FALSE(regions.empty()) << "measure " << key;
    if (regions.empty()) {
        return std::nullopt;
    }
    return regions.front();
}

// The middle of a measure's region on the shown score.
inline std::pair<double, double> middle_of(BridgeProbe& bridge, int key) {
    const auto region = shown_measure_region(bridge, key);
    if (!region) {
        return {0.0, 0.0};
    }
    return {region->x + region->width / 2.0, region->y + region->height / 2.0};
}

// A bridge without the audio runtime over the real engraving host, the
// MusicXML loader, the bundled lessons and a practice clock whose time the
// test sets.
class ScoreViewTest : public ::testing::Test {
protected:
    void SetUp() override { bridge = make_bridge(); }

    // Without an excerpt service, excerpts replace the whole score in the score service.
    std::unique_ptr<BridgeProbe> make_bridge(std::vector<std::filesystem::path> lesson_paths = {},
                                             score::VerovioScoreService& score_service = shared_score_service(),
                                             score::VerovioScoreService* excerpt_service = &shared_excerpt_service()) {
        if (lesson_paths.empty()) {
            for (const auto& name : BUNDLED_LESSONS) {
                lesson_paths.push_back(bundled_lesson(name));
            }
        }
        return std::make_unique<BridgeProbe>(BridgeServices{.score_service = &score_service,
                                                            .excerpt_score_service = excerpt_service,
                                                            .practice_clock = clock,
                                                            .lesson_loader = &loader,
                                                            .lesson_paths = std::move(lesson_paths),
                                                            .progress_path = directory.path() / "progress.json"});
    }

    // Opens a lesson in the background and waits for its commit.
    void open(const std::string& name) {
        ASSERT_TRUE(bridge->startLessonLoad(lesson_text(name)));
        ASSERT_TRUE(settled());
        ASSERT_TRUE(bridge->lessonLoadError().isEmpty()) << bridge->lessonLoadError().toStdString();
    }

    // Waits until no load or re-render is under way and every result is in.
    bool settled() {
        return wait_for_engraving(
            [&] { return !bridge->lessonLoading() && !bridge->scoreLoading() && bridge->_lesson_loads_in_flight == 0; });
    }

    bool shown_page_matches_service() const { return bridge->_score_shown_revision == bridge->_score_access->revision(); }

    void set_time(double seconds) { now.store(seconds); }

    TemporaryDirectory directory;
    std::atomic<double> now{0.0};
    std::shared_ptr<PracticeClock> clock = std::make_shared<PracticeClock>([this] { return now.load(); });
    practice::MusicXmlLessonLoader loader;
    std::unique_ptr<BridgeProbe> bridge;
};

}  // namespace cantaro::qt::test_support
