#pragma once

// What the lesson reader and the engraving library make of one score.

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

namespace cantaro::corpus {

using Json = nlohmann::ordered_json;

// A lesson time as the report writes it: milliseconds, to the microsecond.
inline double report_milliseconds(double seconds) { return std::round(seconds * 1e6) / 1000.0; }

struct ReportOptions {
    bool engrave = true;
};

// The lesson's measures and notes; the engraving's measures and its notes'
// onsets, each note named by its element (its place among the score's note
// elements); and how far the program's cursor stands from the engraved note
// of each lesson note it plays, by place; and how many elements of its pages
// the Qt SVG renderer refuses (reading a page's texts needs a GUI
// application). A failure of either side is reported as its message, never
// thrown.
Json report_score(const std::filesystem::path& path, const ReportOptions& options);

// A note this far before its measure's start, in quarter notes, makes the
// library lengthen the measure (the program's rewrite keeps the same bound).
inline constexpr double FAR_BEFORE_THE_START_QUARTERS = 1.0 / 16.0;

// The written measures the program must rewrite for the library: those the
// library lays elsewhere than written when given the score as written (on
// its unplayed staves marked), and those with a note far before their start.
std::set<int> measures_to_rewrite(const std::filesystem::path& path);

}  // namespace cantaro::corpus
