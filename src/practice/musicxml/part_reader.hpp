#pragma once

// Turns the XML of one MusicXML part into one score part per staff.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "practice/musicxml/score.hpp"
#include "practice/musicxml/written_notes.hpp"

namespace cantaro::practice::musicxml {

// One written measure of a part: the node carrying the measure attributes
// (number, implicit) and the node holding its content. Both are the same
// node in a partwise score; they differ in a timewise one.
struct MeasureSource {
    pugi::xml_node header;
    pugi::xml_node content;
};

struct PartSource {
    std::string id;
    std::optional<std::string> name;
    // Part name, part abbreviation, instrument name, instrument abbreviation:
    // the first one written; names a single-staff part.
    std::optional<std::string> best_name;
    // Every one of those written, in that order.
    std::vector<std::string> names;
    std::vector<MeasureSource> measures;
};

// Counts what the whole score has read, against the reading limits.
struct ReadBudget {
    std::size_t notes = 0;
};

void read_part(Score& score, const PartSource& source, ReadBudget& budget, const WrittenNoteNumbers& numbers);

}  // namespace cantaro::practice::musicxml
