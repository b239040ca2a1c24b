/*
 * Builds the lesson, song and course rows for the interface and keeps the place reached in the
 * open lesson. Rows join a catalog entry, found by the catalog key of the file's path, with stored
 * progress; fields without a usable value get defaults, and sorted_rows puts the finished rows in
 * order. The place lives in _player_state: keep_player_state writes it from the playback position
 * and stores it on request, and playerState checks it again before handing out a copy with labels.
 * Code that uses _timeline relies on it being set whenever _lesson is.
 */
#include "qt/bridge/catalog_bridge.hpp"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "app/status_text.hpp"
#include "foundation/numeric.hpp"
#include "qt/bridge/catalog_text.hpp"
#include "qt/bridge/json_variant.hpp"
#include "qt/bridge/lesson_catalog.hpp"

namespace cantaro::qt {

namespace {

const QString SKILL_SEPARATOR = QStringLiteral(" \u00B7 ");
constexpr double PERCENT = 100.0;

QString text_or(const QVariantMap& entry, const QString& key, const QString& fallback = {}) {
    const auto value = entry.value(key);
    return is_empty_value(value) ? fallback : value.toString();
}

long long number_or(const QVariantMap& entry, const QString& key, long long fallback) {
    return whole_number(entry.value(key)).value_or(fallback);
}

// Only a QVariantList is joined. Any other type, even a single string or a QStringList, gives an
// empty text.
QString skills_text(const QVariant& skills) {
    if (skills.typeId() != QMetaType::QVariantList) {
        return {};
    }
    QStringList texts;
    for (const auto& skill : skills.toList()) {
        texts.append(skill.toString());
    }
    return texts.join(SKILL_SEPARATOR);
}

QString stem_of(const std::filesystem::path& path) {
    return path_text(path.stem());
}

// A stem such as "ode-to_joy" becomes "ode to joy" before title_case sees it.
QString title_from_stem(const QString& stem) {
    QString spaced = stem;
    spaced.replace(QLatin1Char('-'), QLatin1Char(' ')).replace(QLatin1Char('_'), QLatin1Char(' '));
    return title_case(spaced);
}

// A lesson file's title: its catalog entry's, else one made from its name.
QString title_of(const QVariantMap& entry, const std::filesystem::path& path) {
    return text_or(entry, QStringLiteral("title"), title_from_stem(stem_of(path)));
}

// A finite stored number, else 0.0.
double stored_seconds(const QVariant& value) {
    bool ok = false;
    const double seconds = value.toDouble(&ok);
    // std::clamp lets NaN through, and casting NaN or infinity to an integer for the labels would
    // be undefined.
    return ok && std::isfinite(seconds) ? seconds : 0.0;
}

// Lessons and courses sort by rank, order and title, songs by category, order and title.
using SortKey = std::tuple<long long, std::string, long long, std::string>;

// The tuple compares from left to right. Lessons and courses pass an empty group and songs a rank
// of 0, so the part they don't use is equal in all their rows and decides nothing.
SortKey row_sort_key(long long rank, const QString& group, const QVariantMap& row) {
    return {rank, folded_sort_key(group), row.value(QStringLiteral("order")).toLongLong(),
            folded_sort_key(row.value(QStringLiteral("title")).toString())};
}

// Rows sorted stably by their keys.
QVariantList sorted_rows(std::vector<std::pair<SortKey, QVariantMap>> rows) {
    // Only the keys are compared, since a QVariantMap has no order of its own. Rows with equal
    // keys stay in the order they were added.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QVariantList list;
    list.reserve(static_cast<qsizetype>(rows.size()));
    for (auto& row : rows) {
        list.append(std::move(row.second));
    }
    return list;
}

}  // namespace

// The match is exact, so "Beginner" with a capital is unranked, like any text outside the table
// and any value that is not a string.
int CatalogBridge::difficulty_rank(const QVariant& difficulty) {
    static const QHash<QString, int> ranks{
        {QStringLiteral("beginner"), 0}, {QStringLiteral("intermediate"), 1}, {QStringLiteral("advanced"), 2}};
    if (difficulty.typeId() != QMetaType::QString) {
        return UNRANKED_DIFFICULTY;
    }
    return ranks.value(difficulty.toString(), UNRANKED_DIFFICULTY);
}

// Nothing is stored here: the entries and courses go back to the caller, and _catalog and
// _course_catalog stay as they are.
std::pair<CatalogMap, QVariantList> CatalogBridge::_load_catalog() const {
    auto catalog = read_lesson_catalogs(_lesson_paths);
    return {std::move(catalog.entries), std::move(catalog.courses)};
}

// A path without an entry gives an empty map, so callers need no check of their own and fall
// through to the defaults.
QVariantMap CatalogBridge::catalog_entry(const std::filesystem::path& path) const {
    return _catalog.value(catalog_key(path));
}

QString CatalogBridge::lesson_title(const std::filesystem::path& path) const {
    return title_of(catalog_entry(path), path);
}

// The stored progress makes up the base of the row and the catalog fields are inserted afterwards,
// so a catalog field replaces a progress field of the same name.
QVariantMap CatalogBridge::common_row(const std::filesystem::path& path, const QVariantMap& metadata) const {
    // Progress is looked up under this id. A file without a catalog id goes by its file name, so
    // renaming it makes it look up another record.
    const auto id = text_or(metadata, QStringLiteral("id"), stem_of(path));
    // A count of zero or below is raised to one, so the progress lookup gets at least one section.
    const auto sections = std::max(1LL, number_or(metadata, QStringLiteral("sections"), 1));
    const auto completion = number_or(metadata, QStringLiteral("completionScore"), DEFAULT_COMPLETION_SCORE);
    const auto difficulty = text_or(metadata, QStringLiteral("difficulty"));
    auto row = to_variant(_progress->lesson(id.toStdString(), static_cast<int>(sections), static_cast<int>(completion)))
                   .toMap();
    row.insert(QStringLiteral("id"), id);
    row.insert(QStringLiteral("title"), title_of(metadata, path));
    row.insert(QStringLiteral("path"), normal_path_text(path_text(path)));
    row.insert(QStringLiteral("difficulty"), difficulty);
    row.insert(QStringLiteral("difficultyLabel"), title_case(difficulty));
    row.insert(QStringLiteral("description"), text_or(metadata, QStringLiteral("description")));
    row.insert(QStringLiteral("skills"), skills_text(metadata.value(QStringLiteral("skills"))));
    row.insert(QStringLiteral("order"), number_or(metadata, QStringLiteral("order"), DEFAULT_ORDER));
    return row;
}

QVariantMap CatalogBridge::_lesson_choice(const std::filesystem::path& path, const QVariantMap& metadata) const {
    auto row = common_row(path, metadata);
    row.insert(QStringLiteral("courseId"), text_or(metadata, QStringLiteral("courseId")));
    return row;
}

QVariantMap CatalogBridge::_song_choice(const std::filesystem::path& path, const QVariantMap& metadata) const {
    auto row = common_row(path, metadata);
    // A negative length counts as unknown, like a missing one; both give 0 and, below, an empty
    // label.
    const auto duration = std::max(0LL, number_or(metadata, QStringLiteral("durationSeconds"), 0));
    row.insert(QStringLiteral("category"), text_or(metadata, QStringLiteral("category"), DEFAULT_SONG_CATEGORY));
    row.insert(QStringLiteral("creator"), text_or(metadata, QStringLiteral("creator")));
    row.insert(QStringLiteral("durationSeconds"), duration);
    row.insert(QStringLiteral("durationLabel"), duration == 0 ? QString() : minutes_and_seconds(duration));
    row.insert(QStringLiteral("lastPracticed"),
               QString::fromStdString(_progress->last_practiced(row.value(QStringLiteral("id")).toString().toStdString())));
    return row;
}

// Goes through the lesson files and not the catalog, so an entry without a file gives no row.
QVariantList CatalogBridge::_catalog_choices(const QString& content_type) const {
    const bool lessons = content_type == QStringLiteral("lesson");
    std::vector<std::pair<SortKey, QVariantMap>> rows;
    for (const auto& path : _lesson_paths) {
        const auto entry = catalog_entry(path);
        // A file without a type counts as a song, so one that no catalog mentions is listed among
        // the songs under its file name.
        if (text_or(entry, QStringLiteral("type"), QStringLiteral("song")) != content_type) {
            continue;
        }
        auto row = lessons ? _lesson_choice(path, entry) : _song_choice(path, entry);
        auto key = lessons ? row_sort_key(difficulty_rank(row.value(QStringLiteral("difficulty"))), {}, row)
                           : row_sort_key(0, row.value(QStringLiteral("category")).toString(), row);
        // The key was built from the row in the statement before, so the row can be moved now.
        rows.emplace_back(key, std::move(row));
    }
    return sorted_rows(std::move(rows));
}

// Joins each course's lesson entries to the files at hand by catalog key, then sums up their
// progress for the course row.
QVariantList CatalogBridge::courseChoices() const {
    QHash<QString, std::filesystem::path> files;
    for (const auto& path : _lesson_paths) {
        files.insert(catalog_key(path), path);
    }
    std::vector<std::pair<SortKey, QVariantMap>> courses;
    for (const auto& element : _course_catalog) {
        const auto course = element.toMap();
        auto entries = course.value(QStringLiteral("lessons")).toList();
        // Entries of equal order keep their place in the course. Those without an order compare as
        // DEFAULT_ORDER.
        std::stable_sort(entries.begin(), entries.end(), [](const QVariant& a, const QVariant& b) {
            return number_or(a.toMap(), QStringLiteral("order"), DEFAULT_ORDER) <
                   number_or(b.toMap(), QStringLiteral("order"), DEFAULT_ORDER);
        });
        QVariantList lessons;
        long long completed_sections = 0;
        long long total_sections = 0;
        int completed_lessons = 0;
        for (const auto& value : entries) {
            const auto entry = value.toMap();
            const auto file = files.constFind(entry.value(QStringLiteral("catalogPath")).toString());
            // A lesson whose file is not at hand is left out of the list and of the totals, so it
            // doesn't hold back the course's progress.
            if (file == files.constEnd()) {
                continue;
            }
            // The metadata is the course's own entry for the lesson, not the one catalog_entry
            // would find for the file.
            const auto row = _lesson_choice(*file, entry);
            completed_sections += row.value(QStringLiteral("completedSections")).toLongLong();
            total_sections += row.value(QStringLiteral("totalSections")).toLongLong();
            completed_lessons += row.value(QStringLiteral("completed")).toBool() ? 1 : 0;
            lessons.append(row);
        }
        const auto level = course.value(QStringLiteral("level"));
        // Progress weighs sections, not lessons: 1 of 2 sections in one lesson and 2 of 8 in
        // another make 3 of 10, or 30. The divisor is at least one, so a course without lessons
        // shows 0 and doesn't divide by zero.
        QVariantMap row{
            {QStringLiteral("id"), course.value(QStringLiteral("id"))},
            {QStringLiteral("title"), course.value(QStringLiteral("title"))},
            {QStringLiteral("level"), level},
            {QStringLiteral("levelLabel"), title_case(level.toString())},
            {QStringLiteral("description"), text_or(course, QStringLiteral("description"))},
            {QStringLiteral("color"), text_or(course, QStringLiteral("color"), DEFAULT_COURSE_COLOR)},
            {QStringLiteral("order"), number_or(course, QStringLiteral("order"), DEFAULT_ORDER)},
            {QStringLiteral("progress"),
             static_cast<int>(round_half_even_int(static_cast<double>(completed_sections) /
                                                  static_cast<double>(std::max(1LL, total_sections)) * PERCENT))},
            {QStringLiteral("completedLessons"), completed_lessons},
            {QStringLiteral("totalLessons"), static_cast<int>(lessons.size())},
            {QStringLiteral("lessons"), lessons}};
        // Reads order and title from the row, so it must come before the row is moved.
        auto key = row_sort_key(difficulty_rank(level), {}, row);
        courses.emplace_back(std::move(key), std::move(row));
    }
    return sorted_rows(std::move(courses));
}

QString CatalogBridge::lessonTitle() const {
    return _lesson ? QString::fromStdString(_lesson->title) : NO_LESSON_TITLE;
}

QString CatalogBridge::unplayedStaves() const {
    return _lesson ? QString::fromStdString(app::unplayed_staves_text(*_lesson)) : QString();
}

bool CatalogBridge::unplayedStavesAbove() const {
    // The check for empty is needed because all_of is true for an empty list.
    return _lesson && !_lesson->unplayed_music.empty() &&
           std::ranges::all_of(_lesson->unplayed_music,
                               [](const UnplayedMusic& music) { return music.above; });
}

// 0.0 stands for both no lesson and a tempo that is not finite.
double CatalogBridge::lessonTempo() const {
    return _lesson && std::isfinite(_lesson->tempo_bpm) ? _lesson->tempo_bpm : 0.0;
}

// In practice mode the call does nothing, so practising a section leaves the listening place where
// it was.
void CatalogBridge::_update_player_state(std::optional<double> position, bool persist, bool notify) {
    if (!practiceMode()) {
        keep_player_state(position, persist, notify);
    }
}

void CatalogBridge::_record_lesson_end() {
    if (_lesson) {
        // Calls keep_player_state directly, so the end is recorded in practice mode too.
        keep_player_state(_timeline->duration, true, true);
    }
}

// Gives a place only when the kept state belongs to the open lesson. The paths are compared
// case-folded, so a difference in case alone still matches.
std::optional<double> CatalogBridge::_listening_position() const {
    if (!_lesson || _lesson->source_path.empty() ||
        fold_case(_player_state.value(QStringLiteral("path")).toString()) !=
            fold_case(path_text(_lesson->source_path))) {
        return std::nullopt;
    }
    return stored_seconds(_player_state.value(QStringLiteral("position")));
}

void CatalogBridge::_keep_before_close() {
    // The kept place is passed on explicitly. Without it keep_player_state would take the position
    // of the practice clock or the transport instead.
    if (const std::optional<double> place = _listening_position()) {
        _update_player_state(place, true, false);
    }
}

void CatalogBridge::keep_player_state(std::optional<double> position, bool persist, bool notify) {
    if (!_lesson || _lesson->source_path.empty()) {
        return;
    }
    const auto source = path_text(_lesson->source_path);
    const double duration = std::max(0.0, _timeline->duration);
    // A given position wins, then the practice clock's, then the transport's.
    double requested = position.value_or(_practice_clock ? _practice_clock->position() : _transport_position);
    // Must come before the clamp, which would pass NaN on into the stored state.
    if (!std::isfinite(requested)) {
        requested = 0.0;
    }
    // A position of 75 in a lesson of 60 seconds becomes 60. Without a length there is no range to
    // clamp to, so the place is 0.
    const double clamped = duration > 0.0 ? std::clamp(requested, 0.0, duration) : 0.0;
    // Every frame of playback keeps the position: the lesson's title and creator, looked up in the
    // catalog, stand in the state already kept for it.
    if (!persist && !notify && _player_state.value(QStringLiteral("path")).toString() == source) {
        _player_state.insert(QStringLiteral("position"), clamped);
        _player_state.insert(QStringLiteral("duration"), duration);
        return;
    }
    // Also reached by a plain position update when the state still belongs to another lesson, so
    // that the title and creator never stay behind from that one.
    const auto entry = _catalog.value(catalog_key(source));
    const auto title = text_or(entry, QStringLiteral("title"), QString::fromStdString(_lesson->title));
    const auto creator = entry.value(QStringLiteral("creator")).toString();
    _player_state = QVariantMap{{QStringLiteral("path"), source},
                                {QStringLiteral("title"), title},
                                {QStringLiteral("creator"), creator},
                                {QStringLiteral("position"), clamped},
                                {QStringLiteral("duration"), duration}};
    // Storing is separate from keeping, so that frequent position updates don't each go to the
    // progress store.
    if (persist) {
        _progress->record_player_state(source.toStdString(), title.toStdString(), creator.toStdString(), clamped,
                                       duration);
    }
    // Comes after the state is replaced, so that a slot called directly by the signal reads the
    // new one.
    if (notify) {
        emit playerStateChanged();
    }
}

// Works on a copy, so the labels and the percentage never enter _player_state. When the kept path
// is not among the lesson files the result is an empty map.
QVariantMap CatalogBridge::playerState() const {
    auto state = _player_state;
    QSet<QString> known;
    for (const auto& path : _lesson_paths) {
        known.insert(fold_case(path_text(path)));
    }
    if (!known.contains(fold_case(state.value(QStringLiteral("path")).toString()))) {
        return {};
    }
    // Position and duration are checked again here, whatever the kept state holds: a negative
    // length counts as 0, and the position then becomes 0 too.
    const double duration = std::max(0.0, stored_seconds(state.value(QStringLiteral("duration"))));
    const double position =
        duration > 0.0 ? std::clamp(stored_seconds(state.value(QStringLiteral("position"))), 0.0, duration) : 0.0;
    state.insert(QStringLiteral("position"), position);
    state.insert(QStringLiteral("duration"), duration);
    // 45 of 60 seconds gives 75. A length of 0 gives 0 without dividing.
    state.insert(QStringLiteral("progress"),
                 duration > 0.0 ? static_cast<int>(round_half_even_int(position / duration * PERCENT)) : 0);
    // The cast drops the fraction, so 59.9 seconds is labelled as 59. Without a length this label
    // is empty, while the position still gets one.
    state.insert(QStringLiteral("durationLabel"),
                 duration > 0.0 ? minutes_and_seconds(static_cast<long long>(duration)) : QString());
    state.insert(QStringLiteral("positionLabel"), minutes_and_seconds(static_cast<long long>(position)));
    return state;
}

// Asks the progress store anew on each call and keeps nothing. The four getters below each take
// one field, and a missing field gives 0 or an empty list or map.
QVariantMap CatalogBridge::activity_summary() const {
    return to_variant(_progress->activity_summary()).toMap();
}

int CatalogBridge::todayPracticeMinutes() const {
    return activity_summary().value(QStringLiteral("todayMinutes")).toInt();
}

int CatalogBridge::practiceStreak() const {
    return activity_summary().value(QStringLiteral("streak")).toInt();
}

QVariantList CatalogBridge::practiceWeek() const {
    return activity_summary().value(QStringLiteral("week")).toList();
}

QVariantMap CatalogBridge::recentPractice() const {
    return activity_summary().value(QStringLiteral("recent")).toMap();
}

}  // namespace cantaro::qt
