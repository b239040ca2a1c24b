#pragma once

#include <filesystem>
#include <vector>

namespace cantaro::shell {

// The lesson files the window offers: entries directly in `directory` whose
// suffix in any letter case is ".xml", ".musicxml" or ".mxl", by name in
// code-point order. Throws std::filesystem::filesystem_error when the
// directory cannot be listed.
std::vector<std::filesystem::path> lesson_files(const std::filesystem::path& directory);

// The lessons the bundled-lesson check goes through: names ending exactly in
// ".musicxml", ".mxl" or ".xml" (lower case only), in code-point order. A
// missing or unreadable directory holds none.
std::vector<std::filesystem::path> bundled_lesson_files(const std::filesystem::path& directory);

}  // namespace cantaro::shell
