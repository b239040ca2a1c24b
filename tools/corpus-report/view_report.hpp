#pragma once

// How the lesson screen's reading view shows one piece at the window sizes
// the program is tried at: how long before its onset each note's line is
// wholly in view, and how often the cursor steps back.

#include <nlohmann/json.hpp>
#include <ostream>
#include <vector>

#include "foundation/models.hpp"
#include "score/verovio_service.hpp"

namespace cantaro::corpus {

// For each window size: the zoom and layout width the view lays the score
// out at; of the lesson's notes on a written element, those in view from the
// start (a piece's first notes), those counted, the least time from the
// moment a note's line came wholly into view to its onset, the share of
// counted notes under two seconds and the measure of the closest; the
// notes not in view as they sound; and the cursor's steps back (a move left
// inside one line while playing forward, other than to an earlier measure
// written or sounding). `written_measures` gives each written note's
// measure. Lays the service's score out anew.
nlohmann::ordered_json view_report(score::VerovioScoreService& service, const MidiLesson& lesson,
                                   const std::vector<int>& written_measures);

// The totals of the reports' view figures, one line per window size.
void summarise_views(const std::vector<nlohmann::ordered_json>& reports, std::ostream& out);

}  // namespace cantaro::corpus
