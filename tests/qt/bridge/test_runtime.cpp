/*
 * Builds the control before the coordinator that works on it, with sources that lead to the
 * recording synthesizer, and takes them down in reverse.
 */
#include "test_runtime.hpp"

#include <fstream>

#include "audio/preset_soundfont_bytes.hpp"
#include "audio/synth_control_fixture.hpp"

namespace cantaro::qt::test_support {

TestRuntime::TestRuntime(const std::filesystem::path& directory, LearnerProfile profile)
    : store(std::make_shared<ProfileStore>(directory / "profile" / "player_profile.json")) {
    audio::SynthesizerSources sources;
    // The lambda shares ownership of synth, so calls to whatever the control starts are forwarded
    // to the recorder the tests read.
    sources.start_synthesizer = [target = synth](double) {
        return audio::SynthesizerStart{std::make_unique<audio::test_support::ForwardingSynthesizer>(target),
                                       std::nullopt};
    };
    const auto soundfont = directory / "instrument.sf2";
    std::ofstream(soundfont, std::ios::binary) << audio::test_support::soundfont_bytes(
        {{"Grand", 0, 0}, {"Bright", 1, 0}, {"Organ", 19, 8}, {"Bright again", 1, 0}});
    sources.instrument_soundfont = soundfont.string();
    sources.click_soundfont = [directory] { return directory / "click.sf2"; };
    sources.metronome_clock = &scheduler;
    // The volume is read here, before the next statement moves the profile away.
    control = std::make_unique<audio::SynthesizerControl>(72.0, bus, clock, profile.master_volume, sources);
    coordinator = std::make_unique<app::ApplicationCoordinator>(
        *control, std::move(profile), app::ApplicationCoordinator::Options{.profile_store = store});
    // Drops the calls recorded during construction, so a test starts from an empty record.
    synth->clear();
}

TestRuntime::~TestRuntime() {
    coordinator.reset();
    control->cleanup();
}

}  // namespace cantaro::qt::test_support
