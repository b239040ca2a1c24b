#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace cantaro {

// Replaces `target` with `contents` in one atomic step: a new owner-only file
// "." + name + "." + unique + ".tmp" beside the target, written, flushed and
// synced, then renamed over it. The writer holds a lock on its temporary file
// until the rename, so temporary files of that target left behind by a save
// that was killed (unlocked ones, named exactly so) are removed first. Throws
// std::system_error on any failure and leaves no temporary file behind.
//
// With WriteThrough a symbolic link at `target` stays: the file it leads to
// is replaced (created when missing), with the temporary file in that file's
// directory; links in a loop fail with ELOOP. With Replace the link itself is
// replaced, for generated files that must never land elsewhere.
enum class SymbolicLinks { WriteThrough, Replace };
void write_file_atomically(const std::filesystem::path& target, std::string_view contents,
                           SymbolicLinks links = SymbolicLinks::WriteThrough);

// The whole contents of a regular file. Throws std::system_error with the
// operating system's error; a directory fails with EISDIR, and any other
// kind of entry (a FIFO, a device) with not_a_regular_file() without being
// read, so that it can neither block nor grow without end. A file of more
// than `max_bytes`, when given, fails with file_too_large.
std::string read_file(const std::filesystem::path& path, std::optional<std::uintmax_t> max_bytes = std::nullopt);

// The error of read_file for an entry that is not a regular file.
std::error_code not_a_regular_file();

// Moves whatever is at `target` to target + ".unreadable-" + the UTC time
// of `moment` (YYYYMMDDTHHMMSSZ), with "-1", "-2" ... added when that name is
// taken, so that a new save does not destroy a file that could not be read.
// Returns the new path, none when nothing was there. Throws
// std::filesystem::filesystem_error.
std::optional<std::filesystem::path> keep_file_aside(const std::filesystem::path& target,
                                      std::chrono::system_clock::time_point moment);

}  // namespace cantaro
