#pragma once

// Extract performance events from an expanded MusicXML score.

#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "foundation/models.hpp"
#include "practice/musicxml/dynamics.hpp"
#include "practice/musicxml/expressive_text.hpp"
#include "practice/musicxml/notation_library.hpp"
#include "practice/musicxml/ornaments.hpp"
#include "practice/musicxml/score.hpp"
#include "practice/musicxml/timing.hpp"

namespace cantaro::practice::musicxml {

// Intermediate MusicXML performance data used to build a lesson. Maps are keyed
// by the performed measure index (position in the part's performed measure list).
struct ParsedPerformance {
    std::vector<NoteEvent> notes;
    std::vector<RestEvent> rests;
    std::map<int, TimeSpan> measure_spans;
    std::map<int, std::vector<double>> measure_beats;
    std::map<int, int> measure_numbers;
    std::set<int> pedal_measures;
    std::vector<TimeSpan> pedal_spans;
    // What the score writes that no hand plays (see PianoHands).
    std::vector<UnplayedMusic> unplayed_music;

    bool operator==(const ParsedPerformance&) const = default;
};

// Printed numbers of the measures where a pedal mark starts, and the pedal-down
// spans in seconds (in the marks' order, neither sorted nor made distinct).
using AuthoredPedal = std::pair<std::set<int>, std::vector<TimeSpan>>;

// Read pedal endpoints before repeat expansion invalidates spanners.
AuthoredPedal authored_pedal_performance(const Score& score, const ScoreTimeline& timeline,
                                         const ExpressionsFacility& expressions, const StreamFacility& stream);

// Extract playable events and performed-order metadata from a score.
// `score` is in performed order and `timeline` is its clock; `ornaments` are
// those of the file the score was read from (read_score_with_ornaments). The
// library's facilities come as one `library` object. Without
// `authored_pedal_spans` the pedal marks of `score` are read here. Raises
// ResourceError when no part with a hand yields a note.
ParsedPerformance extract_performance(const Score& score, const OrnamentMap& ornaments,
                                      const ScoreTimeline& timeline, const DynamicProfile& performance_dynamics,
                                      const ExpressiveTextProfile& performance_text,
                                      const TimeSignature& time_signature, int key_signature,
                                      const NotationLibrary& library,
                                      const std::optional<std::set<int>>& authored_pedal_measures = std::nullopt,
                                      const std::optional<std::vector<TimeSpan>>& authored_pedal_spans = std::nullopt);

}  // namespace cantaro::practice::musicxml
