// Time per live MIDI note message: from the MIDI handler through the
// synthesizer control's routing into a real FluidSynth (no audio driver) and
// into a running practice session. FluidSynth queues note events until it
// renders, so a short block is rendered, untimed, after every few messages,
// as a sound card would ask for it.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "audio/fluidsynth_engine.hpp"
#include "audio/midi_handler.hpp"
#include "audio/synthesizer_control.hpp"

namespace {

using namespace cantaro;
using namespace cantaro::audio;

constexpr const char* GM_SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
constexpr int NOTE = 60;
constexpr int VELOCITY = 80;
constexpr int RENDER_FRAMES = 64;
constexpr std::int64_t MESSAGES_PER_RENDER = 16;

class NoPorts final : public MidiPortLayer {
public:
    std::vector<std::string> input_names() override { return {}; }
    std::unique_ptr<MidiInputPort> open_input(const std::string&) override { return nullptr; }
};

std::shared_ptr<const MidiLesson> practice_lesson() {
    auto lesson = std::make_shared<MidiLesson>();
    for (int beat = 0; beat < 64; ++beat) {
        lesson->notes.push_back(NoteEvent{}.with_pitch(NOTE).with_started_at(beat * 0.5).with_ended_at(beat * 0.5 + 0.4));
    }
    LessonSection section;
    section.end_time = 32.0;
    section.end_measure = 16;
    lesson->sections = {section};
    return lesson;
}

void BM_LiveNoteMessage(benchmark::State& state) {
    if (!std::filesystem::exists(GM_SOUNDFONT)) {
        state.SkipWithError("General MIDI SoundFont not installed");
        return;
    }
    SynthesizerSources sources;
    FluidSynthEngine* engine = nullptr;
    sources.start_synthesizer = [&engine](double gain) {
        auto created = std::make_unique<FluidSynthEngine>(gain);
        engine = created.get();
        return SynthesizerStart{std::move(created), std::nullopt};
    };
    sources.instrument_soundfont = GM_SOUNDFONT;
    SynthesizerControl control(72.0, nullptr, nullptr, 1.0, std::move(sources));
    control.practice_clock()->start();
    const bool with_session = state.range(0) != 0;
    if (with_session) {
        control.start_practice_session(practice_lesson(), 0, std::make_shared<SharedProfile>());
    }
    MidiHandler handler(control, std::make_unique<NoPorts>());
    const MidiMessage press = MidiMessage::note_on(NOTE, VELOCITY);
    const MidiMessage release = MidiMessage::note_off(NOTE);
    std::vector<float> left(RENDER_FRAMES);
    std::vector<float> right(RENDER_FRAMES);
    std::int64_t sent = 0;
    for (auto _ : state) {
        handler.handle_midi_message(sent % 2 == 0 ? press : release);
        if (++sent % MESSAGES_PER_RENDER == 0) {
            state.PauseTiming();
            fluid_synth_write_float(engine->native_handle(), RENDER_FRAMES, left.data(), 0, 1, right.data(), 0, 1);
            state.ResumeTiming();
        }
    }
    state.SetLabel(with_session ? "with practice session" : "no practice session");
    control.cleanup();
}
BENCHMARK(BM_LiveNoteMessage)->Arg(1)->Arg(0);

}  // namespace
