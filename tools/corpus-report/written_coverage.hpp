#pragma once

// How the lesson plays the notes its score writes: the written notes no
// lesson note plays, with the reason where the score means them unplayed;
// grace notes played out of their written order; grace chords whose notes
// sound apart; and the measure starts where two parts' hands part.

#include <optional>
#include <string_view>

#include "foundation/models.hpp"
#include "practice/musicxml/score.hpp"
#include "score_report.hpp"
#include "written_score.hpp"

namespace cantaro::corpus {

// A grace note this far before the written note before it in its voice, or
// after the one after it, in seconds, is out of its written order; grace
// notes of one chord this far apart are split.
inline constexpr double GRACE_ORDER_TOLERANCE_SECONDS = 0.001;
// Two parts whose notes at a measure's start are further apart than this,
// in seconds, are apart there.
inline constexpr double PARTS_APART_SECONDS = 0.030;

// The reasons the score means a note unplayed, as the report names them.
inline constexpr std::string_view CUE_NOTE = "cue";
inline constexpr std::string_view OSSIA_NOTE = "ossia";
inline constexpr std::string_view OTHER_INSTRUMENT_NOTE = "another instrument";
inline constexpr std::string_view TIED_NOTE = "tie";
inline constexpr std::string_view MERGED_UNISON_NOTE = "merged unison";

// What the lesson makes of a written note's staff and of the notes around it.
struct PlayedContext {
    // Whether the lesson's hands play the note's staff at all, and if not,
    // why the hands' rule leaves it out (none for a staff it cannot place).
    bool staff_played = false;
    std::optional<UnplayedReason> staff_left_out;
    // Whether a played written note of the same pitch sounds, as written,
    // where this one starts (a unison another voice holds or strikes).
    bool unison_played = false;
};

// Why a written note that no lesson note plays is meant unplayed, or none
// where the score means it played: a cue note; a note of a staff the hands
// leave out as an ossia, a cue staff or another instrument's; a note that a
// tie continues; a unison another voice plays.
std::optional<std::string_view> unplayed_reason(const WrittenNote& note, const PlayedContext& played);

// The lesson's coverage of the written score, as the report's "written"
// section: written notes, those unplayed by reason and the measures of those
// without one, grace notes out of order, split grace chords and the measure
// starts where parts are apart, each as rows of written measure, printed
// number and count.
Json coverage_json(const InstrumentedScore& written, const practice::musicxml::Score& score,
                   const MidiLesson& lesson);

}  // namespace cantaro::corpus
