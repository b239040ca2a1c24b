#pragma once

#include <string>

#include "foundation/models.hpp"

namespace cantaro::app {

// Times and status lines as the coordinator and the bridges both write them.

// What the status line says once no lesson is open.
inline constexpr const char* CHOOSE_LESSON_STATUS = "Choose a lesson";

// Whole minutes, ":" and two-digit seconds, never hours: 125 gives "2:05".
std::string minutes_and_seconds(long long seconds);

// Where a seek moved the transport, as its read-out shows a time (the
// fraction cut off): 28.8 s gives "Position 0:28". A time that is not a
// number is an error.
std::string position_status(double seconds);

// Which time through a passage is played, counted from 1: "1st time",
// "2nd time", "11th time", "23rd time".
std::string time_through_text(int time);

// What went wrong in the measures a round names as its problem measures, in
// score order: "Measures 2, 3: notes let go too early", "Measure 5: missed
// notes and extra notes"; empty when it names none.
std::string problem_measures_text(const PracticeAssessment& assessment);

// "Loaded <title>", and what of the score the lesson does not play, with its
// notes and why: "Loaded Ondine - not played: Voice (210 notes, another
// instrument), in grey".
std::string loaded_lesson_status(const MidiLesson& lesson);

// What of the open lesson's score is not played, for as long as it is open:
// "Not played: Ossia (80 notes, an ossia), in grey"; empty when the lesson
// plays everything the score writes.
std::string unplayed_staves_text(const MidiLesson& lesson);

}  // namespace cantaro::app
