#pragma once

// Whether the program's cursor stands, as each lesson note starts, on a note
// of that pitch that the score writes in that note's measure.

#include <optional>
#include <string>
#include <vector>

#include "lesson_measures.hpp"
#include "score/verovio_service.hpp"
#include "score_report.hpp"
#include "written_score.hpp"

namespace cantaro::corpus {

// A cursor further than this from every written note of the lesson note's
// pitch in its written measure, in the page's staff spaces, stands beside
// them: a note head and a half, since the cursor stands on the rightmost of
// the notes that start together (a chord's second sticks out).
inline constexpr double CURSOR_REACH_STAFF_SPACES = 1.5;

// A staff space of an engraved page, in its page units: the distance of its
// staves' lines (the median over its staves); none on a page without staves.
std::optional<double> page_staff_space(const std::string& svg);

// Every lesson note counts but an ornament's notes after its first (played
// from a written note that carries an ornament, after that note's start),
// while which the cursor glides on to the next written note: one whose
// measure writes no note of its pitch, or whose cursor stands on another page
// or system than every such note, or further than CURSOR_REACH_STAFF_SPACES
// from each, is off; "off_with_others" counts those of them that start
// together with a note the cursor stands on (the lesson plays at once what
// the score writes apart). The written notes are read from the file, each of
// them (a tie's continuation too, as a grace note tied into it sounds on its
// beat; a cue note too, as exporters write small notes that are played so);
// a lesson note's measure is the performed measure at its written start, or
// the one beside it that has its printed number (a grace note played before
// its measure's first beat).
Json cursor_json(score::VerovioScoreService& service, const MidiLesson& lesson,
                 const std::vector<LessonMeasure>& measures, const std::vector<int>& performed_written,
                 const InstrumentedScore& written);

// A score that does not engrave: every lesson note counts as off.
Json unengraved_cursor_json(const MidiLesson& lesson);

}  // namespace cantaro::corpus
