/*
 * Turns a MIDI file into a lesson by replaying its messages against a running clock. The tracks
 * are merged into one stream, and MidiPerformance converts each delta to seconds, pairs presses
 * with releases and collects finished notes. Those come out in order of release, so load sorts
 * them by start before it groups them into sections of a fixed number of measures. Tempo and metre
 * are read from the performance only after the last message.
 */
#include "practice/loaders/midi.hpp"

#include <algorithm>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <utility>

#include "foundation/exceptions.hpp"
#include "foundation/numeric.hpp"
#include "practice/midi_file.hpp"

namespace cantaro::practice {
namespace {

constexpr double MICROSECONDS_TO_SECONDS = 0.000001;
constexpr double MICROSECONDS_PER_MINUTE = 60000000.0;

// What is known at the press and must wait for the release; the finished note keeps the measure it
// started in.
struct HeldNote {
    double started_at;
    int velocity;
    int measure;
};

// The running state of one load: the clock, the metre in force and the notes
// held down, keyed by (channel, note number), oldest first.
class MidiPerformance {
public:
    // The value divides in both advance and current_measure, so it must not be zero.
    explicit MidiPerformance(int ticks_per_beat) : ticks_per_beat_(ticks_per_beat) {}

    // Messages must arrive in merged time order, as each delta counts from the message before. The
    // clock moves first for every kind, so a tempo change affects only the time after it.
    void handle(const MidiFileMessage& message) {
        advance(message.delta);
        switch (message.kind) {
            case MidiMessageKind::SET_TEMPO:
                tempo_ = message.tempo;
                return;
            case MidiMessageKind::TIME_SIGNATURE:
                beats_per_measure_ = message.numerator;
                beat_unit_ = message.denominator;
                return;
            case MidiMessageKind::NOTE_ON:
                // By the MIDI standard a note-on with velocity 0 is a release.
                if (message.velocity > 0) {
                    press(message);
                    return;
                }
                release(message);
                return;
            case MidiMessageKind::NOTE_OFF:
                release(message);
                return;
            default:
                return;
        }
    }

    // Empties the performance, so call it once, after the last message.
    std::vector<NoteEvent> take_notes() { return std::move(notes_); }
    // Gives the tempo in force at the time of the call: 500000 microseconds per beat is 120 bpm.
    double tempo_bpm() const { return MICROSECONDS_PER_MINUTE / tempo_; }
    TimeSignature time_signature() const { return {beats_per_measure_, beat_unit_}; }

private:
    void advance(std::uint64_t delta) {
        // At 480 ticks per beat and a tempo of 500000, a delta of 240 adds 240 * 0.5 / 480 = 0.25
        // seconds.
        current_seconds_ += static_cast<double>(delta) * (tempo_ * MICROSECONDS_TO_SECONDS / ticks_per_beat_);
        current_ticks_ += delta;
    }

    // Works from ticks rather than seconds, so tempo changes do not shift the numbering. With 480
    // ticks per beat and four beats, tick 3840 is beat 8, two full measures in, hence measure 3.
    int current_measure() const {
        const double measures =
            (static_cast<double>(current_ticks_) / ticks_per_beat_) / beats_per_measure_;
        // Checked before the cast, because converting a double outside the int range is undefined;
        // the margin leaves room for the added 1.
        if (measures >= static_cast<double>(std::numeric_limits<int>::max() - 1)) {
            throw ResourceError("MIDI file is too long: a note starts past the last measure a lesson can number.");
        }
        return static_cast<int>(measures) + 1;
    }

    void press(const MidiFileMessage& message) {
        held_[{message.channel, message.note}].push_back({current_seconds_, message.velocity, current_measure()});
    }

    // Ends the oldest press of the same channel and pitch. Presses at 1.0 and 1.5 with releases at
    // 2.0 and 2.5 give notes 1.0 to 2.0 and 1.5 to 2.5.
    void release(const MidiFileMessage& message) {
        auto& queue = held_[{message.channel, message.note}];
        // A release without a matching press is ignored.
        if (queue.empty()) {
            return;
        }
        const HeldNote held = queue.front();
        queue.pop_front();
        NoteEvent note;
        note.pitch = message.note;
        note.started_at = held.started_at;
        note.ended_at = current_seconds_;
        note.velocity = held.velocity;
        note.measure = held.measure;
        notes_.push_back(std::move(note));
    }

    int ticks_per_beat_;
    // This tempo and the 4/4 below hold until the file sets its own.
    int tempo_ = DEFAULT_MIDI_TEMPO;
    int beats_per_measure_ = 4;
    int beat_unit_ = 4;
    double current_seconds_ = 0.0;
    std::uint64_t current_ticks_ = 0;
    std::map<std::pair<int, int>, std::deque<HeldNote>> held_;
    std::vector<NoteEvent> notes_;
};

// Needs a non-empty group, or the extreme starting values below would remain in the result;
// _sections creates a group only when it has a note for it.
LessonSection section_of(int index, const std::vector<NoteEvent>& group) {
    LessonSection section;
    section.index = index;
    section.start_time = std::numeric_limits<double>::infinity();
    section.end_time = -std::numeric_limits<double>::infinity();
    section.start_measure = std::numeric_limits<int>::max();
    section.end_measure = std::numeric_limits<int>::min();
    for (const auto& note : group) {
        // A missing or zero end falls back to the start, so the note still counts towards the
        // section's end.
        const double end = note.ended_at && *note.ended_at != 0.0 ? *note.ended_at : note.started_at;
        section.start_time = std::min(section.start_time, note.started_at);
        section.end_time = std::max(section.end_time, end);
        section.start_measure = std::min(section.start_measure, note.measure);
        section.end_measure = std::max(section.end_measure, note.measure);
    }
    section.start_measure = std::max(1, section.start_measure);
    return section;
}

}  // namespace

MidiLesson MidiLessonLoader::load(const std::filesystem::path& source_path, int section_measures) const {
    const MidiFile file = read_midi_file(source_path);
    MidiPerformance performance(file.ticks_per_beat);
    for (const auto& message : merge_tracks(file.tracks)) {
        performance.handle(message);
    }
    // Notes still held at the end were never released and are left out.
    auto notes = performance.take_notes();
    // Stability keeps notes that start together in their order of release.
    std::stable_sort(notes.begin(), notes.end(),
                     [](const NoteEvent& a, const NoteEvent& b) { return a.started_at < b.started_at; });

    MidiLesson lesson;
    lesson.title = source_path.stem().string();
    lesson.source_path = source_path;
    lesson.tempo_bpm = performance.tempo_bpm();
    lesson.time_signature = performance.time_signature();
    // Has to come before the notes are moved into the lesson on the next line.
    lesson.sections = _sections(notes, section_measures);
    lesson.notes = std::move(notes);
    return lesson;
}

std::vector<LessonSection> MidiLessonLoader::_sections(const std::vector<NoteEvent>& notes, int section_measures) {
    if (notes.empty()) {
        return {};
    }
    if (section_measures == 0) {
        throw ValidationError("A practice section must span at least one measure, not 0.");
    }
    // The ordered map yields sections by rising index. Groups without notes get no section, so
    // indices can skip: notes in measures 1 and 9 alone, four to a section, give 0 and 2.
    std::map<int, std::vector<NoteEvent>> groups;
    for (const auto& note : notes) {
        // With four measures to a section, measures 1 to 4 fall in group 0 and 5 to 8 in group 1.
        // A negative section length puts every note in group 0.
        const int group = std::max(0, floor_div(std::max(1, note.measure) - 1, section_measures));
        groups[group].push_back(note);
    }
    std::vector<LessonSection> sections;
    sections.reserve(groups.size());
    for (const auto& [index, group] : groups) {
        sections.push_back(section_of(index, group));
    }
    return sections;
}

}  // namespace cantaro::practice
