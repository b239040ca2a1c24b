// libFuzzer target with an oracle: the text the engraving library is given
// (staves marked, measures rewritten for the library) must give the lesson
// the file gives. A file that gives no lesson or no text is no finding; a
// text that gives another lesson, or none, is one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

#include "fuzz_support.hpp"
#include "support/engraving_text_lessons.hpp"

namespace {

using cantaro::MidiLesson;
using cantaro::NoteEvent;

void describe_note(const char* side, const NoteEvent& note) {
    std::fprintf(stderr,
                 "  %s: pitch %d at %.6f s (written %.6f s) to %.6f s (sounding to %.6f s), velocity %d, measure %d, "
                 "hand %s, beam %s, stem %s, written note %d\n",
                 side, note.pitch, note.started_at, note.notation_started_at.value_or(-1.0),
                 note.ended_at.value_or(-1.0), note.sounding_ended_at.value_or(-1.0), note.velocity, note.measure,
                 note.hand.value_or("none").c_str(), note.beam.value_or("none").c_str(),
                 note.stem_direction.value_or("none").c_str(), note.written_note.value_or(-1));
}

// Says where two lessons part: their first differing note, or the first
// other part of the lesson that differs.
void describe_difference(const MidiLesson& file, const MidiLesson& text) {
    std::fprintf(stderr, "The engraving text gives another lesson: %zu notes from the file, %zu from the text.\n",
                 file.notes.size(), text.notes.size());
    for (std::size_t index = 0; index < std::min(file.notes.size(), text.notes.size()); ++index) {
        if (!(file.notes[index] == text.notes[index])) {
            std::fprintf(stderr, " Note %zu differs:\n", index);
            describe_note("file", file.notes[index]);
            describe_note("text", text.notes[index]);
            return;
        }
    }
    const std::pair<const char*, bool> parts[] = {
        {"rests", file.rests == text.rests},
        {"measure spans", file.measure_spans == text.measure_spans},
        {"measure beats", file.measure_beats == text.measure_beats},
        {"measure numbers", file.measure_numbers == text.measure_numbers},
        {"sections", file.sections == text.sections},
        {"pedal measures", file.pedal_measures == text.pedal_measures},
        {"pedal spans", file.pedal_spans == text.pedal_spans},
        {"tempo, time or key", file.tempo_bpm == text.tempo_bpm && file.time_signature == text.time_signature &&
                                    file.key_signature == text.key_signature},
        {"what is left out", file.left_out_staff_notes == text.left_out_staff_notes &&
                                  file.left_out_staves == text.left_out_staves &&
                                  file.left_out_parts == text.left_out_parts},
    };
    for (const auto& [part, same] : parts) {
        if (!same) {
            std::fprintf(stderr, " Its %s differ.\n", part);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto path = cantaro::fuzz::input_file(data, size, "lesson.musicxml");
    try {
        const auto lessons = cantaro::test_support::engraving_text_lessons(path, cantaro::fuzz::scratch().path() / "text");
        if (lessons && !(lessons->from_file == lessons->from_text)) {
            describe_difference(lessons->from_file, lessons->from_text);
            std::abort();
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "The engraving text gives no lesson: %s\n", error.what());
        std::abort();
    }
    return 0;
}
