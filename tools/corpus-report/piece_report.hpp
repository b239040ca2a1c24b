#pragma once

// What the lesson reader and the engraving library make of one score.

#include <filesystem>
#include <nlohmann/json.hpp>

namespace cantaro::corpus {

using Json = nlohmann::ordered_json;

// A cursor this far from the engraved note that shows a lesson note is off it.
inline constexpr double CURSOR_OFF_MILLISECONDS = 50.0;

struct ReportOptions {
    bool engrave = true;
};

// The lesson's measures and notes; the engraving's measures and its notes'
// onsets, each note named by its element (its place among the score's note
// elements); and how far the program's cursor stands from the engraved note
// of each lesson note it plays. A failure of either side is reported as its
// message, never thrown.
Json report_piece(const std::filesystem::path& path, const ReportOptions& options);

}  // namespace cantaro::corpus
