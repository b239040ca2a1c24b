#pragma once

#include <QHash>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <filesystem>
#include <vector>

namespace cantaro::qt {

inline constexpr const char* CATALOG_FILE_NAME = "catalog.json";
inline constexpr int DEFAULT_COMPLETION_SCORE = 80;
inline constexpr const char* DEFAULT_COURSE_LEVEL = "beginner";

// What the catalogs beside the lesson files say: the entry of each named
// file by catalog key, and the courses in the order written.
struct LessonCatalog {
    QHash<QString, QVariantMap> entries;
    QVariantList courses;
};

// Reads "catalog.json" in every directory that holds one of `lesson_paths`,
// directories in ascending path order. A directory without one is skipped; a
// catalog that cannot be read, is not UTF-8 JSON (a byte-order mark
// included) or is no object is logged and left out.
LessonCatalog read_lesson_catalogs(const std::vector<std::filesystem::path>& lesson_paths);

}  // namespace cantaro::qt
