// The live assessment runs on the GUI thread every frame while practising; this
// measures one call on a 500-note section with 500 recorded notes.

#include <benchmark/benchmark.h>

#include <memory>

#include "foundation/clock.hpp"
#include "foundation/midi_message.hpp"
#include "foundation/profile.hpp"
#include "practice/scoring.hpp"
#include "practice/session.hpp"

namespace {

using cantaro::LearnerLevel;
using cantaro::SharedProfile;
using cantaro::LessonSection;
using cantaro::MidiLesson;
using cantaro::MidiMessage;
using cantaro::NoteEvent;
using cantaro::PracticeClock;
using cantaro::practice::PracticeSession;

constexpr int NOTE_COUNT = 500;
constexpr double NOTE_SPACING_SECONDS = 0.25;
constexpr double NOTE_LENGTH_SECONDS = 0.2;
constexpr double PLAYED_LATE_SECONDS = 0.03;
constexpr int LOWEST_PITCH = 48;
constexpr int PITCH_SPREAD = 25;
constexpr int NOTES_PER_MEASURE = 8;

std::shared_ptr<MidiLesson> section_lesson() {
    auto lesson = std::make_shared<MidiLesson>();
    for (int i = 0; i < NOTE_COUNT; ++i) {
        NoteEvent note;
        // 7 and 25 share no factor, so the pitches pass through all of 48 to 72 before one
        // repeats: 48, 55, 62, 69, then 51.
        note.pitch = LOWEST_PITCH + (i * 7) % PITCH_SPREAD;
        note.started_at = i * NOTE_SPACING_SECONDS;
        note.ended_at = note.started_at + NOTE_LENGTH_SECONDS;
        // Integer division numbers the measures from 1: notes 0 to 7 fall in measure 1 and note
        // 499 in 1 + 62 = 63. RecordedRound writes that 63 out, so it has to follow a change to
        // either count.
        note.measure = 1 + i / NOTES_PER_MEASURE;
        note.hand = note.pitch < 60 ? "left" : "right";
        lesson->notes.push_back(note);
    }
    return lesson;
}

// A session that has recorded every note of the section slightly late, with
// the clock parked at the section end.
struct RecordedRound {
    // The time source stays at 0.0, so the position moves by seeks and not with real time. Members
    // are initialised in declaration order, so clock and lesson stand before the session that
    // takes them.
    std::shared_ptr<PracticeClock> clock = std::make_shared<PracticeClock>([] { return 0.0; });
    std::shared_ptr<MidiLesson> lesson = section_lesson();
    PracticeSession session{lesson, LessonSection{0, 0.0, NOTE_COUNT * NOTE_SPACING_SECONDS, 1, 63},
                            std::make_shared<SharedProfile>(), 1.0, clock};

    RecordedRound() {
        session.start();
        for (const NoteEvent& note : lesson->notes) {
            // A release comes 0.23 s after its note's written start and the next press 0.28 s
            // after it, so the seeks run forward and no two notes overlap.
            clock->seek(note.started_at + PLAYED_LATE_SECONDS);
            session.record_message(MidiMessage::note_on(note.pitch, note.velocity));
            clock->seek(*note.ended_at + PLAYED_LATE_SECONDS);
            session.record_message(MidiMessage::note_off(note.pitch));
        }
        clock->seek(NOTE_COUNT * NOTE_SPACING_SECONDS);
    }
};

void BM_LiveAssessment(benchmark::State& state) {
    RecordedRound round;
    for (auto _ : state) {
        auto assessment = round.session.live_assessment();
        benchmark::DoNotOptimize(assessment);
    }
}
BENCHMARK(BM_LiveAssessment)->Unit(benchmark::kMicrosecond);

// Times the scorer without the session's call around it. The expected notes are fetched and the
// played ones built before the loop, so neither cost is counted.
void BM_ScorerAlone(benchmark::State& state) {
    RecordedRound round;
    const auto expected = round.session.expected_notes();
    std::vector<NoteEvent> recorded;
    for (const auto& note : round.lesson->notes) {
        recorded.push_back(note.with_started_at(note.started_at + PLAYED_LATE_SECONDS));
    }
    for (auto _ : state) {
        auto assessment = cantaro::practice::PerformanceScorer{}.assess(expected, recorded, LearnerLevel::BEGINNER);
        benchmark::DoNotOptimize(assessment);
    }
}
BENCHMARK(BM_ScorerAlone)->Unit(benchmark::kMicrosecond);

}  // namespace
