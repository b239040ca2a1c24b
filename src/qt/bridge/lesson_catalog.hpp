#pragma once

#include <QHash>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace cantaro::qt {

inline constexpr const char* CATALOG_FILE_NAME = "catalog.json";
inline constexpr int DEFAULT_COMPLETION_SCORE = 80;
inline constexpr const char* DEFAULT_COURSE_LEVEL = "beginner";
// A catalog describes a lesson folder in a few kilobytes; a larger one is refused unread.
inline constexpr std::uintmax_t MAX_CATALOG_FILE_BYTES = 4 * 1024 * 1024;

// What the catalogs beside the lesson files say: the entry of each named
// file by catalog key, and the courses in the order written.
struct LessonCatalog {
    QHash<QString, QVariantMap> entries;
    QVariantList courses;
};

// Reads "catalog.json" in every directory that holds one of `lesson_paths`,
// directories in ascending path order. A directory without one is skipped; a
// catalog that cannot be read, is not a regular file, holds more than
// MAX_CATALOG_FILE_BYTES, is not UTF-8 JSON (a byte-order mark included),
// nests deeper than stored files may or is no object is logged and left out.
LessonCatalog read_lesson_catalogs(const std::vector<std::filesystem::path>& lesson_paths);

}  // namespace cantaro::qt
