#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/models.hpp"

namespace cantaro::practice {

// A written slur in lesson seconds: (start, end) with end after start.
using SlurSpan = TimeSpan;

inline constexpr double DEFAULT_LEGATO_OVERLAP_SECONDS = 0.035;

// The key release as written: `ended_at`, or the onset when it is absent or
// exactly 0.0. A note whose written end is at or before its onset has no length.
double written_end(const NoteEvent& note);

// What a lesson note cannot show of the grace notes the score writes, by the
// number of their written note (NoteEvent::written_note): which notes come
// from grace notes, also one tied into the note it leads to (it has that
// note's length), the voice each is written in (a part's voice, whichever
// staff it stands on), and which were written as a chord with the note
// written just before them.
class WrittenGraceNotes {
public:
    void add(int written_note, std::string voice, bool chord_with_previous);

    bool contains(const NoteEvent& note) const;
    // None for a note that is no grace note of the score.
    const std::string* voice_of(const NoteEvent& note) const;
    bool sounds_with_previous(const NoteEvent& note) const;

private:
    struct Writing {
        std::string voice;
        bool chord_with_previous = false;
    };
    const Writing* find(const NoteEvent& note) const;

    std::unordered_map<int, Writing> writings_;
};

// Lays out every group of grace notes: those of one hand at one onset
// (zero-length notes, and the notes `written` names), with those of any
// other hand that one voice's grace notes at that onset reach. A group is
// played in written order, in steps of at most `grace_duration` (a grace
// chord in one), ending at its onset, in the time since its hands' previous
// attack (a written note's onset, or a grace note's), of which it takes at
// most half, so that no written note is removed and none moves; notes of its
// hands sounding into that time are cut where the grace notes start, and
// notes an ornament adds there are left out. At the lesson's start, where no
// time comes before, the group is played on the beat and its hands' notes
// there start after it. The realised grace notes are appended as their
// group is laid out (groups in order of onset); the result is not sorted by
// time.
std::vector<NoteEvent> realize_grace_notes(std::vector<NoteEvent> notes, double grace_duration,
                                           const WrittenGraceNotes& written = {});

// Holds every note under a slur until shortly after the next attack of its hand,
// never past the slur's end and never shorter than written.
std::vector<NoteEvent> apply_slur_legato(std::vector<NoteEvent> notes, const std::vector<SlurSpan>& slur_spans,
                                         double overlap_seconds = DEFAULT_LEGATO_OVERLAP_SECONDS);

}  // namespace cantaro::practice
