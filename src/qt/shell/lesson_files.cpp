/*
 * Lists the lessons of one directory, not of its subdirectories, by two rules. The first lowers
 * the suffix's case and lets a listing error throw; the second matches name endings as written and
 * takes an error as the end of the list. Both sort by file name, because directory iteration has
 * no set order.
 */
#include "qt/shell/lesson_files.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <system_error>

namespace cantaro::shell {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 3> LESSON_SUFFIXES = {".xml", ".musicxml", ".mxl"};

std::string lower_ascii(std::string text) {
    // std::tolower is undefined for negative values other than EOF, so each byte arrives as an
    // unsigned char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char character) { return static_cast<char>(std::tolower(character)); });
    return text;
}

// Expects lower case with the dot: ".mxl" matches, "mxl" and ".MXL" do not.
bool is_lesson_suffix(std::string_view suffix) {
    return std::find(LESSON_SUFFIXES.begin(), LESSON_SUFFIXES.end(), suffix) != LESSON_SUFFIXES.end();
}

// UTF-8 names compare byte by byte in code-point order.
void sort_by_name(std::vector<fs::path>& paths) {
    std::sort(paths.begin(), paths.end(), [](const fs::path& left, const fs::path& right) {
        return left.filename().string() < right.filename().string();
    });
}

}  // namespace

std::vector<fs::path> lesson_files(const fs::path& directory) {
    std::vector<fs::path> lessons;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        // A name whose only dot leads or ends it has no suffix.
        if (is_lesson_suffix(lower_ascii(entry.path().extension().string()))) {
            lessons.push_back(entry.path());
        }
    }
    sort_by_name(lessons);
    return lessons;
}

std::vector<fs::path> bundled_lesson_files(const fs::path& directory) {
    std::vector<fs::path> lessons;
    std::error_code error;
    // A failed open leaves the iterator at its end, so the list stays empty; a failure midway ends
    // the loop and keeps the names found so far.
    for (fs::directory_iterator entries(directory, error), end; !error && entries != end; entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (std::any_of(LESSON_SUFFIXES.begin(), LESSON_SUFFIXES.end(),
                        [&](std::string_view suffix) { return name.ends_with(suffix); })) {
            lessons.push_back(entries->path());
        }
    }
    sort_by_name(lessons);
    return lessons;
}

}  // namespace cantaro::shell
