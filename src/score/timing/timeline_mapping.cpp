#include "score/timing/timeline_mapping.hpp"

namespace cantaro::score {
namespace {

// A lesson note as the score view places it: while its key is down, so that
// the cursor stands on a grace note while it sounds, not only on the note
// it leads to. A note that names no written note is placed by the onsets
// alone.
void add_mapped_note(std::vector<MappedNote>& mapped, const NoteEvent& note) {
    if (note.written_note) {
        mapped.push_back({.start = practice::lesson_milliseconds(note.started_at),
                          .end = practice::lesson_milliseconds(practice::key_release(note)),
                          .written = *note.written_note});
    }
}

}  // namespace

SharedLessonMapping whole_lesson_mapping(const practice::LessonTimeline& timeline, const MeasureSpans& spans) {
    LessonMapping mapping{.onsets = timeline.notation_onsets_ms, .spans = spans};
    for (const NoteEvent& note : timeline.notes) {
        add_mapped_note(mapping.notes, note);
    }
    return std::make_shared<const LessonMapping>(std::move(mapping));
}

SharedLessonMapping excerpt_mapping(const practice::LessonTimeline& timeline, practice::TimelineExcerpt excerpt) {
    LessonMapping mapping{.onsets = std::move(excerpt.onsets_ms), .spans = std::move(excerpt.spans)};
    for (const std::size_t index : excerpt.notes) {
        add_mapped_note(mapping.notes, timeline.notes[index]);
    }
    return std::make_shared<const LessonMapping>(std::move(mapping));
}

}  // namespace cantaro::score
