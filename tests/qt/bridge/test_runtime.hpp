#pragma once

#include <filesystem>
#include <memory>

#include "app/coordinator.hpp"
#include "audio/metronome_fakes.hpp"
#include "audio/synth_recording_fake.hpp"
#include "foundation/profile_store.hpp"
#include "support/backend_environment.hpp"
#include "support/fake_backend.hpp"

namespace cantaro::qt::test_support {

// The audio runtime as the application builds it, on a synthesizer that
// records every call: an event bus, a synthesizer control with an instrument
// SoundFont of four presets (two of them alike), a profile store in
// `directory` and the coordinator over them. The metronome's clock only moves
// when a test moves it. Every backend stack the coordinator builds talks to a
// fake backend on 127.0.0.1 and keeps its token in memory.
class TestRuntime {
public:
    explicit TestRuntime(const std::filesystem::path& directory, LearnerProfile profile = {});
    ~TestRuntime();
    TestRuntime(const TestRuntime&) = delete;
    TestRuntime& operator=(const TestRuntime&) = delete;

    std::filesystem::path profile_path() const { return store->path(); }
    // The profile as the store's file holds it.
    LearnerProfile saved_profile() const { return ProfileStore(profile_path()).load(); }

    cantaro::test_support::FakeBackend backend;
    cantaro::test_support::BackendTestEnvironment environment{backend};
    audio::testing::ManualSchedulerClock scheduler;
    std::shared_ptr<EventBus> bus = std::make_shared<EventBus>();
    std::shared_ptr<PracticeClock> clock = std::make_shared<PracticeClock>();
    std::shared_ptr<audio::test_support::RecordingSynthesizer> synth =
        std::make_shared<audio::test_support::RecordingSynthesizer>();
    std::shared_ptr<ProfileStore> store;
    std::unique_ptr<audio::SynthesizerControl> control;
    std::unique_ptr<app::ApplicationCoordinator> coordinator;
};

}  // namespace cantaro::qt::test_support
