#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "practice/musicxml/ornaments.hpp"
#include "practice/musicxml/score.hpp"

namespace cantaro::practice::musicxml {

// Limits that keep absurd or hostile input from allocating without bound.
inline constexpr std::size_t MAX_SCORE_FILE_BYTES = 64U * 1024U * 1024U;
inline constexpr std::size_t MAX_ARCHIVE_MEMBER_BYTES = 64U * 1024U * 1024U;
inline constexpr std::size_t MAX_MEASURES_PER_PART = 20000;
inline constexpr std::size_t MAX_NOTES_PER_SCORE = 500000;
inline constexpr std::size_t MAX_PARTS = 256;
inline constexpr int MAX_STAVES_PER_PART = 16;
// A backward repeat is played at most this many times, whatever it says.
inline constexpr int MAX_REPEAT_TIMES = 16;
// A backward repeat without a count plays its section twice.
inline constexpr int DEFAULT_REPEAT_TIMES = 2;

// Reads a MusicXML score (plain partwise or timewise XML, or a compressed
// .mxl archive, told apart by content, not by file name). Raises ResourceError
// with a user-readable message for a missing or unreadable file, text that is
// not XML or not MusicXML, an archive without a score, or absurd sizes.
std::shared_ptr<const Score> read_score(const std::filesystem::path& path);

// The same from bytes already in memory.
std::shared_ptr<const Score> read_score_from_bytes(std::string_view bytes);

// A score and the ornaments of its notes (see musicxml_ornaments), from one
// reading and parsing of the file. Raises ResourceError as both do.
struct ScoreWithOrnaments {
    std::shared_ptr<const Score> score;
    OrnamentMap ornaments;
};
ScoreWithOrnaments read_score_with_ornaments(const std::filesystem::path& path);
// The same from the bytes of the file at `path`, read once (read_score_bytes)
// for every reader of one open.
ScoreWithOrnaments read_score_with_ornaments(std::string bytes, const std::filesystem::path& path);

// The whole bytes of a score file, plain or compressed. Raises ResourceError
// naming the file when it is missing, unreadable or larger than
// MAX_SCORE_FILE_BYTES.
std::string read_score_bytes(const std::filesystem::path& path);

}  // namespace cantaro::practice::musicxml
