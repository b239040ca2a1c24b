#pragma once

// Small text helpers shared by the MusicXML reading code.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace cantaro::practice::musicxml {

std::string_view trim_text(std::string_view text);
// Trimmed, with every run of line breaks, tabs and blanks as one blank.
std::string collapse_blanks(std::string_view text);
std::string lower_text(std::string_view text);
// Whole trimmed text as an integer (optional sign); nullopt otherwise.
std::optional<long long> parse_integer(std::string_view text);
// Leading integer of the trimmed text ("12a" gives 12); nullopt without one.
std::optional<int> parse_leading_integer(std::string_view text);
// First decimal number found anywhere in the text ("c. 120" gives 120).
std::optional<double> find_number(std::string_view text);
// The same, but none where that number goes on in an exponent ("1e3").
std::optional<double> find_plain_number(std::string_view text);

// How a message for the learner begins about a score file: "The score
// <file name>", or "The score" for bytes without a file.
std::string score_subject(const std::filesystem::path& file);
// The same for a file that may hold no score: "The file <file name>", or
// "The file".
std::string file_subject(const std::filesystem::path& file);

// A score no reader can make sense of, in the learner's words, then the
// reader's reason for whoever mends the file: "<subject> is damaged:
// <fault> (<reason>)."; without a reason, "<subject> is damaged: <fault>.".
std::string damaged_score_refusal(std::string_view subject, std::string_view fault,
                                  std::string_view reason = {});

// A measure no reader can make sense of, by the number the score prints:
// "The score is damaged: measure 3 cannot be read (<reason>)."; a measure
// without a number is "a measure". Every reader words the faults it shares
// with another (INVALID_PITCH) alike.
std::string damaged_measure_refusal(std::string_view measure_number, std::string_view reason);
inline constexpr std::string_view INVALID_PITCH = "a note's pitch is not valid";

// Why a score's text could not be read as XML, from the reader's reason and
// the byte it stopped at: "The score song.musicxml is damaged: its text is
// not well-formed (Start-end tags mismatch at byte 26)."
std::string malformed_score_refusal(const std::filesystem::path& file, std::string_view description,
                                    std::ptrdiff_t offset);

// A score past a bound, whichever reader counts it: "<subject> is too large
// for Cantaro to show: it has <what>. Choose a shorter or simpler score."
std::string too_large_refusal(std::string_view subject, std::string_view what);

// Why a score file could not be read, in the learner's words, from the
// error of reading it (see read_file): "The file song.musicxml is a folder,
// not a score.", "... could not be read (Input/output error)."
std::string unreadable_score_file(const std::filesystem::path& file, const std::error_code& error);

}  // namespace cantaro::practice::musicxml
