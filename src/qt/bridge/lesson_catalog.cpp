/*
 * Gathers the catalogs that lie beside the lesson files into one LessonCatalog. The lesson paths
 * are reduced to their distinct directories, and one CatalogReader takes these in turn, parsing
 * the catalog of each and adding it to the shared catalog_. Songs and course lessons go into the
 * same map under a key built from their "source", so of two entries with one key the later written
 * stands. A course hands its id, level and score down to its lessons. A catalog that fails is
 * logged and the next directory is read.
 */
#include "qt/bridge/lesson_catalog.hpp"

#include <set>
#include <stdexcept>

#include "foundation/app_logging.hpp"
#include "foundation/atomic_file.hpp"
#include "foundation/json_text.hpp"
#include "qt/bridge/catalog_text.hpp"
#include "qt/bridge/json_variant.hpp"

namespace cantaro::qt {

namespace {

namespace fs = std::filesystem;

// The reader refuses other entries than regular files (a FIFO would block,
// a device feed it without end), files over the size bound, a byte-order
// mark, text that is not UTF-8 and nesting past the stored files' bound.
QVariantMap read_catalog_file(const fs::path& file) {
    const auto document = parse_stored_json(read_file(file, MAX_CATALOG_FILE_BYTES));
    if (!document.is_object()) {
        throw std::invalid_argument("The catalog's top level is not an object.");
    }
    return to_variant(document).toMap();
}

// The elements of a list value that are maps; any other value has none.
std::vector<QVariantMap> object_elements(const QVariant& value) {
    std::vector<QVariantMap> objects;
    if (value.typeId() == QMetaType::QVariantList) {
        for (const auto& element : value.toList()) {
            if (element.typeId() == QMetaType::QVariantMap) {
                objects.push_back(element.toMap());
            }
        }
    }
    return objects;
}

// The catalog key of an entry's "source", when it names a file.
std::optional<QString> source_key(const QString& directory, const QVariantMap& object) {
    const auto source = object.value(QStringLiteral("source"));
    if (is_empty_value(source) || source.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    const auto text = source.toString();
    // A relative source is taken from the catalog's own directory: "a.mid" in "/lessons" becomes
    // "/lessons/a.mid" before the key is built.
    return catalog_key(text.startsWith(QLatin1Char('/')) ? text : directory + QLatin1Char('/') + text);
}

class CatalogReader {
public:
    void read_directory(const fs::path& directory) {
        const auto file = directory / CATALOG_FILE_NAME;
        // The existence check stands inside the try as well, since it throws when the directory
        // cannot be examined.
        try {
            if (!fs::exists(file)) {
                return;
            }
            // A lesson path without a directory lies in the working directory.
            read(directory.empty() ? QStringLiteral(".") : path_text(directory), read_catalog_file(file));
        } catch (const std::exception&) {
            log_exception("Could not read lesson catalog {}", file.string());
        }
    }

    // Moves the catalog out, so the reader is spent afterwards.
    LessonCatalog take() { return std::move(catalog_); }

private:
    void read(const QString& directory, const QVariantMap& document) {
        QHash<QString, QVariantMap> entries;
        QVariantList courses;
        for (auto song : object_elements(document.value(QStringLiteral("songs")))) {
            if (const auto key = source_key(directory, song)) {
                song.insert(QStringLiteral("type"), QStringLiteral("song"));
                song.insert(QStringLiteral("catalogPath"), *key);
                // Lessons are inserted after the songs: a file named in both lists ends up as a
                // lesson.
                entries.insert(*key, song);
            }
        }
        for (const auto& course : object_elements(document.value(QStringLiteral("courses")))) {
            // Without an id the lessons would have no course to refer to, so the course is left
            // out together with them.
            if (is_empty_value(course.value(QStringLiteral("id")))) {
                continue;
            }
            QVariantMap element = course;
            QVariantList lessons;
            for (auto lesson : object_elements(course.value(QStringLiteral("lessons")))) {
                if (const auto key = source_key(directory, lesson)) {
                    add_course_fields(lesson, course, *key);
                    entries.insert(*key, lesson);
                    lessons.append(lesson);
                }
            }
            // Replaces the written list by the lessons that have a key, now with the course's
            // fields; a course that keeps none stays, with an empty list.
            element.insert(QStringLiteral("lessons"), lessons);
            courses.append(element);
        }
        // Only a catalog read to its end contributes.
        catalog_.entries.insert(entries);
        catalog_.courses.append(courses);
    }

    static void add_course_fields(QVariantMap& lesson, const QVariantMap& course, const QString& key) {
        const auto level = course.value(QStringLiteral("level"));
        const auto score = course.value(QStringLiteral("completionScore"));
        lesson.insert(QStringLiteral("type"), QStringLiteral("lesson"));
        // The course's values replace what the lesson itself says under the same names.
        lesson.insert(QStringLiteral("difficulty"), level.isNull() ? QVariant(DEFAULT_COURSE_LEVEL) : level);
        lesson.insert(QStringLiteral("courseId"), course.value(QStringLiteral("id")));
        // A score that is absent or no whole number gives the default of 80.
        lesson.insert(QStringLiteral("completionScore"), whole_number(score).value_or(DEFAULT_COMPLETION_SCORE));
        lesson.insert(QStringLiteral("catalogPath"), key);
    }

    LessonCatalog catalog_;
};

}  // namespace

LessonCatalog read_lesson_catalogs(const std::vector<fs::path>& lesson_paths) {
    // The set drops repeats and sorts, so the order of `lesson_paths` decides neither the order of
    // the courses nor which catalog wins a shared key.
    std::set<std::string> directories;
    for (const auto& path : lesson_paths) {
        directories.insert(path.parent_path().string());
    }
    CatalogReader reader;
    for (const auto& directory : directories) {
        reader.read_directory(directory);
    }
    return reader.take();
}

}  // namespace cantaro::qt
