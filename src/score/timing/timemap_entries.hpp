#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "score/host/engraving_toolkit.hpp"

namespace cantaro::score {

// An element id as the page SVG carries it: the toolkit's timing answers may
// add "-rend" and digits to the ids of repeated passes.
std::string engraved_id(std::string_view element_id);

// The engraved measure a timemap entry begins: its "measureOn" text, or the
// first item of a list; none when that is not text.
std::optional<std::string> measure_on_id(const Json& entry);

// The text items of a list under key ("on" of a timemap entry, "notes" of an
// elements-at-time answer); empty when the key is missing.
std::vector<std::string> listed_ids(const Json& object, const char* key);

// An entry's "tstamp" truncated toward zero; one that is missing or not a
// finite number in the integer range is a ToolkitError.
std::int64_t truncated_timestamp(const Json& entry);

}  // namespace cantaro::score
