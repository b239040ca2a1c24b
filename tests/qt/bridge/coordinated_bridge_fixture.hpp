/*
 * Gives each test a bridge wired to the base fixture's clock and coordinator. SetUp makes one with
 * no score services or lesson paths; a derived fixture that needs them calls make_bridge again and
 * assigns the result over the first, as CoordinatedTickTest does. TearDown drops the bridge while
 * the objects it was given still exist.
 */
#pragma once

#include <memory>

#include "app/coordinator_fixture.hpp"
#include "bridge_test_support.hpp"
#include "practice/loaders/musicxml.hpp"

namespace cantaro::qt::test_support {

// The bridge over a coordinator whose synthesizer records every call, whose
// clock and countdown read times the test sets and whose metronome runs on a
// hand-driven clock.
class CoordinatedBridgeTest : public app::test_support::CoordinatorTest {
protected:
    void SetUp() override {
        // Comes before make_bridge, which takes the clock, coordinator and directory as they stand
        // at that moment.
        CoordinatorTest::SetUp();
        bridge = make_bridge();
    }
    void TearDown() override { bridge.reset(); }

    // Hands the new bridge to the caller and leaves the member alone. Every bridge made in one
    // test gets the same loader, coordinator and progress.json path.
    std::unique_ptr<BridgeProbe> make_bridge(score::VerovioScoreService* score_service = nullptr,
                                             std::vector<std::filesystem::path> lesson_paths = {},
                                             score::VerovioScoreService* excerpt_service = nullptr) {
        return std::make_unique<BridgeProbe>(BridgeServices{.score_service = score_service,
                                                            .excerpt_score_service = excerpt_service,
                                                            .practice_clock = clock,
                                                            .lesson_loader = &loader,
                                                            .lesson_paths = std::move(lesson_paths),
                                                            .coordinator = coordinator.get(),
                                                            .progress_path = directory.path() / "progress.json"});
    }

    // Lent to the bridge by address, so it is declared first and destroyed after it.
    practice::MusicXmlLessonLoader loader;
    std::unique_ptr<BridgeProbe> bridge;
};

}  // namespace cantaro::qt::test_support
