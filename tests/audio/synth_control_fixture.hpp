/*
 * Gives the synthesizer control tests a control whose synthesizer calls, notes and status messages
 * can be read back. sources() makes a fresh recording fake and a start function that wraps it in a
 * forwarding object; build() hands these to a new control and then drops the calls made during
 * construction. Published events travel over the bus into record(), which stores them under a
 * mutex for notes(), statuses() and wait_for_notes(). Because synth is null until sources() has
 * run, a test calls sources() or build() before it touches the fake.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/synthesizer_control.hpp"
#include "preset_soundfont_bytes.hpp"
#include "synth_recording_fake.hpp"

namespace cantaro::audio::test_support {

// Lets the test keep the recording fake after the control took ownership.
class ForwardingSynthesizer final : public Synthesizer {
public:
    explicit ForwardingSynthesizer(std::shared_ptr<RecordingSynthesizer> target) : target_(std::move(target)) {}
    int noteon(int c, int k, int v) override { return target_->noteon(c, k, v); }
    int noteoff(int c, int k) override { return target_->noteoff(c, k); }
    int cc(int c, int n, int v) override { return target_->cc(c, n, v); }
    int program_select(int c, int s, int b, int p) override { return target_->program_select(c, s, b, p); }
    int sfload(const std::string& path, bool reset) override { return target_->sfload(path, reset); }
    void set_chorus(int n, double l, double d) override { target_->set_chorus(n, l, d); }
    void set_reverb(double r, double d, double w, double l) override { target_->set_reverb(r, d, w, l); }

private:
    std::shared_ptr<RecordingSynthesizer> target_;
};

// A lesson note with only the fields playback reads.
inline NoteEvent lesson_note(int pitch, double start, std::optional<double> end = std::nullopt,
                             std::optional<double> sound_end = std::nullopt,
                             std::optional<std::string> hand = std::nullopt) {
    return NoteEvent{}
        .with_pitch(pitch)
        .with_started_at(start)
        .with_ended_at(end)
        .with_sounding_ended_at(sound_end)
        .with_hand(std::move(hand));
}

// A note event as the bus carried it: kind, note and whether the learner played it.
struct PublishedNote {
    EventType type;
    int note = 0;
    bool user_initiated = false;

    bool operator==(const PublishedNote&) const = default;
};

// A synthesizer control on a recording synthesizer, an instrument SoundFont
// of three presets and a practice clock whose time the test sets by hand.
class SynthControlTest : public ::testing::Test {
protected:
    static constexpr int INSTRUMENT_SFID = 1;
    static constexpr int CLICK_SFID = 2;

    SynthControlTest() {
        // RawPresetHeader lists the program before the bank, so "Organ" is program 19 in bank 8,
        // which a PresetSelection writes as {8, 19}.
        instrument = directory.write("instrument.sf2", soundfont_bytes({{"Grand", 0, 0}, {"Bright", 1, 0}, {"Organ", 19, 8}}));
        unsubscribe = bus->subscribe([this](const ApplicationEvent& event) { record(event); });
    }

    // The control is shut down while the subscription and the recording members still exist.
    // Members are destroyed in reverse order, so the mutex and the vectors go before control does,
    // and an event published later would reach dead objects.
    ~SynthControlTest() override {
        if (control) {
            control->cleanup();
        }
        unsubscribe();
    }

    SynthesizerSources sources(std::optional<std::string> audio_problem = std::nullopt) {
        synth_owner = std::make_shared<RecordingSynthesizer>();
        synth = synth_owner.get();
        SynthesizerSources result;
        // The lambda holds its own reference to this fake, so a later sources() call, which
        // replaces synth_owner, does not redirect a control built earlier.
        result.start_synthesizer = [target = synth_owner, audio_problem](double gain) {
            target->gain = gain;
            return SynthesizerStart{std::make_unique<ForwardingSynthesizer>(target), audio_problem};
        };
        result.instrument_soundfont = instrument;
        result.click_soundfont = [this] { return directory.path() / "click.sf2"; };
        return result;
    }

    SynthesizerControl& build(double master_volume = 1.0, double bpm = 60.0) {
        // The constructor takes the tempo first and the volume fourth, the reverse of the order in
        // which build() takes them.
        control = std::make_unique<SynthesizerControl>(bpm, bus, clock, master_volume, sources());
        synth->clear();
        return *control;
    }

    std::vector<PublishedNote> notes() const {
        const std::lock_guard guard(lock);
        return published_notes;
    }
    std::vector<std::string> statuses() const {
        const std::lock_guard guard(lock);
        return status_messages;
    }
    // Waits until at least `count` note events have arrived.
    bool wait_for_notes(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(3)) const {
        std::unique_lock guard(lock);
        // The predicate is tested before waiting, so notes that came earlier count; after the
        // timeout the result is false if there are still too few.
        return arrived.wait_for(guard, timeout, [&] { return published_notes.size() >= count; });
    }

    void set_time(double seconds) { now.store(seconds); }

    TemporaryDirectory directory;
    std::string instrument;
    std::atomic<double> now{100.0};
    std::shared_ptr<EventBus> bus = std::make_shared<EventBus>();
    std::shared_ptr<PracticeClock> clock = std::make_shared<PracticeClock>([this] { return now.load(); });
    std::shared_ptr<RecordingSynthesizer> synth_owner;
    RecordingSynthesizer* synth = nullptr;
    std::unique_ptr<SynthesizerControl> control;
    // Runs on the publishing thread for every note event, after it was recorded.
    void set_on_note(std::function<void(const PublishedNote&)> callback) {
        const std::lock_guard guard(lock);
        on_note = std::move(callback);
    }

private:
    void record(const ApplicationEvent& event) {
        if (event.type == EventType::STATUS) {
            const std::lock_guard guard(lock);
            status_messages.push_back(*event.value_if<std::string>("message"));
            return;
        }
        if (event.type != EventType::NOTE_ON && event.type != EventType::NOTE_OFF) {
            return;
        }
        const PublishedNote note{event.type, static_cast<int>(*event.value_if<std::int64_t>("note")),
                                 *event.value_if<bool>("user_initiated")};
        std::function<void(const PublishedNote&)> callback;
        {
            const std::lock_guard guard(lock);
            published_notes.push_back(note);
            // The copy lets the callback run after the lock is released, so it can call notes() or
            // set_on_note() without blocking on a mutex its own thread holds.
            callback = on_note;
        }
        // Waiters are woken first, so a callback that blocks does not hold them back.
        arrived.notify_all();
        if (callback) {
            callback(note);
        }
    }

    // Mutable, since the const readers must lock it.
    mutable std::mutex lock;
    mutable std::condition_variable arrived;
    std::vector<PublishedNote> published_notes;
    std::vector<std::string> status_messages;
    std::function<void(const PublishedNote&)> on_note;
    EventBus::Unsubscribe unsubscribe;
};

}  // namespace cantaro::audio::test_support
