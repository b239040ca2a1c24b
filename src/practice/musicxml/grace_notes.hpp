#pragma once

// Grace notes laid out in the time of the notes around them.

#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/models.hpp"

namespace cantaro::practice {

// How the score writes a grace note, which its lesson note cannot show.
struct GraceWriting {
    std::string voice;  // a part's voice, whichever of its staves the note stands on
    bool chord_with_previous = false;  // written as a chord with the note written just before it
    bool ends_measure = false;  // written after the last note of its measure, at the measure's end
};

// The grace notes of a score by the number of their written note
// (NoteEvent::written_note). A grace note tied into the note it leads to
// has that note's length.
class WrittenGraceNotes {
public:
    void add(int written_note, GraceWriting writing);

    // None for a note that is no grace note of the score.
    const GraceWriting* find(const NoteEvent& note) const;

private:
    std::unordered_map<int, GraceWriting> writings_;
};

// Lays out every group of grace notes: those of one hand at one onset
// (zero-length notes, and the notes `written` names), with those of any
// other hand that one voice's grace notes at that onset reach. A group is
// played in written order, in steps of at most `grace_duration` (a grace
// chord in one), ending at its onset, in the time since its hands' previous
// attack (a written note's onset, or a grace note's), of which it takes at
// most half, so that no written note is removed and none moves; notes of its
// hands sounding into that time are cut where the grace notes start (but a
// note held on past the group's onset, whose key no grace note strikes), and
// notes an ornament adds there are left out. At the lesson's start, where no
// time comes before, the group is played on the beat and its hands' notes
// there start after it, shown where they are written. A grace note is shown
// at the group's onset, where the note it leads into is; one that ends its
// measure at its hand's previous attack, with the note it ends. The realised
// grace notes are appended as their group is laid out (groups in order of
// onset); the result is not sorted by time.
std::vector<NoteEvent> realize_grace_notes(std::vector<NoteEvent> notes, double grace_duration,
                                           const WrittenGraceNotes& written = {});

}  // namespace cantaro::practice
