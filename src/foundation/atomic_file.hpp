#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace cantaro {

// Replaces `target` with `contents` in one atomic step: a new owner-only file
// "." + name + "." + unique + ".tmp" beside the target, written, flushed and
// synced, then renamed over it. Throws std::system_error on any failure and
// leaves no temporary file behind.
void write_file_atomically(const std::filesystem::path& target, std::string_view contents);

// The whole contents of a file. Throws std::system_error with the operating
// system's error (a directory, for one, fails with EISDIR).
std::string read_file(const std::filesystem::path& path);

}  // namespace cantaro
