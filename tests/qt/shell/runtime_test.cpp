/*
 * Builds a QtApplicationRuntime from substituted sources and checks how it starts, reports trouble
 * and shuts down. The fixture supplies a factory that wraps a shared recording synthesizer, and a
 * MIDI layer that reads a shared script. A test arranges the ports or a profile file first, then
 * constructs the runtime, and afterwards reads what reached the recorder, the captured log or the
 * event bus. Mutexes guard the script and the awaited status, because the runtime's MIDI input
 * uses them while the test's own thread goes on.
 */
#include "qt/shell/runtime.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>

#include "audio/preset_soundfont_bytes.hpp"
#include "audio/synth_control_fixture.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/log_capture.hpp"
#include "foundation/profile.hpp"
#include "foundation/scoped_environment.hpp"

namespace cantaro::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using audio::test_support::ForwardingSynthesizer;
using audio::test_support::RecordingSynthesizer;
using audio::test_support::soundfont_bytes;
using cantaro::test_support::LogCapture;
using cantaro::test_support::ScopedEnvironment;
using cantaro::test_support::TemporaryDirectory;

// The system's MIDI as the test scripts it: the listed ports, and a port that
// hands out one note per poll for as long as `endless_notes` is set.
struct MidiScript {
    // The port and the port layer take this at each access. The tests set names and endless_notes
    // before start() and read opened after close(), so they do without it.
    std::mutex lock;
    std::vector<std::string> names;
    bool endless_notes = false;
    int opened = 0;
};

class ScriptedPort final : public audio::MidiInputPort {
public:
    explicit ScriptedPort(MidiScript& script) : script_(script) {}
    bool closed() const override { return closed_; }
    // Does not wait: a call yields one note-on of pitch 60 at velocity 80 or an empty batch, and
    // no note-off follows.
    std::vector<MidiMessage> pending() override {
        const std::lock_guard guard(script_.lock);
        return script_.endless_notes ? std::vector<MidiMessage>{MidiMessage::note_on(60, 80)} : std::vector<MidiMessage>{};
    }
    void close() override { closed_ = true; }

private:
    // Borrowed from the fixture, which has to outlive the runtime that owns this port.
    MidiScript& script_;
    bool closed_ = false;
};

class ScriptedPorts final : public audio::MidiPortLayer {
public:
    explicit ScriptedPorts(MidiScript& script) : script_(script) {}
    std::vector<std::string> input_names() override {
        const std::lock_guard guard(script_.lock);
        return script_.names;
    }
    // Counts the openings, so a start that opened the port a second time would show as 2. The name
    // is ignored because the scripted ports behave alike.
    std::unique_ptr<audio::MidiInputPort> open_input(const std::string& /*name*/) override {
        const std::lock_guard guard(script_.lock);
        ++script_.opened;
        return std::make_unique<ScriptedPort>(script_);
    }

private:
    MidiScript& script_;
};

// Keeps the first line of each record at exactly this level. Without a newline find() gives npos,
// and substr(0, npos) is the whole message.
std::vector<std::string> messages_at(const LogCapture& capture, spdlog::level::level_enum level) {
    std::vector<std::string> found;
    for (const auto& record : capture.records()) {
        if (record.level == level) {
            found.push_back(record.message.substr(0, record.message.find('\n')));
        }
    }
    return found;
}

// A runtime over a recording synthesizer and scripted MIDI, with the learner
// profile in a private configuration directory.
class RuntimeTest : public ::testing::Test {
protected:
    // The variable has to be set before a test asks for the default profile path or builds a
    // runtime. The instrument file must exist too, since a runtime given a missing one cannot be
    // constructed.
    RuntimeTest() {
        environment.set("XDG_CONFIG_HOME", (home.path() / "config").string());
        instrument = home.write("instrument.sf2", soundfont_bytes({{"Grand", 0, 0}}));
    }

    // The factories capture the fixture, so runtimes built one after another share its recorder
    // and MIDI script.
    RuntimeSources sources() {
        RuntimeSources result;
        result.synthesizer.start_synthesizer = [this](double gain) {
            synth->gain = gain;
            ++synthesizers_started;
            // The runtime owns only the wrapper, while the fixture keeps its own reference to the
            // recorder. A use_count() back at 1 therefore shows that the wrapper is gone.
            return audio::SynthesizerStart{std::make_unique<ForwardingSynthesizer>(synth), std::nullopt};
        };
        result.synthesizer.instrument_soundfont = instrument.string();
        result.synthesizer.click_soundfont = [this] { return home.path() / "click.sf2"; };
        result.midi_ports = [this] { return std::make_unique<ScriptedPorts>(midi); };
        return result;
    }

    void save_profile(const LearnerProfile& profile) { ProfileStore().save(profile); }

    // Waits for a status event of the runtime's bus.
    std::optional<std::string> next_status(QtApplicationRuntime& runtime) {
        std::unique_lock guard(status_lock);
        const auto unsubscribe = runtime.events->subscribe([this](const ApplicationEvent& event) {
            // Events without a string "message" are passed over. A later status replaces an
            // earlier one.
            if (const auto* message = event.value_if<std::string>("message")) {
                const std::lock_guard inner(status_lock);
                status = *message;
                status_arrived.notify_all();
            }
        });
        // The handler takes this mutex too: if start() published on this thread with the lock
        // held, the thread would lock it twice.
        guard.unlock();
        runtime.start();
        guard.lock();
        // The predicate catches a status that came before the wait began and ignores spurious
        // wake-ups. After ten seconds without one the result is empty, which fails the caller's
        // comparison.
        status_arrived.wait_for(guard, 10s, [this] { return status.has_value(); });
        guard.unlock();
        unsubscribe();
        return status;
    }

    ScopedEnvironment environment;
    TemporaryDirectory home;
    fs::path instrument;
    // Shared so that the recorded calls stay readable after the runtime has let its synthesizer
    // go.
    std::shared_ptr<RecordingSynthesizer> synth = std::make_shared<RecordingSynthesizer>();
    int synthesizers_started = 0;
    MidiScript midi;
    LogCapture capture;
    std::mutex status_lock;
    std::condition_variable status_arrived;
    std::optional<std::string> status;
};

TEST_F(RuntimeTest, TheProfilesVolumeAndSustainChoicesReachTheSynthesizer) {
    struct Case {
        bool left;
        bool right;
        // Expected calls as "cc channel controller value": controller 64 is MIDI's sustain pedal
        // and value 0 lifts it. Switching off the left alone releases channel 0; switching off
        // both releases 0, 1 and 8, in that order.
        std::vector<std::string> pedal_releases;
    };
    const Case cases[] = {
        {true, true, {}},
        {false, true, {"cc 0 64 0"}},
        {false, false, {"cc 0 64 0", "cc 1 64 0", "cc 8 64 0"}},
    };
    for (const Case& entry : cases) {
        LearnerProfile profile;
        profile.master_volume = 0.5;
        profile.left_sustain_enabled = entry.left;
        profile.right_sustain_enabled = entry.right;
        save_profile(profile);
        // Drops the previous case's calls, which would otherwise be counted again.
        synth->clear();
        const QtApplicationRuntime runtime(sources());
        std::vector<std::string> releases;
        for (const std::string& call : synth->calls()) {
            // Takes "cc 0 64 0" but not the volume message "cc 8 7 64", where 64 is the value and
            // nothing follows it.
            if (call.find(" 64 0") != std::string::npos && call.starts_with("cc ")) {
                releases.push_back(call);
            }
        }
        EXPECT_EQ(releases, entry.pedal_releases) << entry.left << entry.right;
        EXPECT_EQ(synth->gain, audio::SynthesizerControl::SYNTHESIZER_GAIN);
        // The volume travels as controller 7, whose range is 0 to 127, while the gain stays fixed:
        // half of 127 is 63.5, and the message carries 64.
        EXPECT_EQ(synth->calls_starting("cc 8 7"), std::vector<std::string>{"cc 8 7 64"});
    }
}

TEST_F(RuntimeTest, WithoutAProfileFileTheDefaultsAreUsed) {
    const QtApplicationRuntime runtime(sources());
    EXPECT_EQ(runtime.profile.master_volume, 1.0);
    EXPECT_TRUE(runtime.synth_control->left_sustain_enabled());
    EXPECT_TRUE(runtime.synth_control->right_sustain_enabled());
    // The coordinator has to work on the synthesizer control's clock and the runtime's bus, not on
    // ones of its own.
    EXPECT_EQ(runtime.coordinator->clock(), runtime.synth_control->practice_clock());
    EXPECT_EQ(runtime.coordinator->events(), runtime.events);
}

// The files kept aside next to the profile, each with its text.
std::vector<std::string> kept_aside_texts(const fs::path& profile_path) {
    // Any suffix after "unreadable-" counts. Directory order is unspecified, so compare the result
    // directly only when at most one file is expected. A missing directory throws.
    std::vector<std::string> texts;
    for (const auto& entry : fs::directory_iterator(profile_path.parent_path())) {
        if (entry.path().filename().string().starts_with(profile_path.filename().string() + ".unreadable-")) {
            std::ifstream file(entry.path(), std::ios::binary);
            texts.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
    }
    return texts;
}

TEST_F(RuntimeTest, ADamagedProfileStartsWithTheDefaultsAndIsKeptAsideAtTheFirstSave) {
    const fs::path path = default_profile_path();
    // Each text is refused as a whole: nothing at all, no JSON, a byte that is not valid UTF-8, a
    // byte-order mark before a valid object, an unknown field, and 20.0, which is a floating-point
    // number in JSON although its value is whole.
    const std::string damaged[] = {
        "",
        "not json",
        std::string("{\"level\": \"beginner\xff\"}"),
        "\xEF\xBB\xBF{}",
        R"({"level": "beginner", "added_by_a_newer_version": true})",
        R"({"daily_practice_minutes": 20.0})",
    };
    for (const std::string& text : damaged) {
        SCOPED_TRACE(text);
        // Removes the previous case's profile and kept-aside copy, which would break the check
        // that nothing is kept aside yet.
        fs::remove_all(path.parent_path());
        fs::create_directories(path.parent_path());
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the runtime reads it.
        std::ofstream(path, std::ios::binary) << text;
        synthesizers_started = 0;

        QtApplicationRuntime runtime(sources());
        EXPECT_EQ(synthesizers_started, 1) << "no sound";
        EXPECT_EQ(runtime.profile, LearnerProfile{});
        EXPECT_EQ(runtime.status_notice(), QtApplicationRuntime::UNREADABLE_PROFILE_STATUS);
        EXPECT_TRUE(kept_aside_texts(path).empty()) << "kept aside before anything was saved";

        LearnerProfile changed;
        changed.master_volume = 0.5;
        runtime.coordinator->save_profile(changed);
        // The old text survives byte for byte and exactly once, while the profile's own path now
        // holds the new settings.
        EXPECT_EQ(kept_aside_texts(path), std::vector<std::string>{text});
        EXPECT_EQ(ProfileStore(path).load().master_volume, 0.5);
        runtime.close();
    }
}

TEST_F(RuntimeTest, TheUnreadableProfileComesBeforeTheMissingDevicesInTheStatusLine) {
    const fs::path path = default_profile_path();
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "{";
    QtApplicationRuntime runtime(sources());
    const std::string expected = std::string(QtApplicationRuntime::UNREADABLE_PROFILE_STATUS) +
                                 QtApplicationRuntime::MISSING_DEVICE_SEPARATOR + PortProblemRecorder::NO_PORTS;
    EXPECT_EQ(next_status(runtime), expected);
    // The device part stays available by itself, without the profile's notice in front.
    EXPECT_EQ(runtime.missing_devices(), PortProblemRecorder::NO_PORTS);
}

TEST_F(RuntimeTest, TheSavedProgressNoticeStaysWhenTheInputFindsNoPort) {
    const std::string progress_notice = "The progress could not be read.";
    QtApplicationRuntime runtime(sources());
    // Given before start(), so the notice already stands when the input finds no port and the
    // joined status is published.
    runtime.keep_saved_data_notice(progress_notice);
    EXPECT_EQ(runtime.status_notice(), progress_notice);
    EXPECT_EQ(next_status(runtime),
              progress_notice + QtApplicationRuntime::MISSING_DEVICE_SEPARATOR + PortProblemRecorder::NO_PORTS);
    runtime.close();
}

// A runtime that cannot be built leaves the window without sound and MIDI, and the status line says
// why in the learner's words and what mends it.
TEST_F(RuntimeTest, ARuntimeThatCannotBeBuiltSaysWhyAndWhatMendsIt) {
    const struct {
        const char* name;
        // Applied to fresh sources, so that each case has a single fault.
        std::function<void(RuntimeSources&)> break_it;
        const char* status;
    } cases[] = {
        {"no piano sound",
         [this](RuntimeSources& given) {
             given.synthesizer.instrument_soundfont = (home.path() / "gone.sf2").string();
         },
         "Sound and MIDI input are off: the piano sound could not be loaded. Run Cantaro's set-up again."},
        {"no MIDI layer",
         [](RuntimeSources& given) {
             given.midi_ports = []() -> std::unique_ptr<audio::MidiPortLayer> {
                 throw ResourceError("no MIDI layer");
             };
         },
         "Sound and MIDI input are off: the sound system could not be started. Run Cantaro's set-up again."},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        RuntimeSources broken = sources();
        test.break_it(broken);
        try {
            QtApplicationRuntime runtime(std::move(broken));
            // Records the failure and goes on, so the other case still runs; FAIL() would leave
            // the test.
            ADD_FAILURE() << "built";
        } catch (...) {
            EXPECT_EQ(runtime_failure_status(std::current_exception()), test.status);
        }
    }
}

TEST_F(RuntimeTest, AFailureAfterTheSynthesizerExistsReleasesItAndPassesOn) {
    RuntimeSources failing = sources();
    failing.midi_ports = []() -> std::unique_ptr<audio::MidiPortLayer> { throw ResourceError("no MIDI layer"); };
    try {
        QtApplicationRuntime runtime(std::move(failing));
        FAIL() << "built a runtime without MIDI";
    } catch (const ResourceError& error) {
        EXPECT_EQ(error.message(), "no MIDI layer");
    }
    // A constructor that throws cannot count on its class's destructor, so whatever was already
    // built has to give up the synthesizer during unwinding.
    EXPECT_EQ(synth.use_count(), 1) << "the synthesizer outlived the failed runtime";
}

TEST_F(RuntimeTest, CloseRunsOnceAndAClosedRuntimeCannotStart) {
    QtApplicationRuntime runtime(sources());
    runtime.close();
    runtime.close();
    const auto infos = messages_at(capture, spdlog::level::info);
    EXPECT_EQ(std::count(infos.begin(), infos.end(), "Audio/MIDI runtime stopped"), 1);
    // The runtime object still exists here, so close() itself must have released the synthesizer,
    // not the destructor.
    EXPECT_EQ(synth.use_count(), 1) << "close left the synthesizer alive";
    try {
        runtime.start();
        FAIL() << "a closed runtime started";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), "Cannot start a closed Qt application runtime.");
    }
    EXPECT_TRUE(messages_at(capture, spdlog::level::warn).empty());
}

TEST_F(RuntimeTest, AStartWhileInputRunsStartsNoSecondThread) {
    midi.names = {"Piano"};
    QtApplicationRuntime runtime(sources());
    runtime.start();
    runtime.start();
    runtime.close();
    // One opening for two calls of start(): the second is only answered with the debug message
    // checked below.
    EXPECT_EQ(midi.opened, 1);
    const auto debug = messages_at(capture, spdlog::level::debug);
    EXPECT_EQ(std::count(debug.begin(), debug.end(), "Qt application runtime is already running"), 1);
}

TEST_F(RuntimeTest, WithoutAPortInputEndsByItselfAndTheStatusLineSaysSo) {
    QtApplicationRuntime runtime(sources());
    // Construction reports no missing port; that becomes known only once the input has been
    // started.
    EXPECT_EQ(runtime.missing_devices(), std::nullopt);
    EXPECT_EQ(runtime.status_notice(), std::nullopt);
    EXPECT_EQ(next_status(runtime), PortProblemRecorder::NO_PORTS);
    EXPECT_EQ(runtime.missing_devices(), PortProblemRecorder::NO_PORTS);
    runtime.close();
    // A missing keyboard is an ordinary state, told in the status line and not logged as a
    // warning.
    EXPECT_TRUE(messages_at(capture, spdlog::level::warn).empty());
}

TEST_F(RuntimeTest, MessagesStillArrivingAtShutdownNeverReachTheReleasedSynthesizer) {
    midi.names = {"Piano"};
    midi.endless_notes = true;
    auto runtime = std::make_unique<QtApplicationRuntime>(sources());
    runtime->start();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Ends at the first recorded note or at the deadline, and the assertion below tells which.
    // Without a note played, the final comparison would hold trivially as 0 equals 0.
    while (synth->calls_starting("noteon").empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_FALSE(synth->calls_starting("noteon").empty());
    runtime->close();
    // Counted after close() but before destruction. The script still offers notes, so input that
    // went on polling and playing could raise the number.
    const std::size_t played = synth->calls_starting("noteon").size();
    runtime.reset();
    EXPECT_EQ(synth->calls_starting("noteon").size(), played);
    EXPECT_TRUE(messages_at(capture, spdlog::level::warn).empty());
}

}  // namespace
}  // namespace cantaro::shell
